#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "agent/cases/case_dispatch.h"
#include "agent/cases/case_run.h"
#include "agent/cases/case_upload.h"
#include "base/async/task_set.h"
#include "cases_fixture.h"
#include "runner/http/http_transport.h"

namespace tav::agent::cases {
namespace {

using cases_testing::at;
using cases_testing::browser_test;
using cases_testing::case_result;
using cases_testing::CasesTest;
using cases_testing::desktop_test;
using cases_testing::dispatched_case;
using cases_testing::dispatched_case_json;
using cases_testing::poll_answer_json;
using cases_testing::spool_result;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tav::testing::eventually;
using ::testing::ElementsAre;
using testing::FakeFault;
using testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kEmptyPoll = R"({"cases":[],"cancel":[]})";

// Runs `task` on `executor` (the agent strand) in a task set of its own for as long as the object
// lives.
class Running {
 public:
  Running(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task)
      : tasks_(executor) {
    tasks_.spawn("under test", std::move(task));
  }

 private:
  async::TaskSet tasks_;
};

TEST(PollFailureDelay, DoublesUpToTenSecondsWhileHoldingAndSixtyWhenIdle) {
  const time::ManualClock clock(at("2026-01-01T00:00:00.250Z"));
  const client::ClientError transport{client::TransportError{"connection refused"}};
  std::vector<std::int64_t> holding;
  std::vector<std::int64_t> idle;
  for (std::uint32_t failures = 1; failures <= 7; ++failures) {
    holding.push_back(poll_failure_delay(transport, failures, true, clock).count());
    idle.push_back(poll_failure_delay(transport, failures, false, clock).count());
  }
  EXPECT_THAT(holding, ElementsAre(2250, 4250, 8250, 10000, 10000, 10000, 10000));
  EXPECT_THAT(idle, ElementsAre(2250, 4250, 8250, 16250, 32250, 60000, 60000));
  const client::ClientError later{client::StatusError{503, "busy", 120}};
  EXPECT_EQ(poll_failure_delay(later, 1, true, clock), seconds(10));
  EXPECT_EQ(poll_failure_delay(later, 1, false, clock), seconds(60));
}

class CapacityTest : public CasesTest {};

TEST_F(CapacityTest, OffersWhatTheRunnerCanTakeAndReservesIt) {
  server_.queue("cases/poll", FakeReply{200, kEmptyPoll});
  server_.on("cases/poll", FakeReply{.fault = FakeFault::Stall});
  {
    Running loop(agent_strand_, dispatch_cases(cases(2)));
    // The first answer brings nothing: the next poll follows once the floor has passed.
    ASSERT_TRUE(eventually([&] {
      clock_->advance(kCasePollFloor);
      return server_.count("cases/poll") >= 2;
    }));
  }
  EXPECT_EQ(server_.requests("cases/poll").at(0).body,
            R"({"capacity":{"browser":2,"desktop":false},"held":[]})");
  // The first answer came back: its capacity was given back and offered again.
  EXPECT_EQ(server_.requests("cases/poll").at(1).body,
            R"({"capacity":{"browser":2,"desktop":false},"held":[]})");

  struct Case {
    std::uint32_t concurrency;
    bool browser;
    bool desktop;
    wire::CaseCapacity expected;
  };
  const std::vector<Case> table = {
      {2, true, false, {2, false}},
      {20, true, false, {15, false}},  // the spool keeps room for 15 results in flight
      {2, true, true, {2, true}},
      {20, true, true, {15, false}},  // no room left for a desktop result
      {0, true, true, {0, true}},
      {2, false, false, {0, false}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(::testing::Message() << row.concurrency << " " << row.browser << " " << row.desktop);
    engines_->browser_error = row.browser ? std::nullopt : std::optional<std::string>("no browser");
    engines_->set_desktop(wire::DesktopStatus{.enabled = row.desktop, .available = row.desktop});
    auto state = cases(row.concurrency);
    {
      CapacityReservation offer = offer_capacity(state);
      EXPECT_EQ(offer.capacity(), row.expected);
      EXPECT_EQ(state->running.reserved_browser, row.expected.browser);
      // What is reserved is not offered twice.
      CapacityReservation second = offer_capacity(state);
      EXPECT_EQ(second.capacity().desktop, false);
    }
    EXPECT_EQ(state->running.reserved_browser, 0u);
    EXPECT_FALSE(state->running.reserved_desktop);
  }
}

// A poll that ends without an outcome (its task cancelled) gives back the capacity it offered.
TEST_F(CapacityTest, APollTaskThatEndsWithoutAnOutcomeReleasesItsCapacity) {
  server_.on("cases/poll", FakeReply{.fault = FakeFault::Stall});
  auto state = cases(2);
  {
    async::TaskSet polls(agent_strand_);
    auto poll = [](std::shared_ptr<CasesState> state) -> boost::asio::awaitable<void> {
      (void)co_await case_poll_task({}, offer_capacity(state), true, state);
    };
    polls.spawn("poll", poll(state));
    ASSERT_TRUE(server_.wait_for("cases/poll", 1));
    EXPECT_EQ(on_agent_read([&] { return state->running.reserved_browser; }), 2u);
  }
  EXPECT_TRUE(
      eventually([&] { return on_agent_read([&] { return state->running.reserved_browser; }) == 0; }));
}

// A poll whose answer could not be allocated ended without an outcome, and the next one went out
// at once: a server that always answered so was polled as fast as it answered. The next poll waits
// for the back-off, as after any failed poll.
TEST_F(CapacityTest, APollThatEndsWithoutAnOutcomeIsFollowedAfterTheBackOff) {
  runner::http::set_body_memory_for_test(1024);
  struct MemoryBack {
    ~MemoryBack() { runner::http::set_body_memory_for_test(0); }
  } memory_back;
  server_.queue("cases/poll",
                FakeReply{200, R"({"cases":[],"cancel":[],"padding":")" + std::string(8192, 'x') + R"("})"});
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  const auto started = clock_->monotonic_now();
  Running loop(agent_strand_, dispatch_cases(cases(2)));
  ASSERT_TRUE(eventually([&] {
    clock_->advance(milliseconds(100));
    return server_.count("cases/poll") >= 2;
  }));
  // Two seconds and the wall clock's millisecond: never before two seconds.
  EXPECT_GE(clock_->monotonic_now() - started, seconds(2));
  EXPECT_THAT(logged(), HasSubstr("task ended with an exception task=cases poll error=std::bad_alloc"));
}

// The back-off after a poll that ended without an outcome repeated the cap of `poll_failure_delay`
// without capping its sub-second part, and every such poll logged an ERROR line. One helper gives
// both waits, and the log names the first failure of each kind.
TEST_F(CapacityTest, PollsWithoutAnOutcomeBackOffWithinTheCapAndAreLoggedOnce) {
  const time::ManualClock clock(at("2026-01-01T00:00:00.250Z"));
  EXPECT_EQ(poll_failure_delay(std::nullopt, 1, false, clock), milliseconds(2250));
  EXPECT_EQ(poll_failure_delay(std::nullopt, 7, true, clock), seconds(10));
  EXPECT_EQ(poll_failure_delay(std::nullopt, 7, false, clock), seconds(60));

  runner::http::set_body_memory_for_test(1024);
  struct MemoryBack {
    ~MemoryBack() { runner::http::set_body_memory_for_test(0); }
  } memory_back;
  for (int index = 0; index < 3; ++index) {
    server_.queue("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[],"padding":")" +
                                                   std::string(8192, 'x') + R"("})"});
  }
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  Running loop(agent_strand_, dispatch_cases(cases(2)));
  ASSERT_TRUE(eventually([&] {
    clock_->advance(seconds(1));
    return server_.count("cases/poll") >= 4;
  }));
  const std::string text = logged();
  std::size_t lines = 0;
  for (auto found = text.find("cases poll: the poll ended without an answer"); found != std::string::npos;
       found = text.find("cases poll: the poll ended without an answer", found + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << text;
}

// A poll failure was logged only when it was the first of a run of failures, or every 20th, so a
// time-out of two minutes and an answer of the wrong shape after a refusal left no line. The first
// failure of each kind is logged.
TEST_F(CapacityTest, ThePollLogsTheFirstFailureOfEachKind) {
  server_.queue("cases/poll", FakeReply{503, "busy"});
  server_.queue("cases/poll", FakeReply{503, "busy"});
  server_.queue("cases/poll", FakeReply{.fault = FakeFault::Stall});
  server_.queue("cases/poll", FakeReply{200, "not json"});
  server_.queue("cases/poll", FakeReply{200, "not json"});
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  // The requests' time-out runs on the test's clock too.
  Running loop(agent_strand_,
               dispatch_cases(cases::new_cases_state(
                   client::build_agent_client(server_.url(), client::TlsFiles{}, clock_).value(), "tvr_token",
                   engines_, 2, spool::open_spool(state_dir_.path()), clock_)));
  ASSERT_TRUE(eventually([&] {
    clock_->advance(seconds(1));
    return server_.count("cases/poll") >= 6;
  }));
  const std::string text = logged();
  const auto lines_of = [&](const std::string& line) {
    std::size_t count = 0;
    for (auto found = text.find(line); found != std::string::npos; found = text.find(line, found + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(lines_of(R"(cases poll: HTTP 503: "busy")"), 1u) << text;
  EXPECT_EQ(lines_of("cases poll: request to " + server_.url()), 1u) << text;
  EXPECT_THAT(text, HasSubstr("/cases/poll timed out"));
  EXPECT_EQ(lines_of("cases poll: decoding the answer body failed"), 1u) << text;
}

TEST_F(CapacityTest, TheHeldListMergesClaimedAndSpooledCasesOnceEach) {
  auto state = cases(2, spool::Spool::in_memory());
  const Uuid first = Uuid::parse_any_form("00000000-0000-7000-8000-000000000001").value();
  const Uuid second = Uuid::parse_any_form("00000000-0000-7000-8000-000000000002").value();
  state->running.claimed[second] =
      RunningCase{"waiting", std::make_shared<runner::run::CancelToken>(), 3, false, false};
  state->running.claimed[first] =
      RunningCase{std::nullopt, std::make_shared<runner::run::CancelToken>(), 1, false, false};
  spool_result(*state, case_result({}, first, 1));
  spool_result(*state, case_result({}, second, 2));
  EXPECT_THAT(held_cases(*state), ElementsAre(wire::HeldCase{first, 1, true, std::nullopt},
                                              wire::HeldCase{second, 3, false, "waiting"}));
  EXPECT_EQ(case_load(*state).busy, 2u);
}

// A test server that holds each poll open until it has a case to give, and answers a held poll
// with nothing as soon as a newer one comes: one poll per runner waits at a time.
class SupersedingPolls {
 public:
  explicit SupersedingPolls(std::vector<std::string> cases) : cases_(cases.begin(), cases.end()) {}

  FakeReply answer(const testing::FakeRequest& request) {
    std::unique_lock lock(mutex_);
    // A case's start report offers nothing and waits for nothing.
    if (request.body.find(R"("capacity":{"browser":0,"desktop":false})") != std::string::npos) {
      return FakeReply{200, kEmptyPoll};
    }
    const std::uint64_t mine = ++generation_;
    changed_.notify_all();
    while (!stopping_ && generation_ == mine) {
      if (!cases_.empty()) {
        const std::string next = cases_.front();
        cases_.pop_front();
        return FakeReply{200, poll_answer_json({next})};
      }
      changed_.wait(lock);
    }
    return FakeReply{200, kEmptyPoll};
  }
  void stop() {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> cases_;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
};

// An invalid case (its secret not delivered) and a passing one lowered the capacity for good:
// every later poll offered one browser slot of two, the other one kept by a poll that the server
// had set aside. Every way out of a claimed case gives its slot back to the next poll.
TEST_F(CapacityTest, EveryEndOfAClaimedCaseGivesItsSlotBack) {
  server_.serve_results();
  auto polls = std::make_shared<SupersedingPolls>(std::vector<std::string>{
      dispatched_case_json(browser_test(R"({"p":"missing"})"), "", "0190f1a2-0000-7000-8000-00000000000a"),
      dispatched_case_json(browser_test(), "", "0190f1a2-0000-7000-8000-00000000000b")});
  server_.on("cases/poll", [polls](const testing::FakeRequest& request) { return polls->answer(request); });
  auto state = cases(2);
  state->poll_floor = milliseconds(20);
  {
    Running loop(agent_strand_, run_cases(state));
    EXPECT_TRUE(eventually([&] {
      clock_->advance(state->poll_floor);
      if (server_.stored().size() < 2 || !on_agent_read([&] { return held_cases(*state); }).empty())
        return false;
      // The newest poll offers both slots again. A result that it lists as held was spooled and on
      // its way up when the poll went out: the runner holds nothing now (above).
      const auto sent = server_.requests("cases/poll");
      return sent.back().body.starts_with(R"({"capacity":{"browser":2,"desktop":false},)");
    })) << server_.requests("cases/poll").back().body;
  }
  polls->stop();
}

// A spool full at start: the polls list its results as held, in case id order and started, and
// offer nothing; once they are uploaded the capacity and a healthy check-in come back.
TEST_F(CapacityTest, AFullSpoolAtStartHoldsItsResultsAndTakesCasesOnceUploaded) {
  std::vector<std::string> case_ids;
  {
    spool::Spool writer = spool::open_spool(state_dir_.path());
    for (std::size_t index = 0; index < kMaxCasesHeld; ++index) {
      runner::api::RunResult result = case_result();
      case_ids.push_back(result.case_id->to_string());
      writer.put(std::move(result));
    }
  }
  std::sort(case_ids.begin(), case_ids.end());
  // The server takes no result before the first poll is out: otherwise the uploads may all be done
  // before it, and it finds nothing held.
  server_.on("results", FakeReply{503, ""});
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  auto state = cases(2);
  state->poll_floor = milliseconds(20);
  ASSERT_TRUE(spool_notes(*state));
  Running loop(agent_strand_, run_cases(state));
  ASSERT_TRUE(server_.wait_for("cases/poll", 1));
  server_.serve_results();
  const std::string first = server_.requests("cases/poll").at(0).body;
  EXPECT_TRUE(first.starts_with(R"({"capacity":{"browser":0,"desktop":false},"held":[)"))
      << first.substr(0, 80);
  std::size_t at = 0;
  for (const auto& id : case_ids) {
    const std::size_t found = first.find(R"({"case":")" + id + R"(","attempt":1,"started":true)");
    ASSERT_NE(found, std::string::npos) << id;
    EXPECT_GT(found, at);
    at = found;
  }
  // Two hundred uploads take the instrumented build half a minute on a quiet machine and minutes on
  // a loaded one: the bound is for a hang.
  EXPECT_TRUE(eventually(
      [&] {
        clock_->advance(state->poll_floor);
        return server_.stored().size() == kMaxCasesHeld &&
               server_.requests("cases/poll").back().body ==
                   R"({"capacity":{"browser":2,"desktop":false},"held":[]})";
      },
      std::chrono::minutes(4)));
  EXPECT_EQ(on_agent_read([&] { return spool_notes(*state); }), std::nullopt);
}

// A server that dispatched more cases than offered filled the spool past its cap (400 entries
// against 200): no more is claimed than the spool has room for.
TEST_F(CapacityTest, CasesDispatchedBeyondTheSpoolsRoomAreNotClaimed) {
  {
    spool::Spool writer = spool::open_spool(state_dir_.path());
    for (std::size_t index = 0; index + 1 < kMaxCasesHeld; ++index) writer.put(case_result());
  }
  auto state = cases(2);
  const wire::CasePoll answer =
      wire::read_case_poll(
          poll_answer_json({
              dispatched_case_json(browser_test(), "", "0190f1a2-0000-7000-8000-0000000000c1"),
              dispatched_case_json(browser_test(), "", "0190f1a2-0000-7000-8000-0000000000c2"),
              dispatched_case_json(browser_test(), "", "0190f1a2-0000-7000-8000-0000000000c3"),
          }))
          .value();
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  {
    async::TaskSet case_tasks(agent_strand_);
    on_agent_read([&] {
      apply_case_poll(state, answer, {}, case_tasks);
      return true;
    });
    EXPECT_TRUE(
        eventually([&] { return on_agent_read([&] { return state->spool_view.size; }) == kMaxCasesHeld; }));
    EXPECT_TRUE(eventually([&] { return case_tasks.size() == 0; }));
  }
  EXPECT_EQ(engines_->runs.load(), 1);
  EXPECT_EQ(state->spool.size(), kMaxCasesHeld);
  EXPECT_THAT(
      logged(),
      HasSubstr("cases not claimed: the spool has no room for their results count=2 "
                "cases=[0190f1a2-0000-7000-8000-0000000000c2, 0190f1a2-0000-7000-8000-0000000000c3]"));
}

// A server that answered every poll at once with nothing was polled again at once: 4,748 polls in
// 50 s. One that answered each at once with 2,000 cases the runner could not claim was polled five
// times a second (the floor held for empty answers only), with a WARN line per case. A poll that
// claims nothing is followed only after the floor, and the cases it could not claim make one line.
TEST_F(CapacityTest, APollThatClaimsNothingIsFollowedOnlyAfterTheFloor) {
  std::vector<std::string> unclaimable;
  for (int index = 0; index < 40; ++index) {
    unclaimable.push_back(dispatched_case_json(
        browser_test(), "", fmt::format("0190f1a2-0000-7000-8000-{:012x}", 0x100 + index)));
  }
  struct Case {
    const char* what;
    std::string answer;
    // No browser slot at all: no browser case can be claimed.
    std::uint32_t concurrency;
  };
  const Case table[] = {
      {"answered with nothing", kEmptyPoll, 2},
      {"answered with cases the runner cannot claim", poll_answer_json(unclaimable), 0},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    log_.clear();
    auto seen = std::make_shared<std::pair<std::mutex, std::vector<time::MonotonicInstant>>>();
    server_.on("cases/poll", [seen, clock = clock_, answer = c.answer](const testing::FakeRequest&) {
      std::lock_guard guard(seen->first);
      seen->second.push_back(clock->monotonic_now());
      return FakeReply{200, answer};
    });
    auto state = cases(c.concurrency);
    state->poll_floor = seconds(1);
    {
      Running loop(agent_strand_, dispatch_cases(state));
      // Time passes on the loop's clock in steps of a tenth of the floor, and only while no poll is
      // between its sending (the loop logs it as it reads the time) and the server's note of it: a
      // poll noted steps after it was sent would seem to follow the one before too soon.
      const auto polls_sent = [&] {
        const std::string text = logged();
        std::size_t count = 0;
        for (auto at = text.find("cases poll primary="); at != std::string::npos;
             at = text.find("cases poll primary=", at + 1)) {
          ++count;
        }
        return count;
      };
      ASSERT_TRUE(eventually([&] {
        std::size_t noted = 0;
        {
          std::lock_guard guard(seen->first);
          noted = seen->second.size();
        }
        if (noted >= 3) return true;
        if (polls_sent() == noted) clock_->advance(milliseconds(100));
        return false;
      }));
    }
    std::lock_guard guard(seen->first);
    ASSERT_GE(seen->second.size(), 3u);
    for (std::size_t index = 1; index < 3; ++index) {
      // Less one step of the clock: a poll sent just as the clock moves on is noted a step late.
      EXPECT_GE(seen->second[index] - seen->second[index - 1], seconds(1) - milliseconds(100));
    }
    const std::string text = logged();
    EXPECT_THAT(text, Not(HasSubstr("case not claimed")));
    if (c.concurrency > 0) continue;
    std::size_t lines = 0;
    for (auto at = text.find("cases not claimed: "); at != std::string::npos;
         at = text.find("cases not claimed: ", at + 1)) {
      ++lines;
    }
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, seen->second.size());
    EXPECT_THAT(
        text, HasSubstr("cases not claimed: no browser slot is free count=40 "
                        "cases=[0190f1a2-0000-7000-8000-000000000100, 0190f1a2-0000-7000-8000-000000000101, "
                        "0190f1a2-0000-7000-8000-000000000102, 0190f1a2-0000-7000-8000-000000000103, "
                        "0190f1a2-0000-7000-8000-000000000104, …]"));
  }
}

class CaseRunTest : public CasesTest {
 protected:
  // Claims `dispatched` as a poll answer would, runs it to its end and gives the spooled result.
  std::optional<runner::api::RunResult> run(const std::shared_ptr<CasesState>& state,
                                            const wire::DispatchedCase& dispatched) {
    auto token = std::make_shared<runner::run::CancelToken>();
    state->running.claimed[dispatched.case_id] =
        RunningCase{std::nullopt, token, dispatched.attempt, dispatched.test.desktop.has_value(), false};
    auto ran = on_agent(run_case(dispatched, state, token));
    EXPECT_TRUE(ran);
    // The case side is at rest: its spool may be read here.
    for (const Uuid& id : state->spool.run_ids()) {
      if (state->spool.find(id)->case_id == dispatched.case_id) return state->spool.load(id);
    }
    return std::nullopt;
  }
};

TEST_F(CaseRunTest, ASecretThatWasNotDeliveredMakesAnInvalidCaseWithoutAStartReport) {
  auto state = cases();
  const wire::DispatchedCase dispatched = dispatched_case(browser_test(R"({"password":"shop-login@v3"})"));
  auto result = run(state, dispatched);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, runner::api::RunOutcome::Error);
  EXPECT_EQ(
      result->message,
      "invalid case: secret shop-login was not delivered to this runner (its grant must select this host)");
  EXPECT_EQ(result->case_id, dispatched.case_id);
  EXPECT_EQ(result->attempt, 1u);
  EXPECT_EQ(result->revision, 7);
  EXPECT_EQ(result->script_hash, "h-1");
  EXPECT_EQ(result->environment, "staging");
  EXPECT_NE(result->run_id, dispatched.run);
  EXPECT_EQ(server_.count("cases/poll"), 0u);
  EXPECT_TRUE(state->running.claimed.empty());
  EXPECT_THAT(logged(), HasSubstr("case finished case=" + dispatched.case_id.to_string() + " attempt=1"));
}

TEST_F(CaseRunTest, SecretsAreTakenByTheirLookupNameOrWithheldWithTheServersReason) {
  wire::DispatchedCase dispatched = dispatched_case(
      browser_test(R"({"a":"shop-login@v3","b":"key@v1@v2","c":"absent"})"),
      R"(,"secrets":{"shop-login":"s3cret","key@v1":"k"},"secrets_withheld":"the runner is shared")");
  auto input = case_run_test(dispatched);
  ASSERT_TRUE(input) << input.error().text();
  EXPECT_EQ(input.value().secrets, (std::map<std::string, std::string>{{"a", "s3cret"}, {"b", "k"}}));
  EXPECT_EQ(input.value().withheld_secrets,
            (std::map<std::string, std::optional<std::string>>{{"c", "the runner is shared"}}));
  EXPECT_EQ(input.value().limits.timeout, seconds(30));
  EXPECT_EQ(input.value().limits.max_evidence, 1048576u);
  EXPECT_EQ(input.value().limits.max_pages, 8u);
}

TEST_F(CaseRunTest, ABrowserCaseReportsItsStartRunsAndIsSpooled) {
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  auto state = cases();
  const wire::DispatchedCase dispatched = dispatched_case(browser_test());
  auto result = run(state, dispatched);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, runner::api::RunOutcome::Passed);
  EXPECT_EQ(result->case_id, dispatched.case_id);
  EXPECT_EQ(result->evidence.at(0).bytes, "trace bytes");
  EXPECT_EQ(server_.requests("cases/poll").at(0).body,
            R"({"capacity":{"browser":0,"desktop":false},"held":[{"case":")" +
                dispatched.case_id.to_string() + R"(","attempt":1,"started":true}]})");
  EXPECT_TRUE(state->running.claimed.empty());
}

