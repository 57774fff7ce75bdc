#include "agent/usage/workers.h"

#include <unordered_map>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/usage/matching.h"
#include "agent/usage/usage_log.h"
#include "base/async/spawn.h"
#include "base/json/value.h"
#include "base/log/output.h"
#include "base/text/utf8.h"
#include "core/duration.h"

namespace tav::agent::usage {
namespace asio = boost::asio;

namespace {

constexpr std::uint64_t kDefaultIdleSeconds = 60;

}  // namespace

std::uint64_t idle_threshold_seconds(const wire::UsageWeb& web) {
  auto parsed = core::parse_duration(web.idle_threshold);
  return parsed ? parsed.value().seconds : kDefaultIdleSeconds;
}

std::vector<std::string> worker_arguments(const wire::UsageWeb& web) {
  return {"usage-worker", "--idle-after", std::to_string(idle_threshold_seconds(web)), "--domains",
          fmt::format("{}", fmt::join(web.domains, ","))};
}

std::set<std::string> allowed_labels(const wire::UsageWeb& web) {
  std::set<std::string> labels;
  for (const std::string& entry : web.domains) labels.insert(domain_label(entry));
  return labels;
}

void merge_worker_report(UsageShared& shared, const std::set<std::string>& labels, std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return;
  const json::Value& report = parsed.value();
  if (!report.is_object()) return;
  const auto domains = report.find("domains");
  if (domains == report.end() || !domains->is_object()) return;
  const std::lock_guard lock(shared.mutex);
  for (const auto& [label, value] : domains->items()) {
    if (!value.is_number()) continue;
    const double seconds = value.get<double>();
    if (!labels.contains(label)) continue;
    if (!(seconds > 0) || seconds > kMaxReportSeconds) continue;
    add_web_seconds(shared.state, label, seconds);
  }
  if (auto saved = save_usage_state(shared.state, shared.usage_file); !saved) {
    usage_log().warn("usage counters: {}", saved.error().text());
  }
  refresh_usage_totals_held(shared);
}

asio::awaitable<void> read_worker_reports(async::LineReader output, std::shared_ptr<UsageShared> shared,
                                          std::shared_ptr<const std::set<std::string>> labels) {
  while (true) {
    auto line = co_await output.read_line();
    if (!line) co_return;
    if (!text::is_valid_utf8(line.value())) co_return;
    merge_worker_report(*shared, *labels, line.value());
  }
}

bool is_eligible_session(const platform::SignedInSession& session) {
  return session.connection == platform::SessionConnection::Active &&
         session.lock != platform::SessionLock::Locked;
}

asio::awaitable<void> supervise_usage_workers(WorkerSupervision supervision) {
  if (supervision.program.empty()) co_return;
  const auto executor = co_await asio::this_coro::executor;
  const std::vector<std::string> args = worker_arguments(supervision.web);
  const auto labels = std::make_shared<const std::set<std::string>>(allowed_labels(supervision.web));
  // Ending a worker is dropping its process: removed, replaced or dropped with the table.
  std::unordered_map<std::uint32_t, async::ChildProcess> workers;
  asio::steady_timer timer(executor);
  while (true) {
    std::vector<std::uint32_t> eligible;
    for (const platform::SignedInSession& session : supervision.sessions->list_sessions()) {
      if (is_eligible_session(session)) eligible.push_back(session.id);
    }
    for (auto entry = workers.begin(); entry != workers.end();) {
      const bool still_eligible = std::find(eligible.begin(), eligible.end(), entry->first) != eligible.end();
      auto ended = entry->second.try_wait();
      const bool running = ended && !ended.value().has_value();
      entry = still_eligible && running ? std::next(entry) : workers.erase(entry);
    }
    for (const std::uint32_t session : eligible) {
      if (workers.contains(session)) continue;
      auto token = supervision.spawner->query_user_token(session);
      auto spawned =
          token ? supervision.spawner->spawn_with_pipes(executor, &token.value(), supervision.program, args,
                                                        std::string(kWorkerDesktop))
                : Result<platform::SpawnedProcess>(token.error());
      if (!spawned) {
        usage_log().warn("no web sampler: {} session={}", spawned.error().text(), session);
        continue;
      }
      usage_log().info("sampling web usage in this session session={}", session);
      platform::SpawnedProcess& process = spawned.value();
      process.input.close();
      process.errors.close();
      async::spawn_logged(executor,
                          read_worker_reports(std::move(process.output), supervision.shared, labels),
                          fmt::format("usage worker reader session={}", session));
      workers.emplace(session, std::move(process.process));
    }
    timer.expires_after(kSupervisorPass);
    const auto [error] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
  }
}

}  // namespace tav::agent::usage
