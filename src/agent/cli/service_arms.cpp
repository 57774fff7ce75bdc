#include "agent/cli/service_arms.h"

#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "agent/cli/service_setup.h"
#include "agent/config/effective_config.h"
#include "agent/service/service_loop.h"
#include "agent/service_host/install.h"
#include "agent/service_host/service_entry.h"
#include "agent/service_host/uninstall.h"
#include "base/time/clock.h"
#include "platform/desktop_platform.h"
#include "platform/machine.h"
#include "platform/places.h"
#include "runner/browser/profile_cleanup.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::agent::cli {

static_assert(service_host::kInstallTokenPrefix == kEnrollmentTokenPrefix);

namespace {

constexpr int kServiceArmFailure = 1;

void print_service_arm_error(std::string_view text) {
  std::fputs(fmt::format("error: {}\n", text).c_str(), stderr);
}

int windows_service_unavailable(std::string_view what) {
  print_service_arm_error(fmt::format(
      "{} needs the Windows service control manager, which is not available on this system", what));
  return kServiceArmFailure;
}

// The runner service under the service manager: the same service as `run`, with the session
// changes that the control handler passes on.
service_host::ServiceBody runner_service_body() {
  auto engines = std::make_shared<std::shared_ptr<engines::RunnerEngines>>();
  service_host::ServiceBody body;
  body.run = [engines](
                 const config::EffectiveConfig& merged,
                 std::shared_ptr<async::Notify> session_change) -> boost::asio::awaitable<Result<void>> {
    auto executor = co_await boost::asio::this_coro::executor;
    RunnerService service = runner_service_from_config(merged, executor);
    *engines = service.engines;
    co_await start_service_engines(service.engines, merged);
    service.context.session_change = std::move(session_change);
    auto served = service::run_service(std::move(service.settings), std::move(service.context));
    co_return co_await std::move(served);
  };
  body.finish = [engines]() -> boost::asio::awaitable<void> {
    // The engines are bound to the service's runtime: they go before it does.
    auto closing = std::move(*engines);
    if (closing) co_await closing->close();
  };
  body.remove_leftovers = [] {
    runner::browser::sweep_browser_leftovers(platform::system_desktop_platform()->is_system_profile());
  };
  return body;
}

}  // namespace

int install_arm(const service_host::InstallOptions& options) {
  platform::Machine* machine = platform::system_machine();
  if (machine == nullptr) return windows_service_unavailable("installing the runner as a service");
  if (auto installed = service_host::install_service(options, *machine, time::system_clock()); !installed) {
    print_service_arm_error(installed.error().text());
    return kServiceArmFailure;
  }
  return 0;
}

int uninstall_arm(const Uninstall& args) {
  platform::Machine* machine = platform::system_machine();
  if (machine == nullptr) return windows_service_unavailable("removing the service");
  if (auto removed = service_host::uninstall_service(args.purge, *machine, time::system_clock()); !removed) {
    print_service_arm_error(removed.error().text());
    return kServiceArmFailure;
  }
  return 0;
}

int service_arm(const Service& args) {
  platform::Machine* machine = platform::system_machine();
  if (machine == nullptr) return windows_service_unavailable("the service entry");
  service_host::ServiceHost host{.machine = *machine,
                                 .config_context = config::ConfigContext::of_system(),
                                 .body = runner_service_body()};
  return service_host::run_service_dispatcher(service_host::ServiceOptions{.config = args.config}, host);
}

}  // namespace tav::agent::cli