// A case run whose work threw made no result: nothing was spooled or posted, and its claim went
// without a word. It ends as an error result that says what was thrown, spooled as any other.
TEST_F(CaseRunTest, ARunWhoseWorkThrowsIsSpooledAsAnErrorThatSaysWhatWasThrown) {
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  engines_->run = [](runner::run::RunEngine, const runner::run::RunInput&,
                     const runner::run::RunOptions&) -> boost::asio::awaitable<runner::api::RunResult> {
    throw std::runtime_error("the step broke");
    co_return runner::api::RunResult{};
  };
  auto state = cases();
  const wire::DispatchedCase dispatched = dispatched_case(browser_test());
  auto result = run(state, dispatched);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result, runner::api::RunOutcome::Error);
  EXPECT_EQ(result->message, "the run ended with an exception: the step broke");
  EXPECT_EQ(result->case_id, dispatched.case_id);
  EXPECT_EQ(result->attempt, 1u);
  EXPECT_TRUE(state->running.claimed.empty());
  EXPECT_THAT(logged(), HasSubstr("case finished case=" + dispatched.case_id.to_string() + " attempt=1"));
}

TEST_F(CaseRunTest, ACancelInTheStartReportsAnswerStopsTheCaseBeforeItStarts) {
  const wire::DispatchedCase dispatched = dispatched_case(browser_test());
  server_.on("cases/poll",
             FakeReply{200, R"({"cases":[],"cancel":[")" + dispatched.case_id.to_string() + R"("]})"});
  auto state = cases();
  auto result = run(state, dispatched);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "cancelled before it started");
  EXPECT_EQ(engines_->runs.load(), 0);
}

