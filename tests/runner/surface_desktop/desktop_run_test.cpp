/*
 * Runs the desktop side of a test run against a scripted fake worker, from the translation of
 * worker failures to the check that a late request still blocks the worker. A test that needs a
 * worker writes a script of reads and answers, gets a client or a whole run on it from the
 * FakeDesktopRun fixture, drives a coroutine to its end with run_task and compares the result.
 * Where the traffic matters, sent() gives the requests that the worker received after the
 * handshake. In the busy tests the order of sending a request and resetting the run's control
 * decides the outcome, so those two calls cannot be swapped.
 */
#include "runner/surface/desktop_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "desktop/client/worker_test_support.h"
#include "desktop_fake_run.h"
#include "runner/surface/desktop_requests.h"

namespace tav::runner::surface {
namespace {

namespace asio = boost::asio;
using desktop_side_testing::FakeDesktopRun;
using desktop_side_testing::json_of;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// A whole answer line without its line break, which the callers add. The raw string keeps both
// backslashes, so the JSON text holds an escaped one and the path reads with a single backslash.
constexpr std::string_view kWindowAnswer =
    R"(ok {"title":"Untitled - Notepad","process_id":42,"process":"C:\\notepad.exe","bounds":{"x":0,"y":0,"width":640,"height":480}})";

// A failure that the worker reports keeps both its kind and its exact message. One that the client
// itself raises is an Error with "desktop: " put in front.
TEST(DesktopErrorTest, WorkerFailuresKeepTheirKindAndClientFailuresSayDesktop) {
  EXPECT_EQ(desktop_error(
                desktop::client::WorkerError::worker({desktop::protocol::FailureKind::Fail, "no window"})),
            api::StepError::fail("no window"));
  EXPECT_EQ(desktop_error(
                desktop::client::WorkerError::worker({desktop::protocol::FailureKind::Error, "bad query"})),
            api::StepError::error("bad query"));
  EXPECT_EQ(desktop_error(desktop::client::WorkerError::client("the worker has stopped")),
            api::StepError::error("desktop: the worker has stopped"));
}

TEST(DesktopInterruptionsTest, TheListIsReplacedAndReadAsACopy) {
  DesktopRun run;
  // A run made with no client or control already answers an empty list.
  EXPECT_TRUE(desktop_interruptions(run).empty());
  desktop_set_interruptions(run, {{desktop::protocol::Interrupt::Paused, 5}});
  EXPECT_EQ(desktop_interruptions(run),
            (std::vector<desktop::protocol::Interruption>{{desktop::protocol::Interrupt::Paused, 5}}));
}

using DesktopNowTest = FakeDesktopRun;

// A refused state is still a well-formed answer: the same JSON shape is used in all five cases and
// only the usable word differs.
TEST_F(DesktopNowTest, OnlyAnActiveDesktopIsUsable) {
  struct Case {
    std::string_view usable;
    std::string error;  // empty: usable
  };
  const std::vector<Case> cases = {
      {"active", ""},
      {"locked", "desktop: the session is locked"},
      {"disconnected", "desktop: the session is disconnected (no client is connected; nothing renders)"},
      {"secure-desktop",
       "desktop: the session shows the secure desktop (a UAC prompt or the Ctrl+Alt+Del screen)"},
      {"paused", "desktop: tests are paused on this desktop (its Tavolin tray icon)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usable);
    // The state word is spliced between two raw strings whose line breaks belong to the script.
    // For "locked" the worker gets the line read, then the line ok {"usable":"locked","session":1,
    // and so on. The script answers one request, so each case starts a worker of its own.
    auto client = start(std::string(R"(read
ok {"usable":")") + std::string(c.usable) +
                        R"(","session":1,"user":"tester","screen":{"width":800,"height":600,"scale":100}}
)");
    const auto now = run_task(desktop_now(client));
    if (c.error.empty()) {
      ASSERT_TRUE(now.has_value());
      EXPECT_EQ(now.value().user, "tester");
    } else {
      ASSERT_FALSE(now.has_value());
      EXPECT_EQ(now.error(), api::StepError::error(c.error));
    }
    // One state request is sent whatever the answer, and the list has to start empty for each new
    // worker.
    EXPECT_EQ(sent(), std::vector<json::Value>{json_of(R"({"op":"state"})")});
  }
}

TEST_F(DesktopNowTest, AnAnswerOfAnotherShapeOrAStoppedWorkerIsAnError) {
  // The word is "active", but the user, session and screen are left out, so a usable state alone
  // does not make an answer valid.
  auto odd = run_task(desktop_now(start("read\nok {\"usable\":\"active\"}\n")));
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().kind(), api::StepError::Kind::Error);
  EXPECT_TRUE(odd.error().message().starts_with("desktop: unexpected answer: ")) << odd.error().message();

  // The script ends without reading the request, so the error comes from the client and carries
  // the "desktop: " prefix.
  auto stopped = run_task(desktop_now(start("exit 0\n")));
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), api::StepError::error("desktop: the worker has stopped"));
}

