#include "agent/explore/explore_context.h"

#include <optional>
#include <utility>

#include "base/log/output.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

spdlog::logger& context_log() { return log::logger("tavolin_agent::explore"); }

std::string join_notes(const std::vector<std::string>& notes) {
  std::string joined;
  for (const auto& note : notes) {
    if (!joined.empty()) joined += "; ";
    joined += note;
  }
  return joined;
}

}  // namespace

ExploreContext::ExploreContext(asio::any_io_executor executor, client::AgentClient client, std::string token,
                               std::shared_ptr<runs::Engines> engines, std::shared_ptr<live::LiveHub> hub,
                               ExploreContextOptions options)
    : executor(std::move(executor)),
      client(std::move(client)),
      token(std::move(token)),
      engines(std::move(engines)),
      hub(std::move(hub)),
      options([&options] {
        if (!options.clock) options.clock = std::make_shared<const time::SystemClock>();
        return std::move(options);
      }()),
      requests(this->executor) {}

std::vector<Uuid> explore_session_ids(ExploreContext& context) {
  std::vector<Uuid> ids;
  ids.reserve(context.registry.size() + context.pending.size());
  for (const auto& [id, entry] : context.registry) ids.push_back(id);
  ids.insert(ids.end(), context.pending.begin(), context.pending.end());
  return ids;
}

std::pair<std::uint32_t, std::uint32_t> explore_session_load(ExploreContext& context) {
  return {static_cast<std::uint32_t>(explore_session_ids(context).size()), context.options.sessions};
}

asio::awaitable<void> release_explore_desktop(ExploreContext& context,
                                              std::unique_ptr<runs::DesktopHold> hold) {
  if (!hold) co_return;
  const auto notes = co_await context.engines->finish_desktop_run();
  if (!notes.empty()) {
    context_log().info("desktop cleanup after the exploration session: {}", join_notes(notes));
  }
  hold.reset();
}

std::optional<ExploreEntry> take_explore_entry_if(ExploreContext& context, const Uuid& id,
                                                  const std::shared_ptr<LockedSession>& expected) {
  auto found = context.registry.find(id);
  if (found == context.registry.end() || found->second.session != expected) return std::nullopt;
  std::optional<ExploreEntry> taken(std::move(found->second));
  context.registry.erase(found);
  return taken;
}

asio::awaitable<void> sweep_ended_sessions(std::shared_ptr<ExploreContext> context) {
  const auto now = context->options.clock->monotonic_now();
  std::vector<std::pair<Uuid, ExploreEntry>> ended;
  for (auto it = context->registry.begin(); it != context->registry.end();) {
    bool selected = false;
    // Only tried: an op that runs in the session keeps it for the next sweep.
    if (auto permit = it->second.session->lock.try_lock()) {
      const auto& session = *it->second.session->session;
      selected = now >= session.expires_at() || session.gone();
    }
    if (selected) {
      ended.emplace_back(it->first, std::move(it->second));
      it = context->registry.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [id, entry] : ended) {
    context_log().info("exploration session ended (idle, expired or crashed) session={}", id.to_string());
    {
      auto permit = co_await entry.session->lock.lock();
      co_await entry.session->session->close();
    }
    co_await release_explore_desktop(*context, std::move(entry.hold));
    entry.live.reset();
    entry.session.reset();
  }
}

}  // namespace tav::agent::explore