// A case run dropped with the case side (the service stopping) gives up its claim on the way out:
// no result is spooled, and the case is no longer reported as held.
TEST_F(CaseRunTest, ACaseRunDroppedWhileReportingItsStartGivesUpItsClaim) {
  server_.on("cases/poll", FakeReply{.fault = FakeFault::Stall});
  auto state = cases();
  const wire::DispatchedCase dispatched = dispatched_case(browser_test());
  auto token = std::make_shared<runner::run::CancelToken>();
  state->running.claimed[dispatched.case_id] = RunningCase{std::nullopt, token, 1, false, false};
  {
    Running run(agent_strand_, run_case(dispatched, state, token));
    ASSERT_TRUE(server_.wait_for("cases/poll", 1));
    EXPECT_EQ(on_agent_read([&] { return held_cases(*state); }).size(), 1u);
  }
  EXPECT_TRUE(eventually([&] { return on_agent_read([&] { return held_cases(*state); }).empty(); }));
  EXPECT_EQ(on_agent_read([&] { return state->spool_view.size; }), 0u);
}

// A stop during two case runs took 0.21 s and spooled nothing, as designed, but no line named the
// two runs. Each run that the case side lets go of is named with its attempt and how long it ran.
TEST_F(CaseRunTest, EachRunThatAStopAbandonsIsNamedWithItsAttemptAndHowLongItRan) {
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  engines_->runs_hold = true;
  auto state = cases();
  const std::vector<wire::DispatchedCase> dispatched = {
      dispatched_case(browser_test(), "", "0190f1a2-0000-7000-8000-000000000031", 1),
      dispatched_case(browser_test(), "", "0190f1a2-0000-7000-8000-000000000032", 3)};
  {
    async::TaskSet runs(agent_strand_);
    for (const auto& one : dispatched) {
      auto token = std::make_shared<runner::run::CancelToken>();
      state->running.claimed[one.case_id] = RunningCase{std::nullopt, token, one.attempt, false, false};
      runs.spawn("case", run_case(one, state, token));
    }
    ASSERT_TRUE(eventually([&] { return engines_->runs.load() == 2; }));
    clock_->advance(seconds(67));
  }
  for (const auto& one : dispatched) {
    SCOPED_TRACE(one.attempt);
    EXPECT_TRUE(eventually([&] {
      return logged().find(
                 "case abandoned: the runner let go of its run, and the server dispatches the case "
                 "again case=" +
                 one.case_id.to_string() + " attempt=" + std::to_string(one.attempt) +
                 R"( test="checkout" ran_ms=67000)") != std::string::npos;
    })) << logged();
  }
  EXPECT_EQ(on_agent_read([&] { return state->spool_view.size; }), 0u);
}

