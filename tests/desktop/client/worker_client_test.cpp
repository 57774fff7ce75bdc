#include "desktop/client/worker_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "desktop/client/internal/worker_core.h"
#include "desktop/client/worker_test_support.h"
#include "platform/session_spawner.h"
#include "testing/eventually.h"
#include "testing/memory_log_sink.h"
#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::desktop::client {
namespace {

namespace asio = boost::asio;
using tav::testing::FailsWith;
using tav::testing::HasValue;
using tav::testing::MemorySink;
using testing::children_of_this_process;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::eventually;
using testing::fake_worker;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Client = std::shared_ptr<WorkerClient>;

constexpr auto kShortHandshake = std::chrono::milliseconds(400);
constexpr auto kRoomToAnswer = std::chrono::milliseconds(10'000);
// Far below the real limits, far above what a fake worker needs to answer, however busy the machine:
// the cases that wait for a limit to pass give their own.
constexpr WorkerLimits kTestLimits{.handshake = 30s, .request = 30s};

class WorkerClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every case ends its worker: whatever way the case went, nothing of it runs on.
    EXPECT_THAT(children_of_this_process(), IsEmpty());
    if (sink_) log::uninstall_output_for_test();
  }

  std::shared_ptr<MemorySink> capture_log() {
    sink_ = std::make_shared<MemorySink>();
    auto filter = log::Filter::parse("tav_desktop::client=warn,desktop_worker=info");
    EXPECT_TRUE(filter.has_value());
    log::install_output(filter ? std::move(filter).value() : log::Filter(), sink_, log::Colour::None);
    return sink_;
  }

  // The script's worker, started and greeted.
  WorkerResult<Client> start(std::string_view script, WorkerLimits limits = kTestLimits,
                             bool paired = false) {
    auto started = runtime_.run(start_worker(fake_worker(temp_, script), paired, limits));
    if (!started) return WorkerError::client(started.error().text());
    return std::move(started).value();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto result = runtime_.run(std::move(task));
    EXPECT_TRUE(result.has_value()) << result.error().text();
    return std::move(result).value();
  }

  tav::testing::TempDir temp_{"worker"};
  async::Runtime runtime_{2};
  std::shared_ptr<MemorySink> sink_;
};

constexpr std::string_view kGreets = "read\nhello 5\n";

TEST_F(WorkerClientTest, GreetsTheWorkerAndCarriesRequestsById) {
  auto client = start(std::string(kGreets) + "read\nargs\nread\necho\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_EQ(client.value()->hello().protocol, 5u);
  EXPECT_EQ(client.value()->hello().user, "tester");
  // The handshake was request 1.
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Apps{})),
              HasValue(json::Value::array({"desktop-worker"})));
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})),
              HasValue(json::Value(R"({"id":3,"op":"windows"})")));
  EXPECT_TRUE(worker_is_running(*client.value()));
  EXPECT_EQ(worker_desktop_state(*client.value()), std::nullopt);
}

TEST_F(WorkerClientTest, APairedWorkerIsToldSo) {
  auto client = start(std::string(kGreets) + "read\nargs\n", kTestLimits, /*paired=*/true);
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Apps{})),
              HasValue(json::Value::array({"desktop-worker", "--paired"})));
}

