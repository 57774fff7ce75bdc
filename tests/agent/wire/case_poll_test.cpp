#include "agent/wire/case_poll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::uuid;
using ::tav::testing::FailsWith;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kCaseA = "0190a7b2-0000-7000-8000-00000000000a";
constexpr std::string_view kCaseB = "0190a7b2-0000-7000-8000-00000000000b";
constexpr std::string_view kRun = "0190a7b2-0000-7000-8000-0000000000ff";

constexpr std::string_view kBounds =
    R"({"timeout_ms":60000,"max_actions":100,"max_wait_ms":5000,"max_output":65536,"max_evidence":1048576})";
constexpr std::string_view kTest = R"~({"name":"t","timeout":"1m","script":"x()","script_hash":"h"})~";

// A dispatched case with `secrets_part` spliced in before its bounds.
std::string dispatched(std::string_view case_id, std::string_view secrets_part = "") {
  return std::string(R"({"case":")") + std::string(case_id) + R"(","attempt":2,"run":")" + std::string(kRun) +
         R"(","revision":-3,"test":)" + std::string(kTest) + std::string(secrets_part) + R"(,"bounds":)" +
         std::string(kBounds) + "}";
}

std::string poll_of(const std::string& cases, std::string_view cancel = "[]") {
  return R"({"cases":[)" + cases + R"(],"cancel":)" + std::string(cancel) + "}";
}

TEST(CasePollRequest, WritesCapacityAndTheHeldList) {
  EXPECT_EQ(write_case_poll_request(CasePollRequest{}),
            R"({"capacity":{"browser":0,"desktop":false},"held":[]})");
  const CasePollRequest request{
      .capacity = {.browser = 3, .desktop = true},
      .held = {HeldCase{.case_id = uuid(kCaseA), .attempt = 1, .started = true},
               HeldCase{
                   .case_id = uuid(kCaseB), .attempt = 4, .note = "waiting for the desktop: another run"}},
  };
  EXPECT_EQ(write_case_poll_request(request),
            R"({"capacity":{"browser":3,"desktop":true},"held":[)"
            R"({"case":"0190a7b2-0000-7000-8000-00000000000a","attempt":1,"started":true},)"
            R"({"case":"0190a7b2-0000-7000-8000-00000000000b","attempt":4,"started":false,)"
            R"("note":"waiting for the desktop: another run"}]})");
  expect_round_trip(request);
}

TEST(CasePollRequest, CutsLongNotesAtCharactersNotBytes) {
  std::string note;
  for (int index = 0; index < 300; ++index) note += "\u00e9";  // two bytes each
  const CasePollRequest request{.held = {HeldCase{.case_id = uuid(kCaseA), .note = note}}};
  auto back = json::read_text<CasePollRequest>(write_case_poll_request(request));
  ASSERT_TRUE(back.has_value()) << back.error().text();
  ASSERT_TRUE(back.value().held[0].note.has_value());
  EXPECT_EQ(*back.value().held[0].note, note.substr(0, 512));
}

TEST(CasePoll, ReadsCasesWithTheirDefaults) {
  auto poll = read_case_poll(poll_of(dispatched(kCaseA) + "," + dispatched(kCaseB, R"(,"secrets":null)")));
  EXPECT_THAT(poll, FailsWith(HasSubstr("invalid type: null")));

  poll = read_case_poll(
      poll_of(dispatched(kCaseA, R"(,"secrets_withheld":null,"x":{"y":[1]})") + "," +
                  dispatched(kCaseB, R"(,"secrets":{"pw":"1","pw":"2"},"secrets_withheld":"admin")"),
              R"(["0190A7B200007000800000000000000A","{0190a7b2-0000-7000-8000-00000000000b}",)"
              R"("urn:uuid:0190A7B2-0000-7000-8000-00000000000A"])"));
  ASSERT_TRUE(poll.has_value()) << poll.error().text();
  ASSERT_EQ(poll.value().cases.size(), 2u);
  const DispatchedCase& first = poll.value().cases[0];
  EXPECT_EQ(first.case_id, uuid(kCaseA));
  EXPECT_EQ(first.test.name, "t");
  EXPECT_EQ(first.test.timeout, "1m");
  EXPECT_EQ(first.test.script, "x()");
  EXPECT_EQ(first.test.evidence, spec::EvidenceMode::Failure);
  EXPECT_EQ(first.revision, -3);
  EXPECT_TRUE(first.secrets.empty());
  EXPECT_FALSE(first.secrets_withheld.has_value());
  EXPECT_EQ(first.bounds, (CaseBounds{.timeout_ms = 60000,
                                      .max_actions = 100,
                                      .max_wait_ms = 5000,
                                      .max_output = 65536,
                                      .max_evidence = 1048576,
                                      .cleanup_timeout_ms = 60000,
                                      .cleanup_actions = 512,
                                      .max_pages = 8,
                                      .max_downloads = 50,
                                      .max_download_bytes = 33554432,
                                      .max_download_total = 134217728}));
  const DispatchedCase& second = poll.value().cases[1];
  EXPECT_EQ(second.secrets, (std::map<std::string, std::string>{{"pw", "2"}}));
  EXPECT_EQ(second.secrets_withheld, "admin");
  EXPECT_THAT(poll.value().cancel, ElementsAre(uuid(kCaseA), uuid(kCaseB), uuid(kCaseA)));
  EXPECT_EQ(json::write_compact(poll.value().cancel[1]), R"("0190a7b2-0000-7000-8000-00000000000b")");
  expect_round_trip(poll.value());
}