TEST_F(CaseRunTest, ADesktopCaseWaitsForTheDesktopWithANoteAndGivesUpAtItsDeadline) {
  engines_->enable_desktop();
  server_.on("cases/poll", FakeReply{200, kEmptyPoll});
  auto state = cases();
  state->desktop_wait = seconds(2);
  wire::RunRef monitor;
  monitor.kind = wire::RunKind::Monitor;
  monitor.name = "nightly";
  std::optional<runs::DesktopHold> held;
  held.emplace(std::move(runtime_.run(engines_->hold_desktop(monitor))).value());
  ASSERT_TRUE(*held);
  const wire::DispatchedCase dispatched = dispatched_case(desktop_test());
  std::vector<std::optional<std::string>> notes;
  std::atomic<bool> done{false};
  // Notes the held list's changes while time passes on the case's clock, a tenth of a round at once.
  std::thread watcher([&] {
    eventually([&] {
      for (const auto& entry : on_agent_read([&] { return held_cases(*state); })) {
        if (notes.empty() || notes.back() != entry.note) notes.push_back(entry.note);
      }
      if (done) return true;
      clock_->advance(milliseconds(100));
      return false;
    });
  });
  auto result = run(state, dispatched);
  done = true;
  watcher.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "desktop: the desktop of this runner stayed busy (monitor nightly)");
  EXPECT_THAT(notes,
              ::testing::Contains(std::optional<std::string>("waiting for the desktop: monitor nightly")));
  EXPECT_EQ(server_.count("cases/poll"), 0u);
  EXPECT_THAT(logged(), HasSubstr("case waiting for the desktop: monitor nightly case="));

  // Once the desktop is free, the next desktop case takes it and runs, with no note.
  held.reset();
  log_.clear();
  auto next = run(state, dispatched_case(desktop_test(), "", "0190f1a2-0000-7000-8000-000000000002"));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result, runner::api::RunOutcome::Passed) << next->message.value_or("");
  EXPECT_FALSE(engines_->desktop_holder());
}