class DesktopPrepareRunTest : public FakeDesktopRun {
 protected:
  // Fills in a complete setup around a fake proxy binder. An empty host list is the case in which
  // the binder must not be called.
  DesktopRunSetup setup(std::shared_ptr<desktop::client::WorkerClient> client,
                        std::vector<std::string> hosts) {
    DesktopRunSetup made;
    made.client = std::move(client);
    made.app = "notepad";
    made.args = {"--new"};
    made.control = engine::run_control_new(1h);
    made.context = "test saving";
    made.allow_hosts = std::move(hosts);
    // The binder captures the fixture, so a setup must not be used after the test's end. No socket
    // is opened: the address is a fixed text that the tests look for in the prepared run.
    made.bind_guard_proxy =
        [this](std::shared_ptr<const std::vector<std::string>> bound) -> Result<page::GuardProxyHandle> {
      bound_hosts_ = *bound;
      // Counted before the failure is chosen, so a bind that fails counts as well.
      ++binds_;
      if (bind_fails_) return Error("address in use");
      return page::GuardProxyHandle{"127.0.0.1:1", std::make_shared<int>(0)};
    };
    return made;
  }

  std::vector<std::string> bound_hosts_;
  int binds_ = 0;
  // Read when the binder is called, not when the setup is made, so a test sets it before it runs
  // the preparation.
  bool bind_fails_ = false;
};

TEST_F(DesktopPrepareRunTest, ARunWithoutHostsStartsTheAppWithoutAProxy) {
  auto client = start(std::string("read\n") + std::string(kWindowAnswer) + "\n");
  auto control_setup = setup(client, {});
  // Copied out first, because the next line moves the setup away and the test still compares the
  // run's control with it.
  const auto control = control_setup.control;
  auto run = run_task(desktop_prepare_run(std::move(control_setup)));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(binds_, 0);
  EXPECT_FALSE(run.value()->proxy.has_value());
  EXPECT_EQ(run.value()->app, "notepad");
  EXPECT_EQ(run.value()->client, client);
  EXPECT_EQ(run.value()->control, control);
  EXPECT_TRUE(run.value()->hosts->empty());
  EXPECT_TRUE(desktop_interruptions(*run.value()).empty());
  // The whole request is compared: app, context and arguments come from the setup, and nothing
  // about hosts or a proxy is added.
  EXPECT_EQ(sent(), std::vector<json::Value>{json_of(
                        R"({"op":"start_app","app":"notepad","context":"test saving","args":["--new"]})")});
}

TEST_F(DesktopPrepareRunTest, HostsBindTheProxyBeforeTheAppStarts) {
  auto run =
      run_task(desktop_prepare_run(setup(start(std::string("read\n") + std::string(kWindowAnswer) + "\n"),
                                         {"Example.COM.", "*.test", "example.com"})));
  ASSERT_TRUE(run.has_value()) << run.error().message();
  EXPECT_EQ(binds_, 1);
  // Three hosts become two: "Example.COM." loses its capitals and its final dot and then equals
  // "example.com", which is kept once. The list is in order, with "*" before letters.
  EXPECT_EQ(bound_hosts_, (std::vector<std::string>{"*.test", "example.com"}));
  EXPECT_EQ(*run.value()->hosts, bound_hosts_);
  ASSERT_TRUE(run.value()->proxy.has_value());
  EXPECT_EQ(run.value()->proxy->local_address, "127.0.0.1:1");
}

TEST_F(DesktopPrepareRunTest, AProxyThatCannotBindNeverReachesTheWorker) {
  bind_fails_ = true;
  auto run = run_task(desktop_prepare_run(setup(start("read\nok null\n"), {"example.com"})));
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error(), api::StepError::error("guard proxy: address in use"));
  // The script had an answer ready, so an empty list shows that the preparation ended at the bind
  // and start_app was not sent.
  EXPECT_TRUE(sent().empty());
}

