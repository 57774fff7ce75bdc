#include "agent/service/chromium_engines.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/proxy/guard_proxy.h"

namespace tav::agent {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kNoDesktop = "the desktop worker is not available on this system";

// "HeadlessChrome/120.0.6099.71" -> "120.0.6099.71".
std::string version_number(std::string_view version) {
  const auto slash = version.find('/');
  return std::string(slash == std::string_view::npos ? version : version.substr(slash + 1));
}

}  // namespace

ChromiumEngines::ChromiumEngines(asio::any_io_executor executor, ChromiumEnginesOptions options)
    : executor_(std::move(executor)), options_(std::move(options)) {
  browser_status_.concurrency = options_.concurrency;
  browser_status_.message = "chromium has not been started yet";
}

ChromiumEngines::~ChromiumEngines() = default;

asio::awaitable<Result<runner::BrowserEngine>> ChromiumEngines::probe_browser_engine() {
  auto lock = co_await launch_mutex_.lock();
  if (!lock) co_return make_error("the browser start was cancelled");
  runner::GuardProxyOptions guard;
  guard.upstream = options_.upstream_proxy;
  std::shared_ptr<runner::CdpConnection> connection;
  std::filesystem::path files_dir;
  {
    std::lock_guard guard_lock(mutex_);
    if (browser_ && browser_->connection && !browser_->connection->is_closed()) {
      connection = browser_->connection;
      files_dir = browser_->files_dir;
      guard.browser_pid = browser_->child.pid();
    }
  }
  if (!connection) {
    std::unique_ptr<runner::BrowserProcess> ended;
    {
      std::lock_guard guard_lock(mutex_);
      ended = std::move(browser_);
    }
    if (ended) co_await runner::close_browser(std::move(ended));
    runner::BrowserOptions launch;
    launch.chromium = options_.chromium;
    launch.chromium_args = options_.chromium_args;
    launch.upstream_proxy = options_.upstream_proxy;
    launch.no_sandbox = options_.no_sandbox;
    auto launched = co_await runner::launch_browser(std::move(launch));
    std::lock_guard guard_lock(mutex_);
    if (!launched) {
      browser_status_.available = false;
      browser_status_.message = launched.error().text();
      co_return launched.error();
    }
    browser_ = std::move(launched).value();
    connection = browser_->connection;
    files_dir = browser_->files_dir;
    guard.browser_pid = browser_->child.pid();
    browser_status_.available = true;
    browser_status_.product = browser_->product;
    browser_status_.version = version_number(browser_->version);
    browser_status_.message.reset();
  }
  co_return runner::BrowserEngine{std::move(connection), std::move(files_dir),
                                  runner::guard_proxy_binder(executor_, std::move(guard))};
}

asio::awaitable<void> ChromiumEngines::close() {
  std::unique_ptr<runner::BrowserProcess> browser;
  {
    std::lock_guard guard(mutex_);
    browser = std::move(browser_);
    browser_status_.available = false;
  }
  if (browser) co_await runner::close_browser(std::move(browser));
}

asio::awaitable<runner::RunResult> ChromiumEngines::run_test(runner::RunEngine engine,
                                                             const runner::RunInput& input,
                                                             const runner::RunOptions& options) {
  co_return co_await runner::run_test(std::move(engine), input, options);
}

BrowserStatus ChromiumEngines::browser_status() const {
  std::lock_guard guard(mutex_);
  return browser_status_;
}

DesktopStatus ChromiumEngines::desktop_status() const {
  DesktopStatus status;
  status.enabled = options_.desktop_user.has_value();
  status.user = options_.desktop_user;
  status.apps = options_.desktop_apps;
  status.message = std::string(kNoDesktop);
  std::lock_guard guard(mutex_);
  status.holder = holder_;
  return status;
}

void ChromiumEngines::set_drained_note(std::optional<std::string> note) {
  std::lock_guard guard(mutex_);
  drained_note_ = std::move(note);
}

bool ChromiumEngines::desktop_lists_no_app() const {
  return options_.desktop_apps.empty() && !options_.has_app_profiles;
}

asio::awaitable<DesktopHold> ChromiumEngines::hold_desktop(RunRef holder) {
  auto permit = co_await desktop_permit_.acquire();
  if (!permit) co_return DesktopHold();
  {
    std::lock_guard guard(mutex_);
    holder_ = std::move(holder);
  }
  co_return DesktopHold(std::move(permit).value(), [this] {
    std::lock_guard guard(mutex_);
    holder_.reset();
  });
}

std::optional<RunRef> ChromiumEngines::desktop_holder() const {
  std::lock_guard guard(mutex_);
  return holder_;
}

asio::awaitable<Result<runner::DesktopEngine>> ChromiumEngines::ensure_desktop_worker() {
  co_return make_error("{}", kNoDesktop);
}

asio::awaitable<Result<std::string>> ChromiumEngines::admit_desktop_test(
    const runner::DesktopEngine& /*worker*/, std::string /*app*/) {
  co_return make_error("{}", kNoDesktop);
}

asio::awaitable<Result<std::vector<std::string>>> ChromiumEngines::prepare_desktop_for_run() {
  co_return make_error("{}", kNoDesktop);
}

asio::awaitable<std::vector<std::string>> ChromiumEngines::finish_desktop_run() {
  co_return std::vector<std::string>{};
}

}  // namespace tav::agent