TEST_F(CaseRunTest, AServerCancelDuringTheDesktopWaitEndsTheCaseAtOnce) {
  engines_->enable_desktop();
  auto state = cases();
  wire::RunRef monitor;
  monitor.name = "nightly";
  std::optional<runs::DesktopHold> held;
  held.emplace(std::move(runtime_.run(engines_->hold_desktop(monitor))).value());
  const wire::DispatchedCase dispatched = dispatched_case(desktop_test());
  auto token = std::make_shared<runner::run::CancelToken>();
  state->running.claimed[dispatched.case_id] = RunningCase{std::nullopt, token, 1, true, false};
  // The wait's rounds pass on the case's clock: it moves on until the case notes that it waits.
  std::thread canceller([&] {
    eventually([&] {
      if (on_agent_read([&] { return held_cases(*state); }).at(0).note.has_value()) return true;
      clock_->advance(milliseconds(100));
      return false;
    });
    token->cancel();
  });
  auto ran = on_agent(run_case(dispatched, state, token));
  canceller.join();
  ASSERT_TRUE(ran);
  auto result = state->spool.load(state->spool.run_ids().at(0));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->message, "cancelled before it started");
}

TEST_F(CasesTest, APollAnswerClaimsCasesAndStopsTheCancelledOnesItListed) {
  // Room for the two claimed cases and the one dispatched.
  auto state = cases(3, spool::Spool::in_memory());
  const Uuid listed = Uuid::parse_any_form("0190f1a2-0000-7000-8000-00000000000a").value();
  const Uuid unlisted = Uuid::parse_any_form("0190f1a2-0000-7000-8000-00000000000b").value();
  auto listed_token = std::make_shared<runner::run::CancelToken>();
  auto unlisted_token = std::make_shared<runner::run::CancelToken>();
  state->running.claimed[listed] = RunningCase{std::nullopt, listed_token, 2, false, true};
  state->running.claimed[unlisted] = RunningCase{std::nullopt, unlisted_token, 1, false, true};
  const wire::DispatchedCase dispatched = dispatched_case(browser_test(R"({"p":"missing"})"));
  wire::CasePoll answer;
  answer.cases.push_back(dispatched);
  answer.cancel = {listed, unlisted};
  {
    async::TaskSet case_tasks(agent_strand_);
    on_agent_read([&] {
      apply_case_poll(state, answer, {wire::HeldCase{listed, 2, true, std::nullopt}}, case_tasks);
      return true;
    });
    EXPECT_TRUE(listed_token->is_cancelled());
    EXPECT_FALSE(unlisted_token->is_cancelled());
    EXPECT_TRUE(eventually([&] { return on_agent_read([&] { return state->spool_view.size; }) == 1; }));
  }
  EXPECT_THAT(logged(), HasSubstr("case claimed case=" + dispatched.case_id.to_string() + " attempt=1"));
  EXPECT_THAT(logged(), HasSubstr("case cancelled by the server: stopping it case=" + listed.to_string()));
  EXPECT_THAT(logged(), Not(HasSubstr("stopping it case=" + unlisted.to_string())));
}

