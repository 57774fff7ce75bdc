#include "agent/cli/service_setup.h"

#include <algorithm>
#include <utility>

#include "agent/config/environment.h"
#include "agent/explore/service_exploration.h"
#include "base/time/clock.h"
#include "platform/places.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::agent::cli {

RunnerService runner_service_from_config(const config::EffectiveConfig& merged,
                                         const boost::asio::any_io_executor& executor) {
  RunnerService service;
  service::ServiceSettings& settings = service.settings;
  settings.server_url = merged.server_url;
  settings.enrollment_token = merged.enrollment_token;
  settings.state_dir = merged.state_dir;
  settings.tls = client::TlsFiles{merged.client_cert, merged.client_key, merged.ca_cert};
  settings.concurrency = merged.concurrency;
  settings.case_concurrency = merged.case_concurrency;
  settings.live_view = merged.live_view;
  settings.explore_sessions = merged.explore_sessions;
  settings.explore_desktop = merged.explore_desktop;

  engines::EnginesSettings engine_settings;
  engine_settings.browser.chromium = merged.chromium;
  engine_settings.browser.chromium_args = merged.chromium_args;
  engine_settings.browser.no_sandbox = merged.no_sandbox;
  engine_settings.browser.upstream_proxy =
      std::make_shared<const runner::proxy::UpstreamProxy>(merged.upstream_proxy);
  engine_settings.concurrency = merged.concurrency;
  engine_settings.desktop_mode =
      engines::desktop_mode_for_service(merged.desktop_user, merged.allow_admin_desktop_user);
  engine_settings.desktop_apps = merged.desktop_apps;
  engine_settings.desktop_app_profiles = merged.desktop_app_profiles;
  engine_settings.auto_reconnect = merged.desktop_auto_reconnect;
  service.engines = engines::build_engines(executor, std::move(engine_settings));

  service::ServiceContext& context = service.context;
  context.engines = service.engines;
  context.exploration = explore::service_exploration(
      explore::ServiceExplorationSettings{merged.explore_sessions, merged.explore_desktop}, service.engines);
  context.clock = std::make_shared<const time::SystemClock>();
  context.environment = config::process_environment();
  context.hostname = platform::host_name();
  return service;
}

boost::asio::awaitable<void> start_service_engines(std::shared_ptr<engines::RunnerEngines> engines,
                                                   const config::EffectiveConfig& merged) {
  co_await engines->recover_desktop_markers(merged.state_dir, merged.desktop_spare);
  // A session left disconnected while the service was down is handed to the console at once.
  co_await engines->hand_session_to_console();
}

engines::EnginesSettings explore_engine_settings(const ExploreArgs& args,
                                                 runner::proxy::UpstreamProxy upstream) {
  engines::EnginesSettings settings;
  settings.browser.chromium = args.chromium;
  settings.browser.headed = args.headed;
  settings.browser.no_sandbox = args.no_sandbox;
  settings.browser.upstream_proxy = std::make_shared<const runner::proxy::UpstreamProxy>(std::move(upstream));
  settings.concurrency = std::max<std::uint32_t>(args.sessions, 1);
  if (args.desktop) {
    settings.desktop_mode = engines::OwnSession{.paired = true};
    settings.desktop_apps = {"*"};
  } else {
    settings.desktop_mode = engines::DesktopUnavailable{"not paired with --desktop"};
  }
  return settings;
}

}  // namespace tav::agent::cli
