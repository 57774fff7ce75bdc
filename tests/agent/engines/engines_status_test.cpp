// The engines' status records, the desktop permit and its holder, and the shared browser.
#include <gmock/gmock.h>

#include <atomic>
#include <tuple>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/engines/engines_fixture.h"
#include "agent/engines/runner_engines.h"
#include "base/async/race.h"
#include "base/async/timeout.h"
#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::agent::engines {
namespace {

namespace asio = boost::asio;
using engines_testing::EnginesTest;
using engines_testing::kNotepadWorker;

TEST_F(EnginesTest, StatusListsTheConfiguredAppsThenTheProfilesNotAlreadyListed) {
  EnginesSettings settings = user_settings();
  // The configured "Notepad" and the profile key "notepad" differ only in case, so they count as
  // one app. The list becomes "Notepad", "calc": configured names first and in their own spelling,
  // then the one profile that adds a new name.
  settings.desktop_apps = {"Notepad"};
  settings.desktop_app_profiles = {{"calc", desktop::protocol::AppProfile{"calc.exe"}},
                                   {"notepad", desktop::protocol::AppProfile{"notepad.exe"}}};
  const auto built = engines(settings);
  const wire::DesktopStatus status = built->desktop_status();
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(status.user, "u");
  EXPECT_EQ(status.apps, (std::vector<std::string>{"Notepad", "calc"}));
  EXPECT_EQ(built->no_desktop_apps_error(), std::nullopt);
}

TEST_F(EnginesTest, UnavailableDesktopKeepsItsReasonAndListsNoApp) {
  EnginesSettings settings;
  settings.desktop_mode = DesktopUnavailable{"not paired with --desktop"};
  settings.desktop_apps = {"Notepad"};
  const auto built = engines(settings);
  // The assessment runs before the status is read because the configured reason has to survive it.
  // The fixture's platform does have an active session for "u", yet no session state may appear in
  // this mode.
  assess(*built);
  const wire::DesktopStatus status = built->desktop_status();
  EXPECT_FALSE(status.enabled);
  EXPECT_TRUE(status.apps.empty());
  EXPECT_EQ(status.message, "not paired with --desktop");
  EXPECT_EQ(status.state, std::nullopt);
}

TEST_F(EnginesTest, OwnSessionWithoutUserNamesTheEmptyUser) {
  EnginesSettings settings;
  settings.desktop_mode = OwnSession{};
  // The user is present but empty, which differs from an absent one: comparing with an optional
  // that holds "" would fail on nullopt.
  EXPECT_EQ(engines(settings)->desktop_status().user, std::optional<std::string>(""));
}

TEST_F(EnginesTest, FreshBrowserStatusWritesThreeMembers) {
  EnginesSettings settings;
  settings.concurrency = 2;
  // The whole text is compared, so the order of the members counts too. No probe has run yet:
  // message is written as null, while product and version are left out altogether.
  EXPECT_EQ(json::write_compact(engines(settings)->browser_status()),
            R"({"available":false,"concurrency":2,"message":null})");
}

TEST_F(EnginesTest, NoAppErrorOnlyWhenAppsAndProfilesAreBothEmpty) {
  EnginesSettings settings = user_settings();
  // user_settings() lists "*", which counts as an app, so the list has to be emptied first.
  settings.desktop_apps.clear();
  EXPECT_EQ(engines(settings)->no_desktop_apps_error(), "desktop_apps of this runner lists no app");
  // A profile alone is enough to lift the error. The settings are passed by value, so these
  // engines are built from the changed copy and share nothing with the ones above.
  settings.desktop_app_profiles = {{"calc", desktop::protocol::AppProfile{"calc.exe"}}};
  EXPECT_EQ(engines(settings)->no_desktop_apps_error(), std::nullopt);
}

TEST_F(EnginesTest, LiveViewNoticeJoinsTheLiveViewAndTheDrainNote) {
  const auto built = engines(user_settings());
  EXPECT_EQ(built->live_view_notice(), std::nullopt);
  built->set_drained_note("Drained by the server");
  // The drain note is already set when the notice is refreshed. The joined text puts the live
  // view's sentence first, then one space, then the note as it was given.
  ASSERT_TRUE(runtime_.run(built->refresh_desktop_notice(1)));
  EXPECT_EQ(built->live_view_notice(), "A live view shows this app. Drained by the server");
}

// Builds the record a hold is taken with. The tests tell holders apart by the name alone, so each
// attempt gets its own.
wire::RunRef holder_named(std::string name) {
  wire::RunRef holder;
  holder.kind = wire::RunKind::Case;
  holder.name = std::move(name);
  return holder;
}

TEST_F(EnginesTest, TheDesktopIsHeldByOneRunAtATime) {
  const auto built = engines(user_settings());
  // The returned hold owns the desktop: it stays taken for as long as `first` has a value, and
  // resetting `first` further down is what frees it.
  auto first = built->try_hold_desktop(holder_named("first"));
  ASSERT_TRUE(first.has_value());
  // The attempt is refused at once instead of waiting, and the refused record must not replace the
  // one in the slot.
  EXPECT_EQ(built->try_hold_desktop(holder_named("second")), std::nullopt);
  EXPECT_EQ(built->desktop_holder()->name, "first");

  // A waiter whose time passes takes nothing and leaves the holder as it was.
  auto timed_out = runtime_.run(async::with_timeout(built->hold_desktop(holder_named("late")), 20ms));
  // There are two layers here: the outer result says that the runtime finished the coroutine, the
  // inner one that the wait ended without a hold because the 20 ms ran out.
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(timed_out.value());
  EXPECT_EQ(built->desktop_holder()->name, "first");

  // The waiter gets the desktop once the first hold is dropped, with its own record in the slot.
  auto waited = runtime_.run(
      [](std::shared_ptr<RunnerEngines> engines,
         std::optional<runs::DesktopHold>& held) -> asio::awaitable<std::optional<wire::RunRef>> {
        // A lambda coroutine reads its captures from the closure object, not from its own frame.
        // The closure is therefore a named local of the outer coroutine, which outlives the
        // awaiting of both.
        auto release = [&]() -> asio::awaitable<void> {
          // The delay lets hold_desktop find the desktop taken and start to wait. If the first
          // hold were dropped at once, the second could simply find a free desktop.
          asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
          co_await timer.async_wait(asio::use_awaitable);
          // `held` refers to the test's own `first`, so this reset drops the real hold. The test
          // blocks in run() meanwhile, which keeps the reference valid.
          held.reset();
        };
        auto holding = engines->hold_desktop(holder_named("second"));
        auto releasing = release();
        auto both = co_await async::together(std::move(holding), std::move(releasing));
        if (!std::get<0>(both)) co_return std::nullopt;
        // The holder is read while `both` still owns the new hold; once the coroutine has ended it
        // would be gone.
        co_return engines->desktop_holder();
      }(built, first));
  ASSERT_TRUE(waited);
  ASSERT_TRUE(waited.value().has_value());
  EXPECT_EQ(waited.value()->name, "second");
  // The second hold lived in `both` and ended with the coroutine, so the slot is empty again
  // without an explicit release.
  EXPECT_EQ(built->desktop_holder(), std::nullopt);
}

TEST_F(EnginesTest, TwoConcurrentProbesLaunchOneBrowser) {
  EnginesSettings settings;
  EnginesSystem system;
  system.platform = platform_;
  system.clock = clock_;
  // The counter is shared because the launch function is copied into the engines, and atomic
  // because launches may run on the runtime's threads.
  auto launches = std::make_shared<std::atomic<int>>(0);
  system.browser.launch = [launches](runner::browser::BrowserOptions)
      -> asio::awaitable<Result<std::unique_ptr<runner::browser::BrowserProcess>>> {
    ++*launches;
    // The launch stays unfinished for 30 ms so that the second probe arrives while the first is
    // still starting the browser. A launch that returned at once would only show that a running
    // browser is reused.
    asio::steady_timer timer(co_await asio::this_coro::executor, 30ms);
    co_await timer.async_wait(asio::use_awaitable);
    auto browser = std::make_unique<runner::browser::BrowserProcess>();
    browser->product = core::BrowserProduct::Chrome;
    browser->version = "HeadlessChrome/131.0.6778.85";
    co_return browser;
  };
  system.browser.is_running = [](const runner::browser::BrowserProcess&) { return true; };
  system.browser.browser_found = [](const std::optional<std::filesystem::path>&) { return true; };
  // The engines are built directly because the fixture's engines() makes its own system and has no
  // place for these browser functions.
  const auto built = build_engines(runtime_.executor(), settings, system);
  auto both = runtime_.run([](std::shared_ptr<RunnerEngines> engines) -> asio::awaitable<bool> {
    auto one = engines->probe_browser_engine();
    auto other = engines->probe_browser_engine();
    auto [first, second] = co_await async::together(std::move(one), std::move(other));
    co_return first.has_value() && second.has_value();
  }(built));
  ASSERT_TRUE(both);
  EXPECT_TRUE(both.value());
  EXPECT_EQ(launches->load(), 1);
  const wire::BrowserStatus status = built->browser_status();
  EXPECT_TRUE(status.available);
  EXPECT_EQ(status.product, core::BrowserProduct::Chrome);
  // The status keeps only what follows the slash: "HeadlessChrome/131.0.6778.85" becomes
  // "131.0.6778.85".
  EXPECT_EQ(status.version, "131.0.6778.85");
  EXPECT_EQ(status.message, std::nullopt);
}

TEST_F(EnginesTest, FailedLaunchKeepsTheProductOnlyWhenABrowserIsThere) {
  struct Case {
    bool found;
    std::optional<core::BrowserProduct> product;
  };
  for (const Case& each : {Case{true, core::BrowserProduct::Chrome}, Case{false, std::nullopt}}) {
    SCOPED_TRACE(each.found);
    EnginesSystem system;
    system.platform = platform_;
    // A shared flag, so that flipping it later reaches the launch function already copied into the
    // engines: the same engines see one good launch and then a failed one.
    auto fail = std::make_shared<bool>(false);
    system.browser.launch = [fail](runner::browser::BrowserOptions)
        -> asio::awaitable<Result<std::unique_ptr<runner::browser::BrowserProcess>>> {
      if (*fail) co_return make_error("chromium did not start");
      auto browser = std::make_unique<runner::browser::BrowserProcess>();
      browser->product = core::BrowserProduct::Chrome;
      browser->version = "131.0";
      co_return browser;
    };
    // The first browser counts as ended, which forces the second probe to launch again instead of
    // reusing it.
    system.browser.is_running = [](const runner::browser::BrowserProcess&) { return false; };
    system.browser.browser_found = [found = each.found](const std::optional<std::filesystem::path>&) {
      return found;
    };
    const auto built = build_engines(runtime_.executor(), EnginesSettings{}, system);
    // This probe has to succeed first: it puts Chrome into the status, so there is a product for
    // the failed launch to keep or to clear.
    ASSERT_TRUE(runtime_.run(built->probe_browser_engine()).value());
    *fail = true;
    auto failed = runtime_.run(built->probe_browser_engine());
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed.value());
    const wire::BrowserStatus status = built->browser_status();
    EXPECT_FALSE(status.available);
    // With found true the product remains Chrome after the failure; with found false it is
    // cleared, since no browser is there to be named.
    EXPECT_EQ(status.product, each.product);
    EXPECT_EQ(status.message, "chromium did not start");
  }
}