class CaseUploadTest : public CasesTest {};

TEST_F(CaseUploadTest, ReceiptsSettleStripOrDropEachSpooledResult) {
  const runner::api::RunResult stored = case_result({"png one"});
  const runner::api::RunResult refused = case_result({"too big"});
  const runner::api::RunResult rejected = case_result();
  server_.serve_results([&](const std::string& run_id, int earlier) -> std::optional<std::string> {
    if (run_id == refused.run_id.to_string() && earlier == 0)
      return R"("status":"rejected","reason":"evidence_invalid")";
    if (run_id == rejected.run_id.to_string()) return R"("status":"rejected","reason":"not_assigned")";
    return std::nullopt;
  });
  auto state = cases();
  for (const auto& result : {stored, refused, rejected}) spool_result(*state, result);
  {
    Running loop(agent_strand_, upload_case_results(state));
    ASSERT_TRUE(eventually([&] { return on_agent_read([&] { return state->spool_view.size; }) == 0; }));
  }
  const auto stored_ids = server_.stored();
  EXPECT_EQ(stored_ids.at(stored.run_id.to_string()), 1);
  EXPECT_EQ(stored_ids.at(refused.run_id.to_string()), 1);
  EXPECT_FALSE(stored_ids.contains(rejected.run_id.to_string()));
  // The refused result went out again with its results part only.
  std::vector<testing::FakeResultsPost> posts;
  for (const auto& request : server_.requests("results")) {
    auto post = testing::parse_results_post(request);
    if (post.run_ids.at(0) == refused.run_id.to_string()) posts.push_back(post);
  }
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].parts.size(), 2u);
  EXPECT_EQ(posts[0].parts[1].body, "too big");
  ASSERT_EQ(posts[1].parts.size(), 1u);
  EXPECT_EQ(posts[1].parts[0].name, "results");
  EXPECT_THAT(posts[1].parts[0].body, HasSubstr(R"("evidence":[])"));
  EXPECT_THAT(logged(), HasSubstr("case evidence rejected; resending the result without it run_id=" +
                                  refused.run_id.to_string() + " reason=evidence_invalid"));
  EXPECT_THAT(logged(), HasSubstr("case result rejected; dropping it run_id=" + rejected.run_id.to_string() +
                                  " case=Some(" + rejected.case_id->to_string() + ") reason=not_assigned"));
  EXPECT_THAT(logged(), HasSubstr("case result uploaded run_id=" + stored.run_id.to_string()));
}

