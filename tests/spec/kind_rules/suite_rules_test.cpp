/*
 * Builds suites in memory and compares what check_suite reports on them through kind_findings. One
 * test breaks nearly all the fields at once to fix the order of the rules; the others take one
 * rule each to its limits. They start from suite_of, whose single test name keeps the suite free
 * of other findings, so a finding can be put down to the field under test.
 */
#include "spec/rules/suite_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kind_rules_fixture.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Suite suite_of(std::vector<std::string> tests = {"login"}) {
  Suite suite;
  suite.tests = std::move(tests);
  return suite;
}

std::vector<std::string> findings(const Suite& suite) { return kind_findings(&check_suite, suite); }

TEST(SuiteRules, EveryStepInOrder) {
  // Each field from here on breaks a rule, and no failure stops the checks behind it. The single
  // notification breaks three: its URL is not https, "Passed" has a capital, and github has no
  // repo. The timezone is judged as a name because a schedule is present, even though that
  // schedule is itself invalid.
  Suite suite = suite_of({"Smoke"});
  suite.environment = "Prod_1";
  suite.params = {{"table", json::Value::object()}};
  suite.retries = 3;
  suite.max_parallel = 0;
  suite.setup = "-x";
  suite.teardown = "Teardown";
  suite.quarantine = {"UPPER"};
  suite.matrix = {{"os", {}}};
  suite.cases = {SuiteCaseRow{.name = "   ", .params = {}}};
  suite.schedule = "* * *";
  suite.timezone = "Mars/Olympus";
  suite.notify = {SuiteNotify{.kind = SuiteNotifyKind::Github, .url = "http://x", .on = {"Passed"}}};
  EXPECT_THAT(
      findings(suite),
      ElementsAre(
          "suite.environment: \"Prod_1\" is not an environment name (spec.environment)",
          "suite.params: params.table: a value is a string, number, boolean or list of them "
          "(spec.params.table)",
          "suite.retries: retries is 0 to 2 (spec.retries)",
          "suite.max_parallel: maxParallel is at least 1 (spec.maxParallel)",
          "suite.test_name: \"Smoke\" is not a test name (lowercase letters, digits, . and -, * for any run "
          "of them) "
          "(spec.tests)",
          "suite.setup: invalid setup test name \"-x\" (spec.setup)",
          "suite.teardown: invalid teardown test name \"Teardown\" (spec.teardown)",
          "suite.quarantine: \"UPPER\" is not a test name (lowercase letters, digits, . and -, * for any run "
          "of them) "
          "(spec.quarantine)",
          "suite.matrix: matrix.os: list of values cannot be empty (spec.matrix.os)",
          "suite.cases: cases.0.name must be 1 to 128 printable characters (spec.cases.0.name)",
          "suite.schedule: invalid schedule \"* * *\": cron expression must have 5 fields (minute hour "
          "day-of-month month day-of-week), got 3 (spec.schedule)",
          "suite.timezone: timezone \"Mars/Olympus\" is not an IANA time zone such as UTC or Europe/Berlin "
          "(spec.timezone)",
          "suite.notify_url: notify.0.url \"http://x\" must be an https:// URL (spec.notify.0.url)",
          "suite.notify_on: notify.0.on: \"Passed\" is not \"passed\", \"failed\", \"error\" or "
          "\"cancelled\" "
          "(spec.notify.0.on)",
          "suite.notify_repo: notify.0: github requires repo (\"owner/repo\") (spec.notify.0.repo)"));
}

TEST(SuiteRules, TestNamesHaveNoRuleOnTheirEnds) {
  // The entry "-x" is accepted in the list of tests, though the same text is refused as a setup
  // test above. Length is limited to 253 characters; the 254 below fails.
  EXPECT_THAT(findings(suite_of({"smoke-*", "a..b", "-x", std::string(253, 'a')})), IsEmpty());
  EXPECT_THAT(findings(suite_of({})),
              ElementsAre("suite.tests: a suite names at least one test or sets testSelector (spec.tests)"));
  Suite selected = suite_of({});
  // A selector stands in for the names, so an empty list of tests is then accepted, even with an
  // empty selector.
  selected.test_selector = core::Selector{};
  EXPECT_THAT(findings(selected), IsEmpty());
  EXPECT_EQ(findings(suite_of({"", std::string(254, 'a')})).size(), 2u);
}