// A browser refused as too old left the status without its product and version: the check-in
// could not say which browser this runner would need to replace.
TEST_F(EnginesTest, ABrowserRefusedAsTooOldIsNamedInTheStatus) {
  EnginesSystem system;
  system.platform = platform_;
  system.browser.launch = [](runner::browser::BrowserOptions options)
      -> asio::awaitable<Result<std::unique_ptr<runner::browser::BrowserProcess>>> {
    // The launch is asked not to turn down an old browser itself. It hands the browser back, so
    // the engines learn its product and version before they refuse it.
    EXPECT_FALSE(options.refuse_too_old);
    auto browser = std::make_unique<runner::browser::BrowserProcess>();
    browser->product = core::BrowserProduct::Edge;
    browser->version = "HeadlessEdg/119.0.2151.97";
    co_return browser;
  };
  // The browser counts as running, so its version is the only ground for the refusal: 119 is below
  // the required 120.
  system.browser.is_running = [](const runner::browser::BrowserProcess&) { return true; };
  system.browser.browser_found = [](const std::optional<std::filesystem::path>&) { return true; };
  const auto built = build_engines(runtime_.executor(), EnginesSettings{}, system);
  auto probed = runtime_.run(built->probe_browser_engine());
  ASSERT_TRUE(probed);
  ASSERT_FALSE(probed.value());
  const wire::BrowserStatus status = built->browser_status();
  EXPECT_FALSE(status.available);
  EXPECT_EQ(status.product, core::BrowserProduct::Edge);
  EXPECT_EQ(status.version, "119.0.2151.97");
  EXPECT_EQ(status.message, probed.value().error().text());
  EXPECT_THAT(probed.value().error().text(), ::testing::HasSubstr("is older than 120"));
}

