// Against the installed headless Chromium: discovery, launch, the DevTools connection and routing with
// a real browser, and the close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/json_members.h"
#include "testing/real_chromium.h"

namespace tav::runner::browser {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tav::testing::member_at;

// Follows one browser from launch to close, then checks that its process group, its two
// directories and its connection are gone.
TEST_F(RealChromium, LaunchesAnswersAndClosesWithoutLeavingAnything) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  EXPECT_EQ(browser->product, BrowserProduct::Chromium);
  EXPECT_EQ(version_too_old(browser->product, browser->version), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(browser->files_dir));

  const auto version = command(browser->connection, std::nullopt, "Browser.getVersion");
  ASSERT_TRUE(version.has_value()) << version.error().text();
  EXPECT_THAT(version.value()["product"].get<std::string>(), ::testing::HasSubstr(browser->version));

  // A method the browser does not know gives an error that begins with the method's name, and the
  // browser goes on to be closed normally.
  const auto unknown = command(browser->connection, std::nullopt, "Browser.noSuchMethod");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().text(), ::testing::StartsWith("Browser.noSuchMethod: "));

  // The child's pid is also used as the id of its process group, so helper processes are found
  // too. These values are copied out now because browser is moved away by the close.
  const pid_t group = browser->child.pid();
  const auto profile_dir = browser->profile_dir;
  const auto files_dir = browser->files_dir;
  auto connection = browser->connection;
  run(close_browser(std::move(browser)));
  // Processes, directories and connection may end a little after close_browser returns, so each is
  // polled for.
  EXPECT_TRUE(eventually([&] { return live_group_members(group).empty(); }));
  EXPECT_TRUE(eventually(
      [&] { return !std::filesystem::exists(profile_dir) && !std::filesystem::exists(files_dir); }));
  EXPECT_TRUE(eventually([&] { return connection->is_closed(); }));
  // A command sent after the close must fail at once with this text instead of waiting for an
  // answer that cannot come.
  const auto after = command(connection, std::nullopt, "Browser.getVersion");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().text(), "browser connection closed");
}

TEST_F(RealChromium, RoutesTheEventsOfATestsContextToItsChannel) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  const auto& connection = browser->connection;
  auto [sender, receiver] = cdp::make_event_channel();
  // The sender is handed over when the page is opened, so events of the page's context arrive at
  // the receiver held here.
  const auto session = open_page(*browser, sender, &receiver);
  ASSERT_TRUE(session.has_value());
  const auto& target_id = target_id_;
  const auto sum = command(connection, *session, "Runtime.evaluate", json::Value{{"expression", "6 * 7"}});
  ASSERT_TRUE(sum.has_value()) << sum.error().text();
  EXPECT_EQ(member_at(sum.value(), "/result/value"), 42);

  ASSERT_TRUE(command(connection, *session, "Page.navigate",
                      json::Value{{"url", "data:text/html,<title>routed</title><p>hello</p>"}})
                  .has_value());
  // Other events may arrive as well, so both the method and the session have to match.
  const auto navigated = next_event(receiver, [&](const cdp::CdpEvent& event) {
    return event.method == "Page.frameNavigated" && event.session_id == *session;
  });
  ASSERT_TRUE(navigated.has_value());
  // The id of a page's top frame equals the id of its target, which ties the event to the page
  // opened above.
  EXPECT_EQ(navigated->params["frame"]["id"], target_id);
  // The load event follows the navigation, so it is waited for second.
  const auto loaded = next_event(receiver, [&](const cdp::CdpEvent& event) {
    return event.method == "Page.loadEventFired" && event.session_id == *session;
  });
  EXPECT_TRUE(loaded.has_value());

  // The route is taken away before the page is closed, while the connection is still open.
  connection->unroute_context(context_id_);
  ASSERT_TRUE(command(connection, std::nullopt, "Target.closeTarget", json::Value{{"targetId", target_id}})
                  .has_value());
  run(close_browser(std::move(browser)));
}

// A command is left waiting on purpose while a second thread destroys the browser, to show that
// the waiter gets an error and does not hang.
TEST_F(RealChromium, ABrowserThatIsKilledFailsItsWaitingCommands) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  // This copy keeps the connection usable after the other thread has reset browser.
  auto connection = browser->connection;
  const auto session = open_page(*browser);
  ASSERT_TRUE(session.has_value());
  const pid_t group = browser->child.pid();
  // Ends the browser without a close request once the command below is waiting.
  std::thread killer([&] {
    // Waiting for a pending command makes sure the browser ends during the evaluation, not before
    // it was sent.
    if (eventually([&] { return connection->pending_commands() > 0; })) browser.reset();
  });
  // The promise is never settled and awaitPromise keeps the command open, so the loss of the
  // connection is what ends it.
  const auto never = command(connection, *session, "Runtime.evaluate",
                             json::Value{{"expression", "new Promise(() => {})"}, {"awaitPromise", true}});
  // The other thread writes browser, so it has to be joined before browser is read.
  killer.join();
  EXPECT_EQ(browser, nullptr);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error().text(), "browser connection closed");
  EXPECT_TRUE(eventually([&] { return live_group_members(group).empty(); }));
}

TEST_F(RealChromium, LetsTheStartPageThatNoTestOwnsRunDetached) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  // The blank page the browser opens at start attaches paused in no test's context: routing lets it
  // run and detaches from it.
  EXPECT_TRUE(eventually([&] {
    const auto targets = command(browser->connection, std::nullopt, "Target.getTargets");
    // A failed query counts as not yet, and the poll tries again.
    if (!targets) return false;
    // Without this flag a list that holds no page yet would pass as if the start page had been
    // released.
    bool any_page = false;
    for (const auto& info : targets.value()["targetInfos"]) {
      if (info["type"] != "page") continue;
      any_page = true;
      if (info["attached"] == true) return false;
    }
    return any_page;
  }));
  run(close_browser(std::move(browser)));
}

TEST_F(RealChromium, AnswersTooDeepOrWithLoneSurrogatesReachTheirCommand) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  const auto& connection = browser->connection;
  const auto session = open_page(*browser);
  ASSERT_TRUE(session.has_value());
  // returnByValue makes the browser send the value itself, so the shape and the characters of the
  // result reach the JSON reader.
  const auto evaluate = [&](std::string expression) {
    return command(connection, *session, "Runtime.evaluate",
                   json::Value{{"expression", std::move(expression)}, {"returnByValue", true}});
  };
  // The loop wraps the array 200 times, which is deeper than the reader allows. The error still
  // has to reach the command that asked, or that command would wait for its answer in vain.
  const auto deep = evaluate("let a = []; for (let i = 0; i < 200; i++) a = [a]; a");
  ASSERT_FALSE(deep.has_value());
  EXPECT_THAT(
      deep.error().text(),
      ::testing::StartsWith("Runtime.evaluate: the browser's answer could not be read (recursion limit"));
  // A high surrogate without its partner has no UTF-8 form, so U+FFFD stands in its place and the
  // rest of the string is kept.
  const auto lone = evaluate("'a' + String.fromCharCode(0xd800) + 'b'");
  ASSERT_TRUE(lone.has_value()) << lone.error().text();
  EXPECT_EQ(member_at(lone.value(), "/result/value"), "a\uFFFDb");
  // The connection goes on after both.
  const auto sum = evaluate("6 * 7");
  ASSERT_TRUE(sum.has_value()) << sum.error().text();
  EXPECT_EQ(member_at(sum.value(), "/result/value"), 42);
  run(close_browser(std::move(browser)));
}

}  // namespace
}  // namespace tav::runner::browser
