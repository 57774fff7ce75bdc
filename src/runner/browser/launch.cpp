#include "runner/browser/launch.h"

#include <chrono>
#include <exception>

#include <fmt/core.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/sleep.h"
#include "base/async/spawn.h"
#include "base/async/timeout.h"
#include "base/json/members.h"
#include "base/path_text.h"
#include "base/text/utf8.h"
#include "base/time/slow_build.h"
#include "base/uuid.h"
#include "runner/browser/profile.h"
#include "runner/browser/profile_cleanup.h"
#include "runner/browser/stderr_reader.h"
#include "runner/cdp/pipe_transport.h"
#include "runner/cdp/timeline.h"

namespace tav::runner::browser {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Only a browser that hangs comes near it; an instrumented build stretches it (base/time/slow_build.h).
constexpr auto kStartTimeout = time::hang_bound(30s);
// After the connection closed unanswered, the time the standard-error reader gets for the last lines.
constexpr auto kLastWordsPause = 200ms;
constexpr auto kCloseAnswerTimeout = 5s;
constexpr auto kCloseGraceTime = 5s;

// Arguments 2 to 22: the same for every launch.
constexpr const char* kFixedFlags[] = {
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-background-timer-throttling",
    "--disable-backgrounding-occluded-windows",
    "--disable-renderer-backgrounding",
    "--disable-breakpad",
    "--disable-client-side-phishing-detection",
    "--disable-component-update",
    "--disable-default-apps",
    "--disable-extensions",
    "--disable-sync",
    ("--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
     "InterestFeedContentSuggestions,msDownloadsHub"),
    "--disable-domain-reliability",
    "--metrics-recording-only",
    "--password-store=basic",
    "--use-mock-keychain",
    "--mute-audio",
    "--hide-scrollbars",
    "--force-color-profile=srgb",
    "--accept-lang=en-US",
};

// Arguments 28 to 31: after the browser-wide proxy and its bypass list.
constexpr const char* kTrailingFlags[] = {
    "--webrtc-ip-handling-policy=disable_non_proxied_udp",
    "--force-webrtc-ip-handling-policy=disable_non_proxied_udp",
    "--disable-quic",
    "about:blank",
};

std::string path_text(const std::filesystem::path& path) { return path_to_utf8(path); }

Result<void> create_dir(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return Error(os_error_text(error.value()));
  return ok();
}

json::Value auto_attach_params() {
  json::Value filter = json::Value::array();
  filter.push_back(json::Value{{"type", "page"}});
  filter.push_back(json::Value{{"type", "shared_worker"}});
  return json::Value{
      {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}, {"filter", filter}};
}

}  // namespace

BrowserProcess::~BrowserProcess() {
  if (!profile_dir.empty() && executor) {
    async::blocking_pool(executor).post(
        [profile = profile_dir, files = files_dir] { profile_cleanup_thread(profile, files); });
  }
  connection.reset();
  child.terminate();
  profile_lock.reset();
  deny_listener.reset();
}

std::vector<std::string> browser_arguments(const BrowserOptions& options,
                                           const std::filesystem::path& profile_dir,
                                           std::uint16_t deny_port) {
  std::vector<std::string> args;
  args.push_back("--user-data-dir=" + path_text(profile_dir));
  args.insert(args.end(), std::begin(kFixedFlags), std::end(kFixedFlags));
  if (!options.headed) args.emplace_back("--headless");
  if (options.no_sandbox || options.local_service) args.emplace_back("--no-sandbox");
  args.insert(args.end(), options.chromium_args.begin(), options.chromium_args.end());
  args.push_back(fmt::format("--proxy-server=http://127.0.0.1:{}", deny_port));
  // Chromium sends loopback destinations around any proxy unless told otherwise; a test allowed only
  // its own hosts must not reach a service on 127.0.0.1 that way.
  args.emplace_back("--proxy-bypass-list=<-loopback>");
  args.insert(args.end(), std::begin(kTrailingFlags), std::end(kTrailingFlags));
  return args;
}