// A runner running as LocalSystem starts its browser under LocalService (with that account's
// temporary folder for the profile); any other runs it under its own account.
TEST_F(EnginesTest, TheBrowserRunsAsLocalServiceExactlyWhenTheRunnerRunsAsLocalSystem) {
  for (const bool system : {false, true}) {
    SCOPED_TRACE(system);
    // Both passes share one platform, so the flag is set in each of them, before the engines are
    // built.
    platform_->set_system_profile(system);
    EnginesSystem engines_system;
    engines_system.platform = platform_;
    // The value stays empty until the launch is called. An empty optional equals neither true nor
    // false, so a probe that launched nothing fails the comparison in both passes.
    auto asked = std::make_shared<std::optional<bool>>();
    engines_system.browser.launch = [asked](runner::browser::BrowserOptions options)
        -> asio::awaitable<Result<std::unique_ptr<runner::browser::BrowserProcess>>> {
      *asked = options.local_service;
      auto browser = std::make_unique<runner::browser::BrowserProcess>();
      // The version must be at least 120, or the probe would be refused for its age and the check
      // below never reached.
      browser->version = "HeadlessChrome/131.0.6778.85";
      browser->local_service = options.local_service;
      co_return browser;
    };
    engines_system.browser.is_running = [](const runner::browser::BrowserProcess&) { return true; };
    engines_system.browser.browser_found = [](const std::optional<std::filesystem::path>&) { return true; };
    const auto built = build_engines(runtime_.executor(), EnginesSettings{}, engines_system);
    auto probed = runtime_.run(built->probe_browser_engine());
    ASSERT_TRUE(probed);
    ASSERT_TRUE(probed.value());
    EXPECT_EQ(*asked, system);
  }
}

