#include "agent/explore/service_exploration.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/explore/explore_context.h"
#include "agent/service/monitor_runs.h"
#include "base/log/output.h"

namespace tav::agent {

namespace asio = boost::asio;

namespace {

// Views outlive no main loop: leaving the loop closes them.
struct ExploreHubCloser {
  std::shared_ptr<LiveHub> hub;
  ~ExploreHubCloser() {
    if (hub) hub->apply_watch({});
  }
};

}  // namespace

ServiceExploration service_exploration(ServiceExplorationSettings settings,
                                       std::shared_ptr<Engines> engines) {
  return [settings, engines](AgentClient client, std::string token,
                             std::shared_ptr<ServiceShared> shared) -> asio::awaitable<void> {
    const auto executor = co_await asio::this_coro::executor;
    auto hub = LiveHub::create(executor, settings.live_view, live_poster(client, token));
    ExploreHubCloser closer{hub};
    ExploreContextOptions options;
    options.sessions = settings.sessions;
    options.desktop = settings.desktop;
    options.clock = shared->clock;
    options.manual_run = [client, token, shared](ExploreRequest request) {
      return run_monitor_manually(client, token, shared, std::move(request));
    };
    if (settings.sessions > 0) {
      log::logger("tavolin_agent::service").info("exploration enabled sessions={}", settings.sessions);
    }
    auto context = std::make_shared<ExploreContext>(executor, std::move(client), std::move(token), engines,
                                                    hub, std::move(options));
    co_await explore_poll_loop(std::move(context));
  };
}

}  // namespace tav::agent
