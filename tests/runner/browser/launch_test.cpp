/*
 * Launches and closes browser processes, using a small fake program that takes its instructions
 * from the operator arguments. A launch runs on the fixture's runtime and yields either an owned
 * browser process or an error whose full text is compared. The fake can write its process id to a
 * file, so a test can check that the process ended even when the launch failed and returned no
 * handle. Closing takes ownership, so paths needed afterwards are copied first.
 */
#include "runner/browser/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <sstream>

#include "../cdp/process_watch.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "runner/browser/profile.h"
#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::runner::browser {
namespace {

using tav::testing::FailsWith;
using ::tav::testing::TempDir;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The macro has to expand to a string literal, since it initialises a char array.
constexpr char kFakeBrowser[] = TAV_FAKE_BROWSER;

class LaunchBrowser : public ::testing::Test {
 protected:
  // Launches the fake browser with `fake_args` as the operator's arguments.
  Result<std::unique_ptr<BrowserProcess>> launch(std::vector<std::string> fake_args) {
    BrowserOptions options;
    options.chromium = kFakeBrowser;
    options.chromium_args = std::move(fake_args);
    return launch_with(std::move(options));
  }

  Result<std::unique_ptr<BrowserProcess>> launch_with(BrowserOptions options) {
    auto outcome = runtime_.run(launch_browser(std::move(options)));
    if (!outcome) return outcome.error();
    // The browser is held by a unique_ptr, which can only be moved out of the result.
    return std::move(outcome).value();
  }

  void close(std::unique_ptr<BrowserProcess> browser) {
    EXPECT_TRUE(runtime_.run(close_browser(std::move(browser))).has_value());
  }

  std::string pid_file_arg() const { return "--fake-pid-file=" + (temp_.path() / "pid").string(); }
  // Valid only for a launch that was given pid_file_arg(). The fake writes the file before it
  // reads a command, so the id is there once the fake has answered. stoi stops at the line break
  // after the number.
  pid_t fake_pid() const { return std::stoi(::tav::testing::read_file(temp_.path() / "pid")); }