// Every way a start can go wrong ends within its bound, with its message, and leaves no process.
TEST_F(WorkerClientTest, AStartThatFailsEndsTheWorkerWithinItsBound) {
  struct Case {
    const char* name;
    std::string script;
    ::testing::Matcher<const std::string&> message;
    // Only the cases that wait for the handshake's limit use the short one: a worker that does
    // answer may take longer than that to start on a busy machine.
    std::chrono::milliseconds handshake = kRoomToAnswer;
  };
  const std::string huge = std::to_string(100u << 20);
  // Room to read 64 MiB on a heavily loaded machine before the handshake's limit would pass; the
  // case ends as soon as the line is too long, so the room costs nothing on a quiet one.
  constexpr std::chrono::milliseconds kRoomForHugeLines = 90s;
  const Case cases[] = {
      {"protocol 4", "read\nhello 4\n", "desktop worker: the worker speaks protocol 4, this binary 5"},
      {"silence", "read\nhang\n", "desktop worker: the worker did not answer", kShortHandshake},
      {"garbage", "read\nout this is no answer\nhang\n", "desktop worker: the worker did not answer",
       kShortHandshake},
      {"early exit", "read\nexit 1\n", "desktop worker: the worker has stopped"},
      {"exit before reading", "exit 0\n", "desktop worker: the worker has stopped"},
      {"its own failure", "read\nfail fail the desktop is locked\n", "the desktop is locked"},
      {"not a hello", "read\nok null\n", StartsWith("desktop worker: unexpected answer: invalid type: null")},
      // The worker's first line is the handshake alone, as request 1.
      {"the first line echoed", "read\necho\n", HasSubstr(R"(string "{\"id\":1,\"op\":\"hello\"}")")},
      {"huge answer", "read\nhuge " + huge + "\nhang\n",
       "desktop worker: the worker wrote a line longer than 64 MiB on its standard output and was ended",
       kRoomForHugeLines},
      {"huge status line", "read\nhuge_err " + huge + "\nhang\n",
       "desktop worker: the worker wrote a line longer than 64 MiB on its standard error and was ended",
       kRoomForHugeLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto began = std::chrono::steady_clock::now();
    // The request limit is far beyond the handshake's, so that only the handshake's limit can end a
    // start well before it; the margin is one only a hang exceeds, not one a busy machine exceeds.
    auto client = start(c.script, {.handshake = c.handshake, .request = 120s});
    EXPECT_THAT(client, FailsWith(c.message));
    EXPECT_LT(std::chrono::steady_clock::now() - began, c.handshake + 30s);
    EXPECT_THAT(children_of_this_process(), IsEmpty());
  }
}

TEST_F(WorkerClientTest, AMissingProgramNamesItself) {
  auto client = runtime_.run(start_worker((temp_.path() / "missing").string(), false, kTestLimits));
  ASSERT_TRUE(client.has_value());
  EXPECT_THAT(client.value(), FailsWith("desktop worker: starting " + (temp_.path() / "missing").string() +
                                        ": No such file or directory"));
}

// The message of a request ended at its limit. The whole seconds it names are those the request
// waited, which a loaded machine stretches past the limit.
auto ended_unanswered(const std::string& op) {
  return FailsWith(
      ::testing::AllOf(::testing::StartsWith("desktop worker: the worker did not answer " + op + " for "),
                       ::testing::EndsWith("s and was ended")));
}

TEST_F(WorkerClientTest, ARequestPastItsLimitEndsTheWorkerAndNamesTheOldestRequest) {
  auto client = start(std::string(kGreets) + "hang\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  auto both =
      [](Client client) -> asio::awaitable<std::pair<WorkerResult<json::Value>, WorkerResult<json::Value>>> {
    // The older request waits without a limit of its own that would pass first.
    auto older = worker_request_timed(client, protocol::op::Windows{}, 60s);
    auto newer = [](Client client) -> asio::awaitable<WorkerResult<json::Value>> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
      co_await timer.async_wait(asio::use_awaitable);
      co_return co_await worker_request_timed(client, protocol::op::Close{}, 300ms);
    }(client);
    auto [first, second] = co_await async::together(std::move(older), std::move(newer));
    co_return std::pair{std::move(first), std::move(second)};
  };
  auto [older, newer] = run(both(client.value()));
  EXPECT_THAT(newer, ended_unanswered("windows"));
  EXPECT_THAT(older, FailsWith("the desktop worker was ended"));
  EXPECT_FALSE(worker_is_running(*client.value()));
  EXPECT_EQ(worker_pending_op(*client.value()), std::nullopt);
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})),
              FailsWith("desktop worker: the worker has stopped"));
}

// The state request is bounded by its caller's limit, not the client's longer one.
TEST_F(WorkerClientTest, TheStateRequestEndsTheWorkerAtItsOwnLimit) {
  auto client = start(std::string(kGreets) + "hang\n", {.handshake = 30s, .request = 120s});
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_THAT(run(worker_desktop_now(client.value(), 300ms)), ended_unanswered("state"));
  EXPECT_FALSE(worker_is_running(*client.value()));
}

// Before, a request without a limit of its own waited for as long as the worker stayed silent.
TEST_F(WorkerClientTest, EveryRequestHasABound) {
  auto client = start(std::string(kGreets) + "hang\n", {.handshake = 30s, .request = 300ms});
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Frame{})), ended_unanswered("frame"));
  // A bound that only a request left waiting without its limit would exceed.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_FALSE(worker_is_running(*client.value()));
}

