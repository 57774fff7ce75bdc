// Starting the runner's browser, and ending it.
//
// `launch_browser` fixes the browser's whole command line (the fixed flags, the operator's extra
// arguments once those that would change the proxy or open DevTools are refused, and a browser-wide
// proxy that points at a deny listener, loopback destinations included), gives the browser a fresh locked
// profile in the private temporary root, waits up to 30 seconds for its first answer, refuses versions below
// 120 and switches on automatic attachment of page and shared-worker targets, new ones paused until the
// runner lets them run. `close_browser` asks the browser to close and gives it a short grace time; destroying
// a `BrowserProcess` kills the browser and removes its directories on the runtime's blocking pool.
//
// Every wait has a bound: the first answer and the attachment switch 30 s each (longer in an
// instrumented build, base/time/slow_build.h), the answer to the close request 5 s, the grace time
// after it 5 s. Neither the launch nor the close writes a log record.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/fd.h"
#include "runner/browser/deny_listener.h"
#include "runner/browser/discovery.h"
#include "runner/cdp/browser_child.h"
#include "runner/cdp/connection.h"

namespace tav::runner::proxy {
struct UpstreamProxy;
}  // namespace tav::runner::proxy

namespace tav::runner::browser {

// The upstream proxy settings that the runs' guard proxies are given (defined with the guard proxy);
// the launch only keeps a shared copy for them.

struct BrowserOptions {
  std::optional<std::filesystem::path> chromium;  // none: discover the browser
  std::vector<std::string> chromium_args;         // the operator's extra arguments, in order
  std::shared_ptr<const proxy::UpstreamProxy> upstream_proxy;
  bool headed = false;      // false adds "--headless"
  bool no_sandbox = false;  // adds "--no-sandbox"
  // Run the browser under the Windows LocalService account: not available on this system, where the
  // start fails; it also adds "--no-sandbox".
  bool local_service = false;
  // Refuse a browser below the minimum version (`version_too_old`) with its text; false leaves the
  // check to a caller that keeps the refused browser's product and version.
  bool refuse_too_old = true;
};

// A running browser. Destroying it starts the removal of its directories on the blocking pool of
// `executor`'s context (without an executor they stay for a later launch's sweep), then gives up the
// connection, kills the browser, releases the profile lock and stops the deny listener; it never
// blocks. Like the connection, it must go before the runtime.
class BrowserProcess {
 public:
  BrowserProcess() = default;
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;
  ~BrowserProcess();

  boost::asio::any_io_executor executor;  // where the connection runs
  std::shared_ptr<cdp::CdpConnection> connection;
  cdp::BrowserChild child;
  std::filesystem::path profile_dir;  // the browser's user-data directory
  std::filesystem::path files_dir;    // the root of the runs' files directories
  UniqueFd profile_lock;              // held for the life of the browser
  std::unique_ptr<DenyListener> deny_listener;
  std::string version;  // as Browser.getVersion reported it
  std::shared_ptr<const proxy::UpstreamProxy> upstream_proxy;
  bool local_service = false;
  BrowserProduct product = BrowserProduct::Chromium;
};

// The arguments of one launch, after the pipe flag: see the table in launch.cpp.
std::vector<std::string> browser_arguments(const BrowserOptions& options,
                                           const std::filesystem::path& profile_dir, std::uint16_t deny_port);

// Starts a browser (see the file comment). Fails with a message for the operator; what the launch
// made is released on every failure (a profile directory left behind is swept by a later launch).
boost::asio::awaitable<Result<std::unique_ptr<BrowserProcess>>> launch_browser(BrowserOptions options);

// Asks the browser to close, waits up to 5 s for the answer and up to 5 s more for the process to
// end, then destroys it. Never fails; cancelled, it destroys the browser at once.
boost::asio::awaitable<void> close_browser(std::unique_ptr<BrowserProcess> browser);

}  // namespace tav::runner::browser
