/*
 * Builds the service's exploration task. When started, it creates an exploration context on the
 * service's live hub and clock, publishes a function in the shared state that reports the sessions
 * in use, and runs the poll loop. When the task ends or is cancelled, its local guards withdraw
 * that function and close the live views.
 */
#include "agent/explore/service_exploration.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/explore/explore_context.h"
#include "agent/service/monitor_runs.h"
#include "base/log/output.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

// The check-in reads the sessions in use only while the poll runs; afterwards it counts none.
struct ExplorationLoadPublished {
  explicit ExplorationLoadPublished(std::shared_ptr<service::ServiceShared> shared)
      : shared(std::move(shared)) {}
  ExplorationLoadPublished(const ExplorationLoadPublished&) = delete;
  ExplorationLoadPublished& operator=(const ExplorationLoadPublished&) = delete;
  ~ExplorationLoadPublished() { shared->exploration_load = nullptr; }
  std::shared_ptr<service::ServiceShared> shared;
};

}  // namespace

service::ServiceExploration service_exploration(ServiceExplorationSettings settings,
                                                std::shared_ptr<runs::Engines> engines) {
  // The coroutine reads `settings` and `engines` from the closure, so the returned function must
  // outlive the task it started.
  return [settings, engines](client::AgentClient client, std::string token,
                             std::shared_ptr<service::ServiceShared> shared) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    const live::LiveViewsCloser closer(shared->live);
    ExploreContextOptions options;
    options.sessions = settings.sessions;
    options.desktop = settings.desktop;
    options.clock = shared->clock;
    options.manual_run = [client, token, shared](wire::ExploreRequest request) {
      return service::run_monitor_manually(client, token, shared, std::move(request));
    };
    options.poll_answered = [shared] { ++shared->task_work.exploration_polls; };
    if (settings.sessions > 0) {
      log::logger("tavolin_agent::service").info("exploration enabled sessions={}", settings.sessions);
    }
    // The manual-run function above took copies of the client and the token, so both can be moved
    // away here.
    auto context = std::make_shared<ExploreContext>(executor, std::move(client), std::move(token), engines,
                                                    shared->live, std::move(options));
    // Set up before the function is published, so every way out of this scope withdraws it.
    const ExplorationLoadPublished published(shared);
    {
      // Weak: the context's manual runs hold the shared state, which must not hold the context back.
      std::weak_ptr<ExploreContext> weak = context;
      shared->exploration_load = [weak, configured = settings.sessions] {
        const auto context = weak.lock();
        // With 3 configured sessions and the context gone, this reports 0 of 3 in use.
        if (!context) return wire::SlotUse{0, configured};
        const auto [in_use, capacity] = explore_session_load(*context);
        return wire::SlotUse{in_use, capacity};
      };
    }
    // Gives up this frame's reference, so that the weak pointer above does not outlast the loop's
    // own use of the context.
    co_await explore_poll_loop(std::move(context));
  };
}

}  // namespace tav::agent::explore