// Before, such a request went out as a bare line that the worker never answered.
TEST_F(WorkerClientTest, ARequestThatCannotBeWrittenFailsAtOnce) {
  // The worker echoes exactly one more line: had a bare line gone out, the next request would wait.
  auto client = start(std::string(kGreets) + "read\necho\nhang\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::ClickAt{.x = nan, .y = 1, .count = 1})),
              FailsWith("desktop worker: cannot send click_at: x is NaN, not a finite number"));
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})),
              HasValue(json::Value(R"({"id":3,"op":"windows"})")));
}

// Before, the answer to a line the worker could not read was dropped without a trace.
TEST_F(WorkerClientTest, AnAnswerUnderIdZeroIsLoggedWithItsText) {
  const auto log = capture_log();
  auto client = start(std::string(kGreets) +
                      "read\nout {\"id\":0,\"err\":{\"kind\":\"error\",\"message\":\"unreadable request: "
                      "expected value at line 1 column 1\"}}\necho\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(run(worker_request(client.value(), protocol::op::Windows{})).has_value());
  EXPECT_THAT(log->lines(),
              Contains(HasSubstr("desktop worker: the worker could not read a request: \"unreadable "
                                 "request: expected value at line 1 column 1\"")));
}

TEST_F(WorkerClientTest, AnUnreadableAnswerIsLoggedAndSkipped) {
  const auto log = capture_log();
  auto client = start(std::string(kGreets) + "read\nout \nout [\nok 7\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})), HasValue(json::Value(7)));
  std::vector<std::string> warnings;
  for (const std::string& line : log->lines()) {
    if (line.find("unreadable answer") != std::string::npos) warnings.push_back(line);
  }
  EXPECT_EQ(warnings.size(), 2u);
}

// Before, the reader's error text was logged whole: an answer with a 60 MiB unreadable value made a
// log line of 60 MiB, and its line breaks and escapes reached the log as they were.
TEST_F(WorkerClientTest, AnUnreadableAnswerIsLoggedQuotedAndCut) {
  const auto log = capture_log();
  const std::string value = "\\n\\u001b[31m" + std::string(200000, 'v');
  auto client = start(std::string(kGreets) + "read\nout {\"id\":\"" + value + "\"}\nok 7\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})), HasValue(json::Value(7)));
  std::vector<std::string> warnings;
  for (const std::string& line : log->lines()) {
    if (line.find("unreadable answer") != std::string::npos) warnings.push_back(line);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_LT(warnings[0].size(), internal::kMaxLoggedWorkerText + 200);
  EXPECT_THAT(warnings[0], HasSubstr("bytes in all)"));
  // Only the log line's own end is a line break.
  EXPECT_EQ(warnings[0].find_first_of("\n\x1b"), warnings[0].find_last_not_of('\n') + 1);
}

// Before, the first line of standard error that was not UTF-8 ended the status-line reader, and
// every later status line was lost.
TEST_F(WorkerClientTest, AStatusLineAfterBytesThatAreNotUtf8StillCounts) {
  const auto log = capture_log();
  auto client =
      start("err caf\xe9 \xff\nerr tavolin-agent: desktop locked\n" + std::string(kGreets) + "hang\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(tav::testing::eventually(
      [&] { return worker_desktop_state(*client.value()) == protocol::Usable::Locked; }));
  EXPECT_THAT(log->lines(), Contains(HasSubstr("caf\uFFFD \uFFFD")));
  end_worker(*client.value());
}

TEST_F(WorkerClientTest, AnswersWithoutAValueAndWithBothHalves) {
  auto client = start(std::string(kGreets) +
                      "read\nout {\"id\":2}\nread\nout {\"id\":3,\"ok\":1,\"err\":{\"kind\":"
                      "\"fail\",\"message\":\"gone\"}}\nread\nok {\"x\":1}\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(run(worker_set_profiles(client.value(), {})).has_value());
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})), FailsWith("gone"));
  EXPECT_THAT(run(worker_desktop_now(client.value(), 60s)),
              FailsWith(StartsWith("desktop worker: unexpected answer: ")));
}