// One failed start of the desktop worker left a runner without its desktop until its session
// changed: the care before each check-in starts the worker again while the session can have one,
// and refreshes the screen of a running worker.
TEST_F(EnginesTest, TheUpkeepBeforeEachCheckInRetriesTheWorkerAndRefreshesTheScreen) {
  const auto built = engines(user_settings());
  // No worker program yet: the start fails.
  auto failed = runtime_.run(built->checkin_desktop_upkeep());
  ASSERT_TRUE(failed);
  // A value here is the upkeep's failure; nullopt, as after the second call, means that the worker
  // is up.
  ASSERT_TRUE(failed.value().has_value())
      << "the session is " << json::enum_name(*built->desktop_status().state);
  // The platform was given this path when the fixture was made, so the same engines find the
  // worker as soon as it exists. The manual clock is not advanced, so the retry may not depend on
  // a pause.
  worker_script(kNotepadWorker);
  auto started = runtime_.run(built->checkin_desktop_upkeep());
  ASSERT_TRUE(started);
  EXPECT_EQ(started.value(), std::nullopt);
  // Counts the state requests in the worker's request file. Searching on from at + 1 steps past
  // the match just counted; without it the loop would never end.
  const auto states = [this] {
    const std::string requests = worker_requests();
    std::size_t count = 0;
    for (auto at = requests.find("\"op\":\"state\""); at != std::string::npos;
         at = requests.find("\"op\":\"state\"", at + 1))
      ++count;
    return count;
  };
  // Starting the worker may already have asked for the state, so the count is compared with this
  // baseline and not with zero.
  const std::size_t before = states();
  ASSERT_TRUE(runtime_.run(built->checkin_desktop_upkeep()));
  EXPECT_GT(states(), before);
}

}  // namespace
}  // namespace tav::agent::engines