TEST(SuiteRules, MatrixOfThirtyTwoCombinationsPasses) {
  Suite suite = suite_of();
  // Four values times eight make exactly 32, the largest count accepted; three times eleven below
  // make 33.
  suite.matrix = {{"a", {1, 2, 3, 4}}, {"b", {1, 2, 3, 4, 5, 6, 7, 8}}};
  EXPECT_THAT(findings(suite), IsEmpty());
  suite.matrix = {{"a", {1, 2, 3}}, {"b", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  // Too many combinations are refused by their count; the exclusion is never expanded.
  suite.matrix_exclude = {{{"a", 1}}};
  EXPECT_THAT(
      findings(suite),
      ElementsAre("suite.matrix: matrix produces 33 combinations; at most 32 are allowed (spec.matrix)"));
}

TEST(SuiteRules, MatrixCountSaturates) {
  Suite suite = suite_of();
  // Five lists of 65536 values, 2^16 each, multiply to 2^80. In 64-bit arithmetic that would wrap
  // to 0 and pass the limit, so the count has to stop at the largest value, 2^64 - 1, which the
  // message shows.
  const std::vector<json::Value> values(65536, 1);
  for (const char* key : {"a", "b", "c", "d", "e"}) suite.matrix[key] = values;
  EXPECT_THAT(findings(suite),
              ElementsAre("suite.matrix: matrix produces 18446744073709551615 combinations; at "
                          "most 32 are allowed (spec.matrix)"));
}

TEST(SuiteRules, ExclusionsMustLeaveACombination) {
  Suite suite = suite_of();
  suite.matrix = {{"os", {"linux"}}, {"n", {1.0}}};
  // An exclusion may name some of the keys: os alone matches the one combination of linux and 1.0,
  // which leaves none.
  suite.matrix_exclude = {{{"os", "linux"}}};
  EXPECT_THAT(findings(suite),
              ElementsAre("suite.matrix_exclude: matrixExclude excludes every combination of "
                          "matrix (spec.matrixExclude)"));
  // 1 is not 1.0, and windows is no value of os.
  suite.matrix_exclude = {{{"n", 1}}, {{"os", "windows"}}};
  // Exclusions that match no combination are not findings.
  EXPECT_THAT(findings(suite), IsEmpty());
}

TEST(SuiteRules, ExclusionsNeedAMatrix) {
  Suite suite = suite_of();
  // Without a matrix there is one finding for the whole field, not one for each of the two
  // entries.
  suite.matrix_exclude = {{{"os", "linux"}}, {}};
  EXPECT_THAT(findings(suite),
              ElementsAre("suite.matrix_exclude: matrixExclude requires matrix (spec.matrixExclude)"));
}

TEST(SuiteRules, MoreThanSixtyFourCasesStillGetTheirRules) {
  Suite suite = suite_of();
  // All 65 cases share a name, so the 64 after the first are repeats. With the finding for the
  // count that makes 65 lines.
  for (int index = 0; index < 65; ++index) suite.cases.push_back({.name = "case", .params = {}});
  const std::vector<std::string> lines = findings(suite);
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines[0], "suite.cases: suite has 65 cases; at most 64 are allowed (spec.cases)");
  EXPECT_EQ(lines[1], "suite.cases: case name \"case\" appears twice (spec.cases.1.name)");
}

TEST(SuiteRules, CaseNamesAreComparedUntrimmed) {
  Suite suite = suite_of();
  // The leading space makes " a" and "a" different names, so no repeat is reported. In the second
  // case $ok passes, while 1bad breaks two rules, its first character and the list nested in its
  // value, and gets a finding for each.
  suite.cases = {{.name = " a", .params = {}},
                 {.name = "a", .params = {{"$ok", 1}, {"1bad", json::Value::array({json::Value::array()})}}}};
  EXPECT_THAT(
      findings(suite),
      ElementsAre(
          "suite.cases: cases.1.params.1bad: key must be an identifier ([A-Za-z_$][A-Za-z0-9_$]*) "
          "(spec.cases.1.params.1bad)",
          "suite.cases: cases.1.params.1bad: values must be strings, numbers, booleans or lists of them "
          "(spec.cases.1.params.1bad)"));
}

TEST(SuiteRules, NotificationUrls) {
  // A bare scheme or a control character fails the URL rule itself; a URL that passes it can still
  // lack a host. A repeated scheme does not count as a host: doubled with nothing behind it, it is
  // refused, and with a host name behind it, it passes.
  const struct {
    std::string url;
    std::string finding;  // empty: none
  } cases[] = {
      {"https://hooks.example.org/x", ""},
      {"https://https://hooks.example.org", ""},
      {"https://", "must be an https:// URL"},
      {"http://hooks.example.org", "must be an https:// URL"},
      {"https://hooks.example.org/\t", "must be an https:// URL"},
      {"https:///path", "has no host"},
      {"https://?q", "has no host"},
      {"https://a b/x", "has no host"},
      {"https://https://", "has no host"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.url);
    Suite suite = suite_of();
    suite.notify = {SuiteNotify{.kind = SuiteNotifyKind::Webhook, .url = entry.url}};
    const std::vector<std::string> lines = findings(suite);
    if (entry.finding.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      // The size is asserted first because the next line reads lines[0].
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], ::testing::HasSubstr(entry.finding));
    }
  }
}