TEST_F(DesktopPrepareRunTest, AnAnswerThatIsNoWindowOrARefusalFailsThePreparation) {
  struct Case {
    std::string_view answer;
    api::StepError::Kind kind;
    std::string_view message_start;
  };
  // The first two answers are ok but hold no full window: null, and an object with only a title.
  // In the others the word after the first "fail" picks the kind and the rest is the message, so
  // "fail error the app crashed" gives an Error reading "the app crashed".
  const std::vector<Case> cases = {
      {"ok null", api::StepError::Kind::Error, "desktop: unexpected answer: "},
      {R"(ok {"title":"x"})", api::StepError::Kind::Error, "desktop: unexpected answer: "},
      {"fail fail no app named notepad", api::StepError::Kind::Fail, "no app named notepad"},
      {"fail error the app crashed", api::StepError::Kind::Error, "the app crashed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto run = run_task(desktop_prepare_run(setup(start("read\n" + std::string(c.answer) + "\n"), {})));
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind(), c.kind);
    EXPECT_TRUE(run.error().message().starts_with(c.message_start)) << run.error().message();
  }
}

// A request whose answer nobody reads.
asio::awaitable<void> send_unread(std::shared_ptr<desktop::client::WorkerClient> client,
                                  desktop::protocol::Op op) {
  // Both parameters are taken by value and so live in the coroutine's frame. The coroutine is
  // spawned detached and goes on after its caller has returned, when references would dangle.
  auto answer = co_await desktop::client::worker_request(std::move(client), std::move(op));
  (void)answer;
}

class DesktopBusyTest : public FakeDesktopRun {
 protected:
  // Sends `op` to a worker that never answers it and returns once the client counts it as pending
  // and the worker has read it.
  void leave_pending(const DesktopRun& run, desktop::protocol::Op op) {
    // Taken before the request is spawned. A fast worker could otherwise read it before the count,
    // and the wait for a higher count would not end.
    const std::size_t read_before = requests_read();
    asio::co_spawn(runtime_.executor(), send_unread(run.client, std::move(op)), asio::detached);
    auto client = run.client;
    // Both conditions are needed: the client can count a request as pending before the worker has
    // read its line.
    const bool pending = run_task(desktop::testing::eventually([this, client, read_before] {
      return desktop::client::worker_pending_op(*client).has_value() && requests_read() > read_before;
    }));
    ASSERT_TRUE(pending);
  }

  // How many request lines the worker has read whole, the handshake's included.
  std::size_t requests_read() const {
    std::ifstream file(worker_path_ + ".requests");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Counting line breaks leaves out a line that is only half written. A file that cannot be
    // opened reads as empty and gives 0.
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(DesktopBusyTest, BeforeTheDeadlineNothingIsRefused) {
  // The worker reads one request and then hangs, so that request stays pending until end_worker.
  auto run = run_on("read\nhang\n");
  leave_pending(*run, desktop::protocol::op::Windows{});
  EXPECT_TRUE(desktop_worker_busy(*run).has_value());
  desktop::client::end_worker(*run->client);
}

TEST_F(DesktopBusyTest, AfterTheDeadlineARequestSentBeforeItRefuses) {
  auto run = run_on("read\nhang\n");
  leave_pending(*run, desktop::protocol::op::Find{});
  // The order matters: find was sent first, so it now lies before the deadline and counts as
  // overdue.
  run->control->reset(0ns);  // the deadline passes while find is pending
  const auto busy = desktop_worker_busy(*run);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind(), api::StepError::Kind::Error);
  // Whole seconds: the find has waited a moment, however slow the machine.
  EXPECT_THAT(busy.error().message(),
              MatchesRegex(R"(desktop: the worker still works on find \(for [0-9]+s\))"));
  // A step's request is refused before anything is sent.
  const auto windows = run_task(desktop_request(*run, desktop::protocol::op::Windows{}));
  ASSERT_FALSE(windows.has_value());
  EXPECT_EQ(windows.error(), busy.error());
  // The single request is the find. Had the windows request gone out, there would be two.
  EXPECT_EQ(sent().size(), 1u);
  desktop::client::end_worker(*run->client);
}

// Each half changes one thing against the refusing case: the first keeps the order but sends a
// frame, the second keeps find but resets the control before sending it.
TEST_F(DesktopBusyTest, APendingFrameOrARequestSentAfterTheDeadlineDoesNotRefuse) {
  auto frame_run = run_on("read\nhang\n");
  leave_pending(*frame_run, desktop::protocol::op::Frame{});
  frame_run->control->reset(0ns);
  EXPECT_TRUE(desktop_worker_busy(*frame_run).has_value());
  desktop::client::end_worker(*frame_run->client);

  auto late_run = run_on("read\nhang\n");
  late_run->control->reset(0ns);
  leave_pending(*late_run, desktop::protocol::op::Find{});
  EXPECT_TRUE(desktop_worker_busy(*late_run).has_value());
  desktop::client::end_worker(*late_run->client);
}

}  // namespace
}  // namespace tav::runner::surface
