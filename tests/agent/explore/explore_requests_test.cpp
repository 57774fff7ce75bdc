// Exploration requests without a browser: the refusals, the answers of unknown ops and sessions,
// the pending set, the answer posts and their retries, and the poll loop's body and back-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/client/backoff.h"
#include "agent/explore/explore_context.h"
#include "agent/wire/explore.h"
#include "base/async/task_set.h"
#include "base/json/value.h"
#include "explore_fixture.h"
#include "testing/eventually.h"

namespace tav::agent::explore {
namespace {

using namespace std::chrono_literals;
using explore_testing::ExploreTest;
using explore_testing::passes_wait;
using tav::testing::eventually;
using ::testing::ElementsAre;
using testing::FakeReply;
using ::testing::HasSubstr;

// Checks how exploration requests are fetched, answered and posted back, with no browser behind
// them. A polled request is served, leaves the pending set if it was held there, and then has its
// answer posted; the tests enter this path at different depths, from one direct answer to the
// whole poll loop. The exploration's state belongs to the agent strand, so code on other threads,
// such as a handler of the fake server, reads it through on_agent_now while tasks run. Waits pass
// on a manual clock, so each one can be measured exactly.
class ExploreRequestsTest : public ExploreTest {};

TEST_F(ExploreRequestsTest, RefusalsAnswerWithTheirTexts) {
  ExploreContextOptions on;
  // Setting a number of sessions is what enables exploration; the context with default options
  // below has it off.
  on.sessions = 2;
  auto enabled = context(on);
  auto disabled = context();
  struct Case {
    std::shared_ptr<ExploreContext> context;
    std::string op;
    json::Value body;
    std::string error;
  };
  // Op names are case-sensitive, so "Open" is unknown, and an unknown name is quoted with its
  // special characters escaped. Being disabled refuses the ops that start something, open and try,
  // while do gets the same missing-session text there as observe gets on an enabled runner. A try
  // whose body is an empty object or an array counts as having no test.
  const Case cases[] = {
      {enabled, "Open", {}, "unknown request \"Open\"; update Tavolin Agent"},
      {enabled, "o\"p\n", {}, "unknown request \"o\\\"p\\n\"; update Tavolin Agent"},
      {disabled, "open", json::Value::object(), "exploration is not enabled on this runner"},
      {disabled, "try", json::Value::object(), "exploration is not enabled on this runner"},
      {disabled, "do", {}, "this runner does not hold the session (it restarted, or the session expired)"},
      {enabled,
       "observe",
       {},
       "this runner does not hold the session (it restarted, or the session expired)"},
      {enabled, "run", {}, "this runner runs no monitors"},
      {enabled, "try", json::Value::object(), "the request has no test"},
      {enabled, "try", json::Value::array(), "the request has no test"},
      {enabled, "open", json::Value{{"app", "notepad"}},
       "this runner explores with its browser only: desktop exploration needs explore_desktop = true, which "
       "makes its desktop untrusted (docs/tests.md \u00a74.2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(answer(c.context, request(c.op, c.body))), c.error) << c.op;
  }
  // A test that is present but null is a decoding failure and not a missing test. Just the start
  // of the text is compared here, since the rest is the decoder's detail.
  EXPECT_THAT(error_of(answer(enabled, request("try", json::Value{{"test", nullptr}}))),
              HasSubstr("invalid test: "));
  EXPECT_THAT(error_of(answer(enabled, request("open", json::Value()))), HasSubstr("invalid open request: "));
  EXPECT_THAT(error_of(answer(enabled, request("open", json::Value{{"screenshot", "yes"}}))),
              HasSubstr("invalid open request: "));
  // An empty object is a valid open, unlike the null body above, so this request gets past
  // decoding and fails at the browser, whose error is passed on behind a prefix.
  engines_->browser_error = "chromium is not installed";
  EXPECT_EQ(error_of(answer(enabled, request("open", json::Value::object()))),
            "browser: chromium is not installed");
}

// A step that finds its surface gone takes the session out of the table, unless an open has put a
// new session under the same id meanwhile: that one stays.
TEST_F(ExploreRequestsTest, TheGoneSurfaceRemovesOnlyTheSessionThatWentAway) {
  auto explore = context();
  const Uuid id = Uuid::new_v4();
  // Both sessions are built alike, so the pointer alone tells them apart, and that is what the
  // removal has to compare.
  auto gone = std::make_shared<LockedSession>(nullptr);
  auto newer = std::make_shared<LockedSession>(nullptr);
  explore->registry.emplace(id, ExploreEntry{newer, nullptr, std::nullopt});

  // The id is in the table but belongs to the newer session, so nothing is taken.
  EXPECT_FALSE(take_explore_entry_if(*explore, id, gone));
  ASSERT_EQ(explore->registry.count(id), 1u);
  EXPECT_EQ(explore->registry.at(id).session, newer);

  // The other half of the condition: the right session under an unknown id takes nothing either.
  EXPECT_FALSE(take_explore_entry_if(*explore, Uuid::new_v4(), newer));
  // When id and session both match, the entry leaves the table and is handed to the caller.
  auto taken = take_explore_entry_if(*explore, id, newer);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->session, newer);
  EXPECT_TRUE(explore->registry.empty());
}

TEST_F(ExploreRequestsTest, CloseOfAnUnknownSessionAnswersEmpty) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  EXPECT_EQ(answer(explore, request("close", {}, session)), json::Value::object());
  // Closing is repeatable: a second close gets the same empty object and no error, unlike a step
  // on a session that is not held.
  EXPECT_EQ(answer(explore, request("close", {}, session)), json::Value::object());
}

TEST_F(ExploreRequestsTest, ManualRunsGoToTheService) {
  ExploreContextOptions options;
  // The hook receives the whole request, and what it returns becomes the answer unchanged. No
  // number of sessions is set here, so manual runs do not depend on exploration being enabled.
  options.manual_run = [](wire::ExploreRequest request) -> boost::asio::awaitable<json::Value> {
    co_return json::Value{{"run_id", request.id.to_string()}};
  };
  auto explore = context(options);
  const auto asked = request("run", json::Value{{"monitor", "m"}});
  EXPECT_EQ(answer(explore, asked), (json::Value{{"run_id", asked.id.to_string()}}));
}

TEST_F(ExploreRequestsTest, ServedRequestLeavesThePendingSetBeforeItsAnswerIsPosted) {
  auto explore = context();
  const auto asked = request("Open", {});
  // Put in by hand, because this test serves the request directly and not through the poll loop.
  explore->pending.insert(asked.session);
  server_.on("explore/answers", [&](const testing::FakeRequest&) {
    // This runs on the server's side while the post is still waiting for its reply. The strand is
    // free during that wait, so the read can run there and sees the set as it was when the answer
    // arrived.
    const bool left = on_agent_now([&] { return explore->pending.empty(); });
    // The status carries the verdict: a session that is still pending turns the reply into a 500.
    return FakeReply{left ? 200u : 500u, "{}"};
  });
  ASSERT_TRUE(on_agent(serve_explore_request(explore, asked)).has_value());
  const auto posts = server_.requests("explore/answers");
  ASSERT_EQ(posts.size(), 1u);
  const auto body = json::parse(posts[0].body).value();
  EXPECT_EQ(body.at("id"), asked.id.to_string());
  EXPECT_THAT(body.at("answer").at("error").get<std::string>(), HasSubstr("unknown request"));
  EXPECT_EQ(posts[0].headers.at("authorization"), "Bearer tvr_token");
}

TEST_F(ExploreRequestsTest, AnswerPostsRetryTransientFailuresOnly) {
  struct Case {
    std::vector<FakeReply> replies;
    std::size_t attempts;
    std::vector<std::chrono::seconds> waits;
    std::string logged;
  };
  // A 409 is final after one attempt. A 503 is tried five times with waits that double from 1 s,
  // and the 16 s wait follows even the last attempt. The 429 waits 1 s in spite of its Retry-After
  // of 120, so posts do not follow that header, unlike polls. A 200 counts as delivered although
  // its body is not JSON.
  const Case cases[] = {
      {{FakeReply{409, "taken"}}, 1, {}, "exploration answer rejected: HTTP 409: \"taken\""},
      {{FakeReply{503, "down"}, FakeReply{503, "down"}, FakeReply{503, "down"}, FakeReply{503, "down"},
        FakeReply{503, "down"}},
       5,
       {1s, 2s, 4s, 8s, 16s},
       "exploration answer: HTTP 503: \"down\""},
      {{FakeReply{429, "slow", {{"Retry-After", "120"}}}, FakeReply{204, ""}}, 2, {1s}, "HTTP 429: \"slow\""},
      {{FakeReply{200, "not json at all"}}, 1, {}, ""},
  };
  for (const auto& c : cases) {
    testing::FakeAgentServer server;
    for (const auto& reply : c.replies) server.queue("explore/answers", reply);
    // Replies once the queue is used up, so an attempt too many is still answered and shows up in
    // the count.
    server.on("explore/answers", FakeReply{500, "unexpected"});
    ExploreContextOptions options;
    options.clock = clock_;
    ExploreContext explore(agent_strand_,
                           client::build_agent_client(server.url(), client::TlsFiles{}).value(), "tvr_t",
                           engines_, nullptr, options);
    const auto id = Uuid::new_v4();
    // The posting blocks its thread until it ends, so it runs on another one while this thread
    // moves the clock.
    auto posting = std::async(std::launch::async, [&] {
      return on_agent(post_explore_answer(explore, id, json::Value::object())).has_value();
    });
    for (std::size_t attempt = 0; attempt < c.waits.size(); ++attempt) {
      // The wait after the last attempt leads to the end of the posting instead of another attempt.
      const bool passed = passes_wait(*clock_, c.waits[attempt], [&] {
        // In the 503 case the wait after the first attempt ends when the count reaches 2. After
        // the fifth it stays at 5, so the finished future is what shows that the wait is over.
        return server.count("explore/answers") > attempt + 1 ||
               posting.wait_for(0s) == std::future_status::ready;
      });
      EXPECT_TRUE(passed) << "after attempt " << attempt + 1;
      if (!passed) break;
    }
    // Whatever the waits were, the posting ends once its clock has moved on far enough.
    while (posting.wait_for(10ms) != std::future_status::ready) clock_->advance(std::chrono::hours(1));
    ASSERT_TRUE(posting.get());
    EXPECT_EQ(server.count("explore/answers"), c.attempts);
    // A sleeper left on the shared clock would spoil the next case, whose waits expect exactly
    // one.
    EXPECT_EQ(clock_->sleepers(), 0u);
    if (!c.logged.empty()) {
      EXPECT_THAT(logged(), HasSubstr(c.logged));
      EXPECT_THAT(logged(), HasSubstr("request=" + id.to_string()));
    }
  }
}

TEST_F(ExploreRequestsTest, PollReportsHeldSessionsAndBacksOff) {
  ExploreContextOptions options;
  options.sessions = 2;
  auto looped = context(options);
  // Three sessions are held where two are allowed, so that the capacity below has to stop at 0 and
  // not go to 2 - 3.
  for (int i = 0; i < 3; ++i) looped->pending.insert(Uuid::new_v4());
  server_.queue("explore/poll", FakeReply{503, "busy", {{"Retry-After", "7"}}});
  server_.queue("explore/poll", FakeReply{503, "busy", {{"Retry-After", "0"}}});
  // The largest 64-bit number of seconds: it has to be cut to the longest wait before it can
  // overflow a duration in nanoseconds.
  server_.queue("explore/poll", FakeReply{503, "busy", {{"Retry-After", "18446744073709551615"}}});
  server_.queue("explore/poll", FakeReply{500, "oops"});
  server_.queue("explore/poll", FakeReply{200, "not json"});
  server_.queue("explore/poll", FakeReply{200, R"({"requests":[],"watch":[]})"});
  server_.queue("explore/poll", FakeReply{500, "again"});
  server_.on("explore/poll", FakeReply{500, "still"});
  async::TaskSet tasks(agent_strand_);
  tasks.spawn("exploration poll", explore_poll_loop(looped));
  // A Retry-After is taken as it comes, but never under 1 s and never past the longest wait; the
  // doubling restarts after the answer that was read whole, which the server gave at once and with
  // nothing, so that the next poll waits for the floor.
  const std::chrono::nanoseconds waits[] = {7s, 1s, client::kLongestWait, 16s, 32s, kExplorePollFloor,
                                            2s, 4s};
  for (std::size_t poll = 0; poll < std::size(waits); ++poll) {
    // Asleep after its poll, the loop has sent it.
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
    // The exact count shows that the loop sent one poll and then slept, with no extra poll in
    // between.
    EXPECT_EQ(server_.count("explore/poll"), poll + 1);
    ASSERT_TRUE(passes_wait(*clock_, waits[poll], [&] { return server_.count("explore/poll") > poll + 1; }))
        << "after poll " << poll + 1;
  }
  ASSERT_TRUE(server_.wait_for("explore/poll", 9));
  tasks.abort_all();
  const auto first = json::parse(server_.requests("explore/poll")[0].body).value();
  EXPECT_EQ(first.at("sessions").size(), 3u);
  EXPECT_EQ(first.at("capacity"), 0);
  EXPECT_FALSE(first.contains("live"));
  // The first failure of each kind in a run of failures is logged, a repeat of one is not.
  EXPECT_THAT(logged(), HasSubstr("exploration poll: HTTP 503: \"busy\""));
  EXPECT_THAT(logged(), HasSubstr("exploration poll: HTTP 500: \"oops\""));
  EXPECT_THAT(logged(), HasSubstr("exploration poll: decoding the answer body failed"));
  // This is a 500 like "oops", yet it is logged again because the good answer ended that run of
  // failures. The "still" below has another text but is the same kind in the same run, so it is
  // left out.
  EXPECT_THAT(logged(), HasSubstr("exploration poll: HTTP 500: \"again\""));
  EXPECT_THAT(logged(), ::testing::Not(HasSubstr("exploration poll: HTTP 500: \"still\"")));
}

TEST_F(ExploreRequestsTest, PollStartsEveryRequestAndReservesOpensAndTrials) {
  ExploreContextOptions options;
  options.sessions = 4;
  options.clock = clock_;
  // Lets the open end with an error once its probe is released, so it is answered without a
  // browser.
  engines_->browser_error = "no browser in this test";
  // Holds the open at its probe, so that it is still unanswered when the second poll is sent.
  engines_->gate_probes();
  auto explore =
      std::make_shared<ExploreContext>(agent_strand_, client(), "tvr_token", engines_, nullptr, options);
  const auto open_session = Uuid::new_v4();
  const auto closing = Uuid::new_v4();
  // Three requests: a valid open, a close, and an unknown "Open" for the session of the close. The
  // last two need no browser and can be answered while the first is held.
  const std::string requests = R"({"requests":[{"id":")" + Uuid::new_v4().to_string() + R"(","session":")" +
                               open_session.to_string() + R"(","op":"open","body":{}},{"id":")" +
                               Uuid::new_v4().to_string() + R"(","session":")" + closing.to_string() +
                               R"(","op":"close"},{"id":")" + Uuid::new_v4().to_string() +
                               R"(","session":")" + closing.to_string() + R"(","op":"Open"}],"watch":[]})";
  // The open waits for its browser until the next poll has been seen, which shows it reserved.
  server_.queue("explore/poll", FakeReply{200, requests});
  // Answered at once with nothing, the next poll waits for the floor on the clock, which stands.
  server_.on("explore/poll", FakeReply{200, R"({"requests":[],"watch":[]})"});
  server_.on("explore/answers", FakeReply{200, "{}"});
  async::TaskSet tasks(agent_strand_);
  tasks.spawn("exploration poll", explore_poll_loop(explore));
  ASSERT_TRUE(server_.wait_for("explore/poll", 2));
  // Two answers arrive while the open is held, so a waiting request does not block those that came
  // with it.
  ASSERT_TRUE(server_.wait_for("explore/answers", 2));
  engines_->open_probes();
  ASSERT_TRUE(server_.wait_for("explore/answers", 3));
  EXPECT_TRUE(eventually([&] { return on_agent_now([&] { return explore->pending.empty(); }); }));
  tasks.abort_all();
  const auto second = json::parse(server_.requests("explore/poll")[1].body).value();
  // The second poll names the session of the held open alone. Neither the close nor the unknown op
  // reserves a place, so 4 - 1 leaves a capacity of 3.
  EXPECT_EQ(second.at("sessions"), json::Value::array({open_session.to_string()}));
  EXPECT_EQ(second.at("capacity"), 3);
}

}  // namespace
}  // namespace tav::agent::explore