TEST(SuiteRules, NotificationRepositories) {
  // Github takes exactly two non-empty parts without spaces. Gitlab also takes deeper group paths
  // and a plain number, but not a blank text. A webhook ignores the field, so even a blank one
  // passes.
  const struct {
    SuiteNotifyKind kind;
    std::optional<std::string> repo;
    bool refused;
  } cases[] = {
      {SuiteNotifyKind::Github, "owner/repo", false},
      {SuiteNotifyKind::Github, "owner/", true},
      {SuiteNotifyKind::Github, "/repo", true},
      {SuiteNotifyKind::Github, "a/b/c", true},
      {SuiteNotifyKind::Github, "owner/re po", true},
      {SuiteNotifyKind::Github, std::nullopt, true},
      {SuiteNotifyKind::Gitlab, "group/sub/project", false},
      {SuiteNotifyKind::Gitlab, "42", false},
      {SuiteNotifyKind::Gitlab, "   ", true},
      {SuiteNotifyKind::Gitlab, std::nullopt, true},
      {SuiteNotifyKind::Webhook, "   ", false},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.repo.value_or("(none)"));
    Suite suite = suite_of();
    suite.notify = {SuiteNotify{.kind = entry.kind, .url = "https://x.example.org", .repo = entry.repo}};
    EXPECT_EQ(findings(suite).size(), entry.refused ? 1u : 0u);
  }
}

TEST(SuiteRules, TimeZonesAreIanaNamesWithASchedule) {
  Suite suite = suite_of();
  suite.timezone = "Not/AZone";
  // The zone is unknown too, but without a schedule the missing schedule is all that is reported.
  EXPECT_THAT(findings(suite), ElementsAre("suite.timezone: timezone requires schedule (spec.timezone)"));
  suite.schedule = "0 9 * * MON-FRI";
  // Zone names may have more than two parts, as the last one shows.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires"}) {
    suite.timezone = zone;
    EXPECT_THAT(findings(suite), IsEmpty()) << zone;
  }
  // The tz directory's "localtime" is the host's own setting, not a zone.
  for (const char* zone : {"localtime", "utc", "/etc/localtime", "../UTC", "posix/UTC", ""}) {
    // Zone names are case-sensitive, and path forms are refused even where they would lead to a
    // real zone file: absolute paths, steps to a parent directory and the posix subdirectory.
    suite.timezone = zone;
    EXPECT_EQ(findings(suite).size(), 1u) << zone;
  }
}

}  // namespace
}  // namespace tav::spec
