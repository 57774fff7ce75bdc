/*
 * Pins the JSON form of a RunResult in both directions: what the compact, pretty and json::Value
 * writers produce, and what read_run_result accepts or refuses. Two builders supply the records,
 * and the filled one starts from the bare one, so a change to the bare record reaches both. Some
 * reader tests take written text, alter one piece and read it again. The reader takes objects by
 * name and arrays by position, and the array tests fix how short an array may be. The last test
 * covers push_note_line, which edits an optional text in place.
 */
#include "runner/api/run_result.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/json/value.h"
#include "testing/result_matchers.h"

namespace tav::runner::api {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr std::string_view kRunId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

time::Timestamp at_seconds(std::int64_t seconds) { return time::Timestamp(std::chrono::seconds(seconds)); }

// Leaves the optional members and the lists unset, so tests can tell members that are written
// without a value from those that are left out. Expected texts below repeat these values literally
// and must change with them.
RunResult minimal_result() {
  RunResult result;
  result.run_id = Uuid::parse_hyphenated(kRunId).value();
  result.test = "login";
  result.revision = 3;
  result.script_hash = "abc";
  result.started_at = at_seconds(1767323045);  // 2026-01-02T03:04:05Z
  result.duration_ms = 1500;
  result.result = RunOutcome::Passed;
  return result;
}

// Attempt is set yet zero, which catches a writer that tests the value instead of its presence.
RunResult full_result() {
  RunResult result = minimal_result();
  result.monitor = "hourly";
  result.revision = -7;
  result.started_at += std::chrono::milliseconds(250);
  result.result = RunOutcome::Failed;
  result.message = "expected \"Welcome\"\n";
  result.steps = {
      Step{"open", 0, 120, StepOutcome::Passed, std::nullopt, 3, {0}},
      Step{"check", 130, 40, StepOutcome::Failed, "not found", std::nullopt, {}},
      Step{"later", 0, 0, StepOutcome::NotRun, std::nullopt, std::nullopt, {}},
  };
  result.output = "printed\u2026 /x";
  result.skipped_since_last = 2;
  result.evidence = {Evidence{"shot-0", 0, EvidenceKind::Screenshot, "image/png", ""},
                     Evidence{"trace.json", 1, EvidenceKind::Trace, "application/json", ""}};
  result.request = Uuid::parse_hyphenated("00000000-0000-4000-8000-000000000001").value();
  result.case_id = Uuid::parse_hyphenated("00000000-0000-4000-8000-000000000002").value();
  result.attempt = 0;
  result.environment = "";
  result.soft_failures = {SoftFailure{"soft one", 9, "open"},
                          SoftFailure{"soft two", std::nullopt, std::nullopt}};
  return result;
}

TEST(RunResultWriter, WritesAMinimalResultInDeclaredOrderWithoutWhiteSpace) {
  // An unset message or output is written as null, whereas monitor, request, case_id, attempt,
  // environment and soft_failures are left out altogether. The whole string is compared, so a
  // change of member order fails here.
  EXPECT_EQ(write_run_result(minimal_result()),
            R"({"run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","test":"login","revision":3,)"
            R"("script_hash":"abc","started_at":"2026-01-02T03:04:05Z","duration_ms":1500,"result":"passed",)"
            R"("message":null,"steps":[],"output":null,"skipped_since_last":0,"evidence":[]})");
}

TEST(RunResultWriter, WritesOptionalMembersByPresenceNotValue) {
  const std::string text = write_run_result(full_result());
  EXPECT_THAT(text, HasSubstr(R"("monitor":"hourly")"));
  EXPECT_THAT(text, HasSubstr(R"("revision":-7)"));
  EXPECT_THAT(text, HasSubstr(R"("started_at":"2026-01-02T03:04:05.25Z")"));
  EXPECT_THAT(text, HasSubstr(R"("message":"expected \"Welcome\"\n")"));
  EXPECT_THAT(text, HasSubstr(R"("output":"printed…)"));
  EXPECT_THAT(text, HasSubstr(R"("attempt":0)"));
  EXPECT_THAT(text, HasSubstr(R"("environment":"")"));
  EXPECT_THAT(text, HasSubstr(R"({"name":"check","offset_ms":130,"duration_ms":40,"result":"failed",)"
                              R"("error":"not found","line":null,"evidence":[]})"));
  // A soft failure drops its unset line and step, while the step above writes its unset line as
  // null.
  EXPECT_THAT(text, HasSubstr(R"("soft_failures":[{"message":"soft one","line":9,"step":"open"},)"
                              R"({"message":"soft two"}])"));
  EXPECT_THAT(text, HasSubstr(R"({"part":"shot-0","step":0,"kind":"screenshot","media_type":"image/png"})"));
}

// The run-level evidence of a run without steps belongs to no step: it must not claim step 0.
TEST(RunResultWriter, EvidenceOfNoStepCarriesANullStep) {
  RunResult result = minimal_result();
  result.evidence = {Evidence{"trace.json", std::nullopt, EvidenceKind::Trace, "application/json", ""}};
  const std::string text = write_run_result(result);
  EXPECT_THAT(
      text, HasSubstr(R"({"part":"trace.json","step":null,"kind":"trace","media_type":"application/json"})"));
  EXPECT_THAT(read_run_result(text), HasValue(result));
}

// `result.json` adds its one newline after this text; a newline here as well would end the file
// in two.
TEST(RunResultWriter, PrettyTextEndsAtTheClosingBrace) {
  const std::string text = write_run_result_pretty(minimal_result());
  EXPECT_THAT(text, ::testing::StartsWith("{\n  \"run_id\": \"67e55044"));
  EXPECT_THAT(text, HasSubstr("\n  \"steps\": [],\n"));
  EXPECT_THAT(text, EndsWith("\n  \"evidence\": []\n}"));
}

// Going through json::Value loses the declared order: duration_ms comes first and test last. The
// same record therefore gives a different string here than from write_run_result.
TEST(RunResultWriter, ValueFormListsMembersAlphabetically) {
  const std::string text = json::write_compact(run_result_to_value(minimal_result()));
  EXPECT_THAT(text, ::testing::StartsWith(R"({"duration_ms":1500,"evidence":[],"message":null,)"));
  EXPECT_THAT(text, EndsWith(R"("started_at":"2026-01-02T03:04:05Z","steps":[],"test":"login"})"));
}

TEST(RunResultReader, ReadsBackWhatItWrote) {
  const RunResult result = full_result();
  EXPECT_THAT(read_run_result(write_run_result(result)), HasValue(result));
  EXPECT_THAT(read_run_result(write_run_result_pretty(result)), HasValue(result));
  EXPECT_THAT(read_run_result(write_run_result(minimal_result())), HasValue(minimal_result()));
}

TEST(RunResultReader, FillsDefaultsAndSkipsUnknownMembers) {
  // Apart from its one step, this input is minimal_result in another form: 04:04:05+01:00 is the
  // same instant as 03:04:05Z, the UUID is in upper case, the members are shuffled and a null
  // monitor counts as unset. The unknown member is nested, so skipping it has to find the matching
  // end. message, output, skipped_since_last and evidence are missing and take their defaults.
  const auto read = read_run_result(
      R"({"test":"login","extra":{"a":[1,[2,{"b":null}]]},"monitor":null,"revision":3,"script_hash":"abc",)"
      R"("started_at":"2026-01-02T04:04:05+01:00","duration_ms":1500,"result":"passed","steps":[{"name":"s",)"
      R"("result":"not_run"}],"run_id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  RunResult expected = minimal_result();
  expected.steps = {Step{"s", 0, 0, StepOutcome::NotRun, std::nullopt, std::nullopt, {}}};
  EXPECT_EQ(read.value(), expected);
}

TEST(RunResultReader, ReadsEveryStandardUuidForm) {
  const char* const forms[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10B1-426F-9247-BB680E5FE0C8",
      "67e5504410b1426f9247bb680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
  };
  const std::string written = write_run_result(minimal_result());
  for (const char* form : forms) {
    SCOPED_TRACE(form);
    std::string text = written;
    // The search relies on the writer printing the id exactly as kRunId spells it, in lower case
    // with hyphens; on a miss, replace would throw std::out_of_range.
    text.replace(text.find(kRunId), kRunId.size(), form);
    const auto read = read_run_result(text);
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(write_run_result(read.value()), written);
  }
}

TEST(RunResultReader, RefusesWhatTheRecordsDoNotAllow) {
  const std::string valid = write_run_result(minimal_result());
  // Works on a copy, so each case starts from valid text. It changes the first match alone, and
  // that match has to exist for the same reason as above.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // 4294967296 is 2^32, one more than a u32 holds, and -1 lies below the range of a u64. Dropping
  // the Z leaves a timestamp without an offset, which is refused and not taken as UTC. A repeated
  // member is an error even if both values agree.
  const Case cases[] = {
      {replaced(R"("run_id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)", ""), "missing field `run_id`"},
      {replaced(R"("test":"login")", R"("test":"login","test":"login")"), "duplicate field `test`"},
      {replaced(R"("passed")", R"("Passed")"),
       "unknown variant `Passed`, expected one of `passed`, `failed`, `error`"},
      {replaced(R"("duration_ms":1500)", R"("duration_ms":-1)"), "expected u64"},
      {replaced(R"("duration_ms":1500)", R"("duration_ms":1.5)"), "invalid type: floating point `1.5`"},
      {replaced(R"("duration_ms":1500)", R"("duration_ms":null)"), "invalid type: null"},
      {replaced(R"("evidence":[])", R"("evidence":[],"attempt":4294967296)"), "expected u32"},
      {replaced("05Z", "05"), "invalid timestamp"},
      {replaced(R"("steps":[])", R"("steps":[{"result":"passed"}])"), "missing field `name`"},
      {valid + "x", "trailing characters"},
      {"42", "invalid type: integer `42`, expected struct RunResult"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(read_run_result(c.text), FailsWith(HasSubstr(c.message)));
  }
}

TEST(RunResultReader, ArrayFormMustReachOutput) {
  // Ten elements, from run_id to steps; the null in third place is monitor.
  const std::string head = R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","login",null,3,"abc",)"
                           R"("2026-01-02T03:04:05Z",1500,"passed",null,[])";
  // output, the eleventh element, is the last one required. With it the rest takes defaults;
  // without it the reader reports length 10.
  EXPECT_THAT(read_run_result(head + ",null]"), HasValue(minimal_result()));
  EXPECT_THAT(read_run_result(head + "]"),
              FailsWith(HasSubstr("invalid length 10, expected struct RunResult with 18 elements")));
  // Adds eight elements to the ten of head, which makes the full 18.
  const std::string all = head + R"(,null,0,[],null,null,null,null,[])";
  EXPECT_THAT(read_run_result(all + "]"), HasValue(minimal_result()));
  EXPECT_THAT(read_run_result(all + ",1]"), FailsWith(HasSubstr("invalid length 19")));
}

TEST(RunResultReader, StepArrayFormMustReachLine) {
  const std::string head = R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","login",null,3,"abc",)"
                           R"("2026-01-02T03:04:05Z",1500,"passed",null,[)";
  // Six of the seven step elements are enough, since evidence may be missing; five end before line
  // and fail.
  const auto read = read_run_result(head + R"(["s",1,2,"error","e",7]],null])");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read.value().steps.at(0), (Step{"s", 1, 2, StepOutcome::Error, "e", 7, {}}));
  EXPECT_THAT(read_run_result(head + R"(["s",1,2,"error","e"]],null])"),
              FailsWith(HasSubstr("invalid length 5, expected struct Step with 7 elements")));
  EXPECT_THAT(read_run_result(head + R"(],null,0,[["p",0,"trace"]]])"),
              FailsWith(HasSubstr("invalid length 3, expected struct Evidence with 4 elements")));
  // A soft failure may stop after its message, unlike Evidence, which needs all four elements.
  const auto soft = read_run_result(head + R"(],null,0,[],null,null,null,null,[["m"]]])");
  ASSERT_TRUE(soft.has_value()) << soft.error().text();
  EXPECT_EQ(soft.value().soft_failures,
            (std::vector<SoftFailure>{SoftFailure{"m", std::nullopt, std::nullopt}}));
}

// A line feed goes in before the note only where the text lacks one at its end, so "abc" and
// "abc\n" give the same result. An unset text becomes "note\n", with no blank first line.
TEST(PushNoteLine, EndsEachLineWithALineFeed) {
  const struct {
    std::optional<std::string> text;
    std::string_view expected;
  } cases[] = {{"abc", "abc\nnote\n"}, {"abc\n", "abc\nnote\n"}, {"", "note\n"}, {std::nullopt, "note\n"}};
  // c is a copy because push_note_line changes the text in place and the table is const.
  for (auto c : cases) {
    push_note_line(c.text, "note");
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace tav::runner::api
