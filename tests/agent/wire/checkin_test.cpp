#include "agent/wire/checkin.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/logged_text.h"
#include "agent/wire/wire_test_support.h"
#include "base/time/rfc3339.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::RefusedCase;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::HasSubstr;

TEST(CheckinRequest, WritesNullsWhereNothingIsAndLeavesOutAbsentParts) {
  const CheckinRequest request{.browser = BrowserStatus{.concurrency = 2}};
  EXPECT_EQ(
      write_checkin_request(request),
      R"({"version":"1.0.0-rc.9","applied_artifact":null,"health":"healthy","message":null,)"
      R"("browser":{"available":false,"concurrency":2,"message":null},"results_dropped":0,"test_api":1})");
}

TEST(CheckinRequest, WritesEveryPartInItsPlace) {
  const CheckinRequest request{
      .applied_artifact = "cfg-7",
      .health = Health::Degraded,
      .message = "3 results dropped while the server was unreachable",
      .browser = BrowserStatus{.available = true, .product = BrowserProduct::Edge, .concurrency = 4},
      .desktop = DesktopStatus{.enabled = true, .apps = {"calc"}},
      .results_dropped = 3,
      .explore = ExploreCapacity{.sessions = 2},
      .usage = UsageReport{.last_collection = 1767225600, .error = "srum: locked", .products = 5},
      .load = RunnerLoad{.monitors = monitor_slot_use(4, 1),
                         .cases = {.busy = 0, .total = 2},
                         .sessions = {.busy = 1, .total = 2}},
      .live = true,
  };
  EXPECT_EQ(
      write_checkin_request(request),
      R"({"version":"1.0.0-rc.9","applied_artifact":"cfg-7","health":"degraded",)"
      R"("message":"3 results dropped while the server was unreachable",)"
      R"("browser":{"available":true,"product":"edge","concurrency":4,"message":null},)"
      R"("desktop":{"enabled":true,"available":false,"apps":["calc"],"message":null},)"
      R"("results_dropped":3,"explore":{"sessions":2},)"
      R"("usage":{"last_collection":1767225600,"error":"srum: locked","products":5},"test_api":1,)"
      R"("load":{"monitors":{"busy":3,"total":4},"cases":{"busy":0,"total":2},"sessions":{"busy":1,"total":2}},)"
      R"("live":true})");
  expect_round_trip(request);
}

TEST(CheckinRequest, ExploreWithTheDesktopAndUsageBeforeAnyCollection) {
  EXPECT_EQ(json::write_compact(ExploreCapacity{.sessions = 1, .desktop = true}),
            R"({"sessions":1,"desktop":true})");
  EXPECT_EQ(json::write_compact(UsageReport{.products = 0}), R"({"products":0})");
}

TEST(CheckinRequest, MonitorSlotsInUseNeverGoBelowZero) {
  EXPECT_EQ(monitor_slot_use(2, 2), (SlotUse{.busy = 0, .total = 2}));
  EXPECT_EQ(monitor_slot_use(2, 5), (SlotUse{.busy = 0, .total = 2}));
  EXPECT_EQ(monitor_slot_use(3, 1), (SlotUse{.busy = 2, .total = 3}));
}

TEST(CheckinResponse, ReadsWithDefaultsInBothForms) {
  const auto since = time::parse_rfc3339("2026-02-01T08:00:00Z").value();
  struct Case {
    const char* body;
    CheckinResponse expected;
  };
  const Case cases[] = {
      {"{}", CheckinResponse{}},
      {R"({"drained":null,"desired_artifact":null})", CheckinResponse{}},
      {R"({"next_checkin_s":18446744073709551615})",
       CheckinResponse{.next_checkin_s = 18446744073709551615u}},
      {R"({"desired_artifact":"cfg-9","next_checkin_s":30,"drained":{},"other":[{"x":1}]})",
       CheckinResponse{.desired_artifact = "cfg-9", .next_checkin_s = 30, .drained = Drained{}}},
      {R"({"drained":{"reason":"maintenance","since":"2026-02-01T09:00:00+01:00","by":"ops"}})",
       CheckinResponse{.drained = Drained{.reason = "maintenance", .since = since}}},
      {R"(["cfg-1"])", CheckinResponse{.desired_artifact = "cfg-1"}},
      {R"([null,5,[null,"2026-02-01T08:00:00Z"]])",
       CheckinResponse{.next_checkin_s = 5, .drained = Drained{.since = since}}},
      {R"([null,5,[]])", CheckinResponse{.next_checkin_s = 5, .drained = Drained{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_THAT(read_checkin_response(c.body), HasValue(Eq(c.expected)));
  }
}

TEST(CheckinResponse, RefusesBrokenAnswers) {
  const RefusedCase cases[] = {
      {R"({"next_checkin_s":-5})", "invalid value: integer `-5`"},
      {R"({"next_checkin_s":30.0})", "invalid type: floating point"},
      {R"({"next_checkin_s":"30"})", "invalid type: string"},
      {R"({"next_checkin_s":18446744073709551616})", "expected u64"},
      {R"({"desired_artifact":1})", "invalid type: integer `1`"},
      {R"({"drained":{"since":"yesterday"}})", "yesterday"},
      {R"({"drained":{"reason":"a","reason":"b"}})", "duplicate field `reason`"},
      {R"({"drained":true})", "expected struct Drained"},
      {R"({"next_checkin_s":1,"next_checkin_s":1})", "duplicate field `next_checkin_s`"},
      {"[]", "invalid length 0"},
      {" [ \n ] ", "line 2 column 2"},
      {R"([null,1,null,4])", "invalid length 4"},
      {"{} {}", "line 1 column"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_THAT(read_checkin_response(c.body), FailsWith(HasSubstr(c.message_part)));
  }
}

// The reason is the server's text: a line feed in it must not start a forged log line, and a huge
// one must not become a huge line at every change.
TEST(Drained, TextQuotesAndCutsTheReasonAndNamesItOnlyWhenThereIsOne) {
  const std::string long_reason(kLoggedTextChars + 5, 'r');
  struct DrainedTextCase {
    std::optional<std::string> reason;
    std::string said;
  };
  const std::vector<DrainedTextCase> cases{
      {std::nullopt, "Drained by the server"},
      {"host retired", R"(Drained by the server: "host retired")"},
      {"moving\nINFO forged", R"(Drained by the server: "moving\nINFO forged")"},
      {long_reason, fmt::format(R"(Drained by the server: "{}" ({} bytes in all))",
                                std::string(kLoggedTextChars, 'r'), long_reason.size())},
  };
  for (const DrainedTextCase& c : cases) {
    SCOPED_TRACE(c.said);
    EXPECT_EQ(drained_text(Drained{.reason = c.reason}),
              c.said + "; monitors keep running, no new suite cases, sessions or trial runs");
  }
  EXPECT_THAT(read_drained(R"(["moving"])"), HasValue(Eq(Drained{.reason = "moving"})));
}

TEST(CheckinResponse, RoundTrips) {
  auto response = read_checkin_response(
      R"({"desired_artifact":"a","next_checkin_s":7,"drained":{"reason":"r","since":"2026-02-01T08:00:00.123456789Z"}})");
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(
      json::write_compact(response.value()),
      R"({"desired_artifact":"a","next_checkin_s":7,"drained":{"reason":"r","since":"2026-02-01T08:00:00.123456789Z"}})");
  expect_round_trip(response.value());
}

}  // namespace
}  // namespace tav::agent::wire
