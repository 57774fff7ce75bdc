// The one entry through which every kind of run executes one test: the local `test run`, monitor
// runs, case runs and the trial runs of exploration sessions.
//
// `run_test` checks the script, refuses a run whose token has already fired, creates the run's
// control (its budget the smaller of the test's time-out and the run's time-out limit), watches
// the token, checks that the engine suits the test, opens the browser context and first page
// (within 15 s) or takes the desktop (its state within 10 s, the app within the run's deadline),
// runs the script (`internal::run_script_within`), closes the target and, with a live board,
// publishes the run's last steps, outcome and message there. It never fails as a whole: whatever
// goes wrong is the returned result's outcome and message.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "desktop/client/worker_client.h"
#include "runner/api/run_result.h"
#include "runner/cdp/connection.h"
#include "runner/proxy/guard_proxy.h"
#include "runner/proxy/host_policy.h"
#include "runner/run/run_input.h"

namespace tav::runner::run {

// Starts the guard proxy of one browser run for the run's allowed hosts.
using GuardProxyBinder = std::function<Result<std::shared_ptr<proxy::GuardProxy>>(
    std::shared_ptr<const proxy::AllowedHosts> allowed_hosts)>;

// The browser a run opens its context in: the shared browser of the agent's engines, or one that
// the local `test run` started for this run.
struct BrowserEngine {
  std::shared_ptr<cdp::CdpConnection> connection;
  // The runs' private directories (downloads, uploads) go under it.
  std::filesystem::path files_root;
  GuardProxyBinder bind_guard_proxy;
};

// The desktop side of a run: the worker client that the run drives.
struct DesktopEngine {
  std::shared_ptr<desktop::client::WorkerClient> worker;
  // Asked only for a test that allows hosts.
  GuardProxyBinder bind_guard_proxy;
};

using RunEngine = std::variant<BrowserEngine, DesktopEngine>;

// The usual binder: a guard proxy on `executor` with `base`'s settings (upstream proxy, browser
// process, account rule) and the run's allowed hosts.
GuardProxyBinder guard_proxy_binder(boost::asio::any_io_executor executor, proxy::GuardProxyOptions base);

// Runs `test` on `engine` as `options` say (see the file comment). `test` and `options` must stay
// alive until it returns; it spawns no task that outlives it.
boost::asio::awaitable<api::RunResult> run_test(RunEngine engine, const RunInput& test,
                                                const RunOptions& options);

}  // namespace tav::runner::run