asio::awaitable<Result<std::unique_ptr<BrowserProcess>>> launch_browser(BrowserOptions options) {
  cdp::timeline_mark("launch", "begins");
  if (const auto arg = args_set_proxy(options.chromium_args)) {
    co_return make_error(
        "the Chromium arguments set a proxy ({}): each run's traffic goes through the runner's guard proxy; "
        "set the "
        "upstream with the runner's proxy option",
        *arg);
  }
  if (const auto arg = args_open_devtools(options.chromium_args)) {
    co_return make_error(
        "the Chromium arguments open DevTools ({}): the runner speaks to the browser over its pipes only, so "
        "that no "
        "other process can drive it",
        *arg);
  }
  const auto executable = find_chromium(options.chromium);
  if (!executable) {
    if (options.chromium) co_return make_error("chromium {} not found", path_text(*options.chromium));
    co_return make_error("chromium not found (set {} or the chromium path in the config)",
                         "TAVOLIN_CHROMIUM");
  }
  auto product = browser_product_from_path(path_text(*executable));

  const auto root = browser_temp_root(options.local_service);
  TAV_CO_TRY(ensure_private_dir(root));
  (void)remove_stale_profiles(root, std::chrono::milliseconds(0));
  const auto launch_id = Uuid::new_v7().to_string();
  const auto profile_dir = root / (kProfilePrefix + launch_id);
  TAV_CO_TRY(create_dir(profile_dir));
  TAV_CO_TRY(auto profile_lock, write_profile_lock(profile_dir));
  TAV_CO_TRY(write_local_state(profile_dir));

  const auto executor = co_await asio::this_coro::executor;
  TAV_CO_TRY(auto deny_listener, DenyListener::start(executor));
  const auto args = browser_arguments(options, profile_dir, deny_listener->port());
  auto started = cdp::spawn_chromium(executor, *executable, args, options.local_service);
  if (!started) co_return make_error("starting {}: {}", path_text(*executable), started.error().text());
  auto& browser_start = started.value();

  auto stderr_tail = std::make_shared<StderrTail>();
  // When the pipe cannot be served, it closes here, and the browser's writes to it fail rather than
  // block.
  if (auto stderr_stream = cdp::open_pipe_reader(executor, std::move(browser_start.stderr_read))) {
    async::spawn_logged(executor, browser_stderr_reader(std::move(stderr_stream.value()), stderr_tail),
                        "browser stderr reader");
  }

  // Automatic attachment goes out right behind the first command, so that its answer, which comes
  // once the browser has attached the start page, is not one more round trip after the version's.
  // The browser answers a session's commands in order; a browser found too old is closed anyway.
  std::vector<cdp::CdpCommand> first_commands;
  first_commands.push_back({"Browser.getVersion", json::Value::object()});
  first_commands.push_back({"Target.setAutoAttach", auto_attach_params()});
  auto first = cdp::send_commands(browser_start.connection, std::nullopt, std::move(first_commands));
  auto answers = co_await async::with_timeout(std::move(first), kStartTimeout);
  if (!answers) {
    // A stop that meets the start ends it: that is no browser too slow to start.
    if (answers.error() != asio::error::timed_out) co_return make_error("the browser start was cancelled");
    co_return make_error("chromium did not start within {}s", kStartTimeout.count());
  }
  auto& version_answer = answers.value()[0];
  if (!version_answer) {
    if (version_answer.error().kind() == cdp::CdpError::Kind::Protocol) {
      co_return make_error("chromium: {}", version_answer.error().text());
    }
    // No run yet, so no run's clock: the browser's last words come in real time.
    const time::SystemClock clock;
    co_await async::sleep_for(clock, kLastWordsPause);
    co_return make_error("chromium exited before it answered: {}", stderr_tail->joined());
  }
  const auto& version_info = version_answer.value();
  auto [version, is_edge] = browser_product_from_version(json::text_or_empty(version_info, "product"),
                                                         json::text_or_empty(version_info, "userAgent"));
  if (is_edge) product = BrowserProduct::Edge;

  const auto files_dir = root / (kRunFilesPrefix + launch_id);
  TAV_CO_TRY(create_dir(files_dir));

  auto browser = std::make_unique<BrowserProcess>();
  browser->executor = executor;
  browser->connection = std::move(browser_start.connection);
  browser->child = std::move(browser_start.child);
  browser->profile_dir = profile_dir;
  browser->files_dir = files_dir;
  browser->profile_lock = std::move(profile_lock);
  browser->deny_listener = std::move(deny_listener);
  browser->version = version;
  browser->upstream_proxy = std::move(options.upstream_proxy);
  browser->local_service = options.local_service;
  browser->product = product;

  if (const auto too_old = options.refuse_too_old ? version_too_old(product, version) : std::nullopt) {
    co_await close_browser(std::move(browser));
    co_return Error(too_old->text());
  }
  if (const auto& attached = answers.value()[1]; !attached) co_return Error(attached.error().text());
  cdp::timeline_mark("launch", "ends");
  co_return browser;
}

asio::awaitable<void> close_browser(std::unique_ptr<BrowserProcess> browser) {
  if (!browser) co_return;
  cdp::timeline_mark("close", "begins");
  // Whatever the answer, or none within the bound: the grace time follows.
  (void)co_await async::with_timeout(
      cdp::send_command(browser->connection, std::nullopt, "Browser.close", json::Value::object()),
      kCloseAnswerTimeout);
  co_await browser->child.wait_for_exit(kCloseGraceTime);
  browser.reset();
  cdp::timeline_mark("close", "ends");
}

}  // namespace tav::runner::browser