  TempDir temp_;
  // Declared after temp_, so it is destroyed before the temporary directory object.
  async::Runtime runtime_{2};
};

TEST(BrowserArguments, FollowTheFixedOrder) {
  BrowserOptions options;
  options.chromium_args = {"--user-data-dir=/mine", "--lang=de"};
  const auto args = browser_arguments(options, "/root/tavolin-chromium-x", 4321);
  // 23 arguments come first, then the operator's two at 23 and 24, then six that close the list:
  // 23 + 2 + 6 = 31.
  ASSERT_EQ(args.size(), 31u);
  EXPECT_EQ(args[0], "--user-data-dir=/root/tavolin-chromium-x");
  EXPECT_EQ(args[1], "--no-first-run");
  EXPECT_EQ(args[13],
            "--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication,"
            "InterestFeedContentSuggestions,msDownloadsHub");
  EXPECT_EQ(args[21], "--accept-lang=en-US");
  EXPECT_EQ(args[22], "--headless");
  // The operator's own directory is passed on but does not replace the first argument.
  EXPECT_EQ(args[23], "--user-data-dir=/mine");
  EXPECT_EQ(args[24], "--lang=de");
  // The proxy flags follow the operator's arguments, so nothing from the operator comes after
  // them.
  EXPECT_EQ(args[25], "--proxy-server=http://127.0.0.1:4321");
  // Chromium normally bypasses a proxy for loopback addresses; this entry takes that exception
  // away.
  EXPECT_EQ(args[26], "--proxy-bypass-list=<-loopback>");
  EXPECT_EQ(args[30], "about:blank");

  struct Case {
    bool headed, no_sandbox, local_service;
    const char* after_fixed;  // arguments 23 and 24 as present, then the proxy flags
  };
  // A headed browser loses --headless. The last case leaves no_sandbox false, so local_service
  // alone adds --no-sandbox.
  const Case cases[] = {
      {false, false, false, "--headless --proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>"},
      {true, false, false, "--proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>"},
      {true, true, false, "--no-sandbox --proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>"},
      {false, false, true,
       "--headless --no-sandbox --proxy-server=http://127.0.0.1:1 --proxy-bypass-list=<-loopback>"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.after_fixed);
    BrowserOptions conditional;
    conditional.headed = test_case.headed;
    conditional.no_sandbox = test_case.no_sandbox;
    conditional.local_service = test_case.local_service;
    const auto all = browser_arguments(conditional, "/p", 1);
    std::string after;
    // Starts where the unconditional arguments end and leaves out the last four. In the first case
    // there are 29 arguments, so indices 22, 23 and 24 are joined.
    for (std::size_t index = 22; index + 4 < all.size(); ++index)
      after += (after.empty() ? "" : " ") + all[index];
    EXPECT_EQ(after, test_case.after_fixed);
  }
}

TEST_F(LaunchBrowser, RefusesOperatorArgumentsThatSetAProxyOrOpenDevTools) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // In the third case the DevTools flag stands first, yet the message is about the proxy: that
  // check takes precedence.
  const Case cases[] = {
      {{"--mute-audio", "--proxy-server=127.0.0.1:3128"},
       "the Chromium arguments set a proxy (--proxy-server=127.0.0.1:3128): each run's traffic goes through "
       "the "
       "runner's guard proxy; set the upstream with the runner's proxy option"},
      {{"--remote-debugging-port=9222"},
       "the Chromium arguments open DevTools (--remote-debugging-port=9222): the runner speaks to the "
       "browser over its "
       "pipes only, so that no other process can drive it"},
      {{"--remote-debugging-pipe", "--no-proxy-server"},
       "the Chromium arguments set a proxy (--no-proxy-server): each run's traffic goes through the runner's "
       "guard "
       "proxy; set the upstream with the runner's proxy option"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    EXPECT_THAT(launch(test_case.args), FailsWith(test_case.message));
  }
}

TEST_F(LaunchBrowser, NamesAConfiguredBrowserThatIsMissing) {
  BrowserOptions options;
  // The error names the configured path; no other installed browser is tried in its place.
  options.chromium = "/nonexistent/chrome";
  EXPECT_THAT(launch_with(options), FailsWith("chromium /nonexistent/chrome not found"));
}

TEST_F(LaunchBrowser, StartsTheBrowserWithItsCommandLineAndEndsIt) {
  const auto record = temp_.path() / "args";
  auto launched = launch({"--fake-record=" + record.string(), "--user-data-dir=/mine", pid_file_arg()});
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  auto browser = std::move(launched).value();
  EXPECT_EQ(browser->product, BrowserProduct::Chromium);
  EXPECT_EQ(browser->version, "130.0.0.0");
  // The operator asked for /mine, but the profile still lies under the runner's own temporary
  // root.
  EXPECT_EQ(browser->profile_dir.parent_path(), browser_temp_root(false));
  EXPECT_EQ(browser->files_dir.parent_path(), browser_temp_root(false));
  // std::size counts the terminating zero of a character array, hence the minus one. What is left
  // after each prefix must agree, so the two directories of a launch can be paired by name.
  EXPECT_EQ(browser->profile_dir.filename().string().substr(std::size(kProfilePrefix) - 1),
            browser->files_dir.filename().string().substr(std::size(kRunFilesPrefix) - 1));
  // The fake browser writes no profile, so this file comes from the launch.
  EXPECT_TRUE(std::filesystem::exists(browser->profile_dir / "Local State"));
  // A second lock on the same profile must fail while the browser is open.
  EXPECT_THAT(write_profile_lock(browser->profile_dir), FailsWith(StartsWith("locking ")));

  // This flag is put in front by the launch; browser_arguments does not return it.
  std::vector<std::string> expected = {"--remote-debugging-pipe"};
  BrowserOptions options;
  // Must repeat the launch arguments above in the same order, because the recorded list is
  // compared element by element. The port and profile directory are known only after the launch,
  // so the list is built here.
  options.chromium_args = {"--fake-record=" + record.string(), "--user-data-dir=/mine", pid_file_arg()};
  for (auto& arg : browser_arguments(options, browser->profile_dir, browser->deny_listener->port())) {
    expected.push_back(std::move(arg));
  }
  std::vector<std::string> recorded;
  std::istringstream lines(::tav::testing::read_file(record));
  for (std::string line; std::getline(lines, line);) recorded.push_back(line);
  EXPECT_THAT(recorded, ElementsAreArray(expected));

  // The browser-wide proxy refuses whatever it is asked.
  boost::asio::io_context client_context;
  boost::asio::ip::tcp::socket client(client_context);
  client.connect({boost::asio::ip::address_v4::loopback(), browser->deny_listener->port()});
  boost::asio::write(client, boost::asio::buffer(std::string("GET http://example.com/ HTTP/1.1\r\n\r\n")));
  std::string denied;
  // The read goes on until the proxy closes the connection, so eof is the expected end. Without an
  // error code to fill, the call would throw instead.
  boost::system::error_code read_end;
  boost::asio::read(client, boost::asio::dynamic_buffer(denied), read_end);
  EXPECT_EQ(read_end, boost::asio::error::eof);
  EXPECT_EQ(denied, kDenyAnswer);
  // The length is pinned apart from kDenyAnswer, so a change of that constant does not pass
  // unnoticed.
  EXPECT_EQ(denied.size(), 64u);

  // Copied because close takes the browser and its members with it.
  const auto profile_dir = browser->profile_dir;
  const auto files_dir = browser->files_dir;
  close(std::move(browser));
  EXPECT_TRUE(testing::process_ends(fake_pid()));
  EXPECT_TRUE(testing::path_goes_away(profile_dir));
  EXPECT_TRUE(testing::path_goes_away(files_dir));
}

TEST_F(LaunchBrowser, ReportsTheLastLinesOfABrowserThatEndedBeforeItAnswered) {
  // The fake exits without writing to standard error, so nothing follows the colon and space.
  EXPECT_THAT(launch({"--fake-exit"}), FailsWith("chromium exited before it answered: "));
  std::string last_lines;
  // Of 25 lines the last 20 are kept, 6 to 25, joined by line breaks with none at the end.
  for (int line = 6; line <= 25; ++line)
    last_lines += (line > 6 ? "\n" : "") + ("line " + std::to_string(line));
  EXPECT_THAT(launch({"--fake-stderr-lines=25"}),
              FailsWith("chromium exited before it answered: " + last_lines));
}

TEST_F(LaunchBrowser, EndsABrowserWhosePipeClosedMidAnswer) {
  // The fake closes its answer pipe after half a message but stays alive. The launch reports it
  // like an exit, and the process check shows that it was also ended.
  EXPECT_THAT(launch({"--fake-cut-answer", pid_file_arg()}),
              FailsWith("chromium exited before it answered: "));
  EXPECT_TRUE(testing::process_ends(fake_pid()));
}

TEST_F(LaunchBrowser, RefusesBrowsersOlderThan120) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The last case names Chrome as its product; the user agent alone makes it Edge in the message.
  const Case cases[] = {
      {{"--fake-product=HeadlessChrome/119.0.6045.105"},
       "Chromium 119.0.6045.105 is older than 120, the minimum major version"},
      {{"--fake-product=HeadlessEdg/119"}, "Edge 119 is older than 120, the minimum major version"},
      {{"--fake-product=HeadlessChrome/99.0", "--fake-user-agent=Mozilla/5.0 Edg/99.0"},
       "Edge 99.0 is older than 120, the minimum major version"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    auto args = test_case.args;
    // The version comes from a running browser, so a refusal has to end a process that has already
    // started.
    args.push_back(pid_file_arg());
    EXPECT_THAT(launch(args), FailsWith(test_case.message));
    EXPECT_TRUE(testing::process_ends(fake_pid()));
  }
}

TEST_F(LaunchBrowser, TellsEdgeAndAcceptsVersion120) {
  // The lowest major that is accepted, with a product text that tells Edge without a user agent.
  auto launched = launch({"--fake-product=HeadlessEdg/120.0.6099.109"});
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  EXPECT_EQ(launched.value()->product, BrowserProduct::Edge);
  EXPECT_EQ(launched.value()->version, "120.0.6099.109");
  close(std::move(launched).value());
}

TEST_F(LaunchBrowser, FailsWhenAutomaticAttachmentIsRefused) {
  // The fake answers this command with an error and keeps reading. The launch passes the message
  // on behind the method name and must not leave the process running.
  auto launched = launch({"--fake-attach-error=not allowed", pid_file_arg()});
  EXPECT_THAT(launched, FailsWith("Target.setAutoAttach: not allowed"));
  EXPECT_TRUE(testing::process_ends(fake_pid()));
}

TEST_F(LaunchBrowser, LocalServiceIsNotAvailableHere) {
  BrowserOptions options;
  // The executable exists, so the failure below comes from local_service and not from the search.
  options.chromium = kFakeBrowser;
  options.local_service = true;
  EXPECT_THAT(launch_with(options),
              FailsWith(std::string("starting ") + kFakeBrowser + ": Operation not supported (os error 95)"));
}

TEST_F(LaunchBrowser, CloseEndsABrowserThatIgnoresTheRequest) {
  auto launched = launch({"--fake-ignore-close", pid_file_arg()});
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  const auto profile_dir = launched.value()->profile_dir;
  // The fake neither answers nor exits on the request, yet the helper expects the close to
  // succeed.
  close(std::move(launched).value());
  EXPECT_TRUE(testing::process_ends(fake_pid()));
  EXPECT_TRUE(testing::path_goes_away(profile_dir));
}

TEST_F(LaunchBrowser, ACancelledCloseEndsTheBrowserAtOnce) {
  auto launched = launch({"--fake-ignore-close", pid_file_arg()});
  ASSERT_TRUE(launched.has_value()) << launched.error().text();
  const auto profile_dir = launched.value()->profile_dir;
  // The fake's silence keeps the close waiting, so the 200 ms limit cuts it off midway. The
  // coroutine owns the browser by then, so its cancellation has to end the process and remove the
  // profile.
  const auto cut_short = runtime_.run(
      async::with_timeout(close_browser(std::move(launched).value()), std::chrono::milliseconds(200)));
  // There are two layers: the outer result tells that the run itself finished, the inner one holds
  // the time-out.
  ASSERT_TRUE(cut_short.has_value());
  EXPECT_EQ(cut_short.value().error(), boost::asio::error::timed_out);
  EXPECT_TRUE(testing::process_ends(fake_pid()));
  EXPECT_TRUE(testing::path_goes_away(profile_dir));
}

}  // namespace
}  // namespace tav::runner::browser
