/*
 * Pins the messages of an exploration session: the poll request that is sent, the poll that is
 * read back, the names of the operations and the answer to one request. Written messages are
 * compared as complete text, read ones field by field or against a whole record, and refused ones
 * by a fragment of the error. An operation name stays plain text while the poll is read and is
 * matched against the known ones in a separate step, which has its own test.
 */
#include "agent/wire/explore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::uuid;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::HasSubstr;

// kLow sorts before kHigh from the first digit on. The test of the sorted live views passes them
// the other way round and depends on this.
constexpr std::string_view kLow = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kHigh = "ffffffff-0000-4000-8000-000000000002";

TEST(ExplorePollRequest, WritesSessionsCapacityAndTheSortedLiveViews) {
  // Without a list of live views the key "live" is left out, whereas the empty list in the next
  // call is written as [].
  EXPECT_EQ(write_explore_poll_request({}, explore_capacity(2, 0), std::nullopt),
            R"({"sessions":[],"capacity":2})");
  // explore_capacity(1, 2) gives 0 and does not go below it. The sessions keep the order they were
  // passed in, high before low.
  EXPECT_EQ(
      write_explore_poll_request({uuid(kHigh), uuid(kLow)}, explore_capacity(1, 2), std::vector<Uuid>{}),
      R"({"sessions":["ffffffff-0000-4000-8000-000000000002","00000000-0000-4000-8000-000000000001"],)"
      R"("capacity":0,"live":[]})");
  // The live views are passed high before low and come out low first, unlike the sessions above.
  EXPECT_EQ(write_explore_poll_request({}, 0, std::vector<Uuid>{uuid(kHigh), uuid(kLow)}),
            R"({"sessions":[],"capacity":0,"live":["00000000-0000-4000-8000-000000000001",)"
            R"("ffffffff-0000-4000-8000-000000000002"]})");
  expect_round_trip(ExplorePollRequest{.sessions = {uuid(kLow)}, .capacity = 3, .live = std::vector<Uuid>{}});
}

TEST(ExplorePoll, ReadsRequestsAndWantedViews) {
  // The first request is an object, the second an array of id, session, op and body. The first
  // session id is in capitals without hyphens and must still equal kHigh.
  auto poll = read_explore_poll(
      R"({"extra":1,"requests":[{"id":"00000000-0000-4000-8000-000000000001","session":)"
      R"("FFFFFFFF000040008000000000000002","op":"Open"},)"
      R"(["00000000-0000-4000-8000-000000000001","00000000-0000-4000-8000-000000000001","try",{"test":{"a":[1.5]}}]],)"
      R"("watch":[{"view":"00000000-0000-4000-8000-000000000001","monitor":"login","frames":true}]})");
  ASSERT_TRUE(poll.has_value()) << poll.error().text();
  ASSERT_EQ(poll.value().requests.size(), 2u);
  // The capital letter survives: reading a poll does not refuse an operation that
  // explore_op_from_name does not know.
  EXPECT_EQ(poll.value().requests[0].op, "Open");
  // A request without a body reads as one with a JSON null.
  EXPECT_TRUE(poll.value().requests[0].body.is_null());
  EXPECT_EQ(poll.value().requests[0].session, uuid(kHigh));
  EXPECT_EQ(poll.value().requests[1].body["test"]["a"][0], 1.5);
  ASSERT_EQ(poll.value().watch.size(), 1u);
  EXPECT_EQ(poll.value().watch[0].monitor, "login");
  expect_round_trip(poll.value());

  // A missing watch list reads as empty. In [[]] the outer brackets are the record and the inner
  // ones its requests, while a bare [] has no requests and is refused in the next test.
  EXPECT_THAT(read_explore_poll(R"({"requests":[]})"), HasValue(Eq(ExplorePoll{})));
  EXPECT_THAT(read_explore_poll(R"([[]])"), HasValue(Eq(ExplorePoll{})));
}

TEST(ExplorePoll, RefusesBrokenAnswers) {
  // One broken request refuses the whole poll, be it a bad id, an op of the wrong type or a
  // missing session. A watch entry must state frames as well.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"watch":[]})", "missing field `requests`"},
      {R"([])", "invalid length 0"},
      {R"({"requests":[],"requests":[]})", "duplicate field `requests`"},
      {R"({"requests":[{"id":"x","session":"00000000-0000-4000-8000-000000000001","op":"do"}]})",
       "invalid uuid"},
      {R"({"requests":[{"id":"00000000-0000-4000-8000-000000000001","session":"00000000-0000-4000-8000-000000000001","op":1}]})",
       "invalid type: integer `1`"},
      {R"({"requests":[{"id":"00000000-0000-4000-8000-000000000001","op":"do"}]})",
       "missing field `session`"},
      {R"({"requests":[],"watch":[{"view":"00000000-0000-4000-8000-000000000001","case":"00000000-0000-4000-8000-000000000001"}]})",
       "missing field `frames`"},
      {R"({"requests":[]}])", "line 1 column"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    EXPECT_THAT(read_explore_poll(body), FailsWith(HasSubstr(message)));
  }
}

TEST(ExploreOps, MatchExactlyAndUnknownOnesAreAnsweredByName) {
  EXPECT_THAT(explore_op_from_name("observe"), HasValue(Eq(ExploreOp::Observe)));
  EXPECT_THAT(explore_op_from_name("run"), HasValue(Eq(ExploreOp::Run)));
  EXPECT_THAT(explore_op_from_name("Open"), FailsWith("unknown ExploreOp Open"));
  // The name is quoted inside the error text, so its quotation marks come out escaped in the JSON.
  EXPECT_EQ(json::write_compact(unknown_request_answer("Open")),
            R"({"error":"unknown request \"Open\"; update Tavolin Agent"})");
}

TEST(ExploreAnswer, AlwaysCarriesTheAnswerNullIncluded) {
  EXPECT_EQ(write_explore_answer(uuid(kLow), json::Value()),
            R"({"id":"00000000-0000-4000-8000-000000000001","answer":null})");
  // The members are passed as b, a and written as a, b, so the expected text follows the order of
  // the keys.
  EXPECT_EQ(write_explore_answer(uuid(kLow), json::Value{{"b", 1}, {"a", {true}}}),
            R"({"id":"00000000-0000-4000-8000-000000000001","answer":{"a":[true],"b":1}})");
  expect_round_trip(ExploreAnswer{.id = uuid(kHigh), .answer = json::Value{{"error", "x"}}});
}

}  // namespace
}  // namespace tav::agent::wire