TEST_F(WorkerClientTest, EndingTheWorkerFailsWaitingRequestsAndRefusesNewOnes) {
  auto client = start(std::string(kGreets) + "hang\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  auto ended_while_waiting = [](Client client) -> asio::awaitable<WorkerResult<json::Value>> {
    auto end_soon = [](Client client) -> asio::awaitable<void> {
      co_await eventually([&] { return worker_pending_op(*client).has_value(); });
      end_worker(*client);
    }(client);
    auto request = worker_request(client, protocol::op::Windows{});
    auto both = co_await async::together(std::move(request), std::move(end_soon));
    co_return std::move(std::get<0>(both));
  };
  EXPECT_THAT(run(ended_while_waiting(client.value())), FailsWith("the desktop worker was ended"));
  end_worker(*client.value());
  EXPECT_FALSE(worker_is_running(*client.value()));
  EXPECT_EQ(worker_pending_op(*client.value()), std::nullopt);
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})),
              FailsWith("desktop worker: the worker has stopped"));
}

TEST_F(WorkerClientTest, AWorkerThatExitsByItselfStopsTheClient) {
  auto client = start(std::string(kGreets) + "exit 0\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(run(eventually([&] { return !worker_is_running(*client.value()); })));
  EXPECT_THAT(run(worker_request(client.value(), protocol::op::Windows{})),
              FailsWith("desktop worker: the worker has stopped"));
}

TEST_F(WorkerClientTest, StatusLinesFromBeforeTheHandshakeAreKept) {
  const auto log = capture_log();
  auto client = start("err tavolin-agent: desktop secure-desktop\nerr starting up\n" + std::string(kGreets) +
                      "err tavolin-agent: stop sharing this desktop\nhang\n");
  ASSERT_TRUE(client.has_value()) << client.error().text();
  EXPECT_TRUE(run(eventually([&] { return worker_stop_sharing_requested(*client.value()); })));
  EXPECT_EQ(worker_desktop_state(*client.value()), protocol::Usable::SecureDesktop);
  EXPECT_THAT(log->lines(), Contains(HasSubstr("starting up")));
}

TEST_F(WorkerClientTest, AWorkerInAnotherSessionRunsOnItsDesktopAndHandsTheSessionToTheConsole) {
  platform::LinuxSessionSpawner spawner;
  const std::string program = fake_worker(
      temp_, std::string(kGreets) +
                 "err tavolin-agent: stop sharing this desktop\nerr tavolin-agent: detach safely to "
                 "console\nerr tavolin-agent: detach safely to console\nread\nargs\n");
  auto detached = std::make_shared<std::atomic<int>>(0);
  auto started = runtime_.run(start_worker_as_user(
      spawner, program, 7, [detached] { ++*detached; }, kTestLimits));
  ASSERT_TRUE(started.has_value());
  ASSERT_TRUE(started.value().has_value()) << started.value().error().text();
  const Client client = started.value().value();
  EXPECT_EQ(spawner.last_desktop(), "winsta0\\default");
  EXPECT_EQ(spawner.last_token_session(), 7u);
  EXPECT_THAT(run(worker_request(client, protocol::op::Apps{})),
              HasValue(json::Value::array({"desktop-worker"})));
  EXPECT_TRUE(run(eventually([&] { return detached->load() == 2; })));
  EXPECT_FALSE(worker_stop_sharing_requested(*client));
}

TEST_F(WorkerClientTest, AFailedStartInAnotherSessionSaysWhichStepFailed) {
  struct Case {
    const char* name;
    platform::LinuxSessionSpawner::Failures failures;
    const char* message;
  };
  const Case cases[] = {
      {"no token",
       {.token = "no user is logged on"},
       "desktop worker: starting the worker in session 3: no user is logged on"},
      {"no process",
       {.spawn = "access is denied"},
       "desktop worker: starting the worker in session 3: access is denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::LinuxSessionSpawner spawner(c.failures);
    auto started =
        runtime_.run(start_worker_as_user(spawner, fake_worker(temp_, kGreets), 3, nullptr, kTestLimits));
    ASSERT_TRUE(started.has_value());
    EXPECT_THAT(started.value(), FailsWith(c.message));
    EXPECT_EQ(spawner.last_desktop(), std::nullopt);
  }
}

}  // namespace
}  // namespace tav::desktop::client