// A result refused for its evidence when it has none left is not posted again at once, for ever:
// the upload backs off as after any failed post. The refusal comes as a receipt or as a 413.
TEST_F(CaseUploadTest, AnEvidenceRefusalOfAResultWithoutEvidenceBacksOff) {
  struct Refusal {
    std::function<void()> serve;
    std::string reason;
  };
  const std::vector<Refusal> table = {
      {[&] {
         server_.serve_results([](const std::string&, int) -> std::optional<std::string> {
           return R"("status":"rejected","reason":"evidence_too_large")";
         });
       },
       "evidence_too_large"},
      {[&] {
         server_.on("results", FakeReply{413, "too large"});
       },
       "HTTP 413"},
  };
  for (const auto& refusal : table) {
    SCOPED_TRACE(refusal.reason);
    refusal.serve();
    log_.clear();
    const std::size_t posts_before = server_.count("results");
    auto state = cases(2, spool::Spool::in_memory());
    spool_result(*state, case_result({"evidence"}));
    Running loop(agent_strand_, upload_case_results(state));
    ASSERT_TRUE(eventually(
        [&] { return logged().find("posting case results: the server refuses") != std::string::npos; }));
    // The first post carried the evidence, the second none; a third waits for the back-off.
    EXPECT_LE(server_.count("results") - posts_before, 3u);
    EXPECT_THAT(logged(), HasSubstr("posting case results: the server refuses the result for its evidence (" +
                                    refusal.reason + "), but it has none left spooled=1"));
  }
}

TEST_F(CaseUploadTest, AnAnswerThatDoesNotNameTheResultIsAFailure) {
  server_.on("results", FakeReply{200, R"({"items":[]})"});
  auto state = cases();
  spool_result(*state, case_result());
  Running loop(agent_strand_, upload_case_results(state));
  ASSERT_TRUE(eventually([&] {
    return logged().find("posting case results: the answer does not name the result spooled=1") !=
           std::string::npos;
  }));
}

}  // namespace
}  // namespace tav::agent::cases