TEST(CasePoll, ReadsTheArrayForms) {
  const std::string array_case = std::string(R"([")") + std::string(kCaseA) + R"(",1,")" + std::string(kRun) +
                                 R"(",5,)" + std::string(kTest) + R"(,{},null,[1,2,3,4,5,6]])";
  auto poll = read_case_poll("[[" + array_case + "],[]]");
  ASSERT_TRUE(poll.has_value()) << poll.error().text();
  EXPECT_EQ(poll.value().cases[0].bounds.timeout_ms, 1u);
  EXPECT_EQ(poll.value().cases[0].bounds.cleanup_timeout_ms, 6u);
  EXPECT_EQ(poll.value().cases[0].bounds.cleanup_actions, 512u);
}

TEST(CasePoll, RefusesBrokenAnswers) {
  const auto bounds_with = [](std::string_view change) {
    std::string text = dispatched(kCaseA);
    const std::string from = R"("max_actions":100)";
    text.replace(text.find(from), from.size(), change);
    return poll_of(text);
  };
  const auto attempt_as = [](std::string_view attempt) {
    std::string text = dispatched(kCaseA);
    text.replace(text.find(R"("attempt":2)"), 11, std::string(R"("attempt":)") + std::string(attempt));
    return poll_of(text);
  };
  // A dispatched case whose test is `test`.
  const auto test_as = [](std::string_view test) {
    std::string text = dispatched(kCaseA);
    text.replace(text.find(kTest), kTest.size(), test);
    return text;
  };
  const std::pair<std::string, std::string_view> cases[] = {
      {R"({"cases":[]})", "missing field `cancel`"},
      {R"({"cancel":[]})", "missing field `cases`"},
      {R"({"cases":[],"cancel":[],"cases":[]})", "duplicate field `cases`"},
      {R"({"cases":null,"cancel":[]})", "invalid type: null"},
      {R"({"cases":[],"cancel":["not-a-uuid"]})", "invalid uuid"},
      {R"({"cases":[],"cancel":[5]})", "invalid type: integer `5`"},
      {R"([[]])", "invalid length 1"},
      {attempt_as("4294967296"), "expected u32"},
      {attempt_as("-1"), "invalid value: integer `-1`"},
      {attempt_as("1.5"), "invalid type: floating point"},
      {bounds_with(R"("max_pages":1)"), "missing field `max_actions`"},
      {bounds_with(R"("max_actions":1,"max_actions":1)"), "duplicate field `max_actions`"},
      {bounds_with(R"("max_actions":100,"max_pages":null)"), "invalid type: null"},
      {poll_of(dispatched(kCaseA).replace(dispatched(kCaseA).find("-3"), 2, "9223372036854775808")),
       "expected i64"},
      {R"({"cases":[[")" + std::string(kCaseA) + R"(",1,")" + std::string(kRun) + R"(",5,)" +
           std::string(kTest) + R"(,{}]],"cancel":[]})",
       "expected struct DispatchedCase with 8 elements"},
      {poll_of(dispatched(kCaseA)) + "]", "line 1 column"},
      {poll_of(test_as(R"~({"name":"t","timeout":"1m","script":"x()"})~")), "missing field `script_hash`"},
      {poll_of(test_as(R"~({"name":"t","timeout":60,"script":"x()","script_hash":"h"})~")),
       "invalid type: integer `60`, expected a string"},
      {poll_of(
           test_as(R"~({"name":"t","timeout":"1m","script":"x()","script_hash":"h","evidence":"never"})~")),
       R"(evidence "never" is not "off")"},
      {poll_of(test_as(R"~("t")~")), "expected struct TavolinAgentTest"},
      // Secret values are never shown, not even when they are of the wrong kind.
      {poll_of(dispatched(kCaseA, R"(,"secrets":{"pw":123456})")),
       "invalid type: integer, expected a string"},
      {poll_of(dispatched(kCaseA, R"(,"secrets":"hunter2")")), "invalid type: string, expected a map"},
  };
  for (const auto& [body, message] : cases) {
    SCOPED_TRACE(body);
    EXPECT_THAT(read_case_poll(body), FailsWith(HasSubstr(message)));
  }
}

TEST(HeldCases, EachCaseOnceSortedWithTheWinningEntry) {
  const auto held = [](std::string_view id, std::uint32_t attempt, bool started, const char* note = nullptr) {
    HeldCase entry{.case_id = uuid(id), .attempt = attempt, .started = started};
    if (note != nullptr) entry.note = note;
    return entry;
  };
  constexpr std::string_view kCaseC = "0190a7b2-0000-7000-8000-00000000000c";
  const auto merged = merge_held_cases(
      {held(kCaseC, 1, false, "claimed"), held(kCaseB, 2, true, "started"), held(kCaseA, 3, false, "newer")},
      {held(kCaseC, 1, true), held(kCaseB, 2, true), held(kCaseA, 2, true)});
  EXPECT_THAT(merged, ElementsAre(held(kCaseA, 3, false, "newer"), held(kCaseB, 2, true, "started"),
                                  held(kCaseC, 1, true)));
}

TEST(SecretLookup, DropsTheVersionAfterTheLastMarker) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"db-password@v3", "db-password"}, {"a@vb@v12", "a@vb"}, {"plain", "plain"}, {"@v1", ""}, {"x@v", "x"}};
  for (const auto& [reference, name] : cases) EXPECT_EQ(secret_lookup_name(reference), name) << reference;
}

}  // namespace
}  // namespace tav::agent::wire
