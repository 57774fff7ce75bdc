/*
 * Checks how version requirement texts are read, using tables of input and expected outcome. A
 * text goes through parse_version_requirement, and the text_of overloads turn the result back into
 * one string, so a single comparison covers operators, numbers and pre-releases in order. Refusals
 * are matched by message through FailsWith. The last test covers parse_agent_versions, which also
 * keeps the source text and quotes it in its errors.
 */
#include "spec/objects/version_requirement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using ::tav::testing::FailsWith;

// A comparator written back compactly: "<op><major>.<minor>.<patch>[-pre]", "*" for what is left
// out or a wildcard.
std::string text_of(const VersionComparator& comparator) {
  // Indexed by the enumerator's value, so the list must follow the declared order of the
  // operators; otherwise the wrong sign is printed.
  static constexpr const char* kOps[] = {"=", ">", ">=", "<", "<=", "~", "^"};
  const auto number = [](const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("*");
  };
  std::string text = kOps[static_cast<int>(comparator.op)] + number(comparator.major) + "." +
                     number(comparator.minor) + "." + number(comparator.patch);
  if (!comparator.pre_release.empty()) text += "-" + comparator.pre_release;
  return text;
}

// A refusal becomes a string too, so a row that should parse but does not shows the reason in the
// failed comparison.
std::string text_of(const Result<VersionRequirement>& requirement) {
  if (!requirement) return "error: " + requirement.error().text();
  std::string text;
  for (const auto& comparator : requirement.value().comparators) {
    if (!text.empty()) text += ", ";
    text += text_of(comparator);
  }
  return text;
}

// A version without an operator reads as a caret: 1.2.3 gives ^1.2.3. Left-out numbers and
// wildcards both end up absent, so 1.x and 1.X.* give the same result. The last row holds the
// largest 64-bit unsigned number.
TEST(VersionRequirement, ReadsComparators) {
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      {">=1.30, <2", ">=1.30.*, <2.*.*"},
      {"  >= 1.30 ,<2  ", ">=1.30.*, <2.*.*"},
      {"1.2.3", "^1.2.3"},
      {"=1.2.3-rc.1", "=1.2.3-rc.1"},
      {"~1.2", "~1.2.*"},
      {"^0.9", "^0.9.*"},
      {"*", "^*.*.*"},
      {"1.x", "^1.*.*"},
      {"1.X.*", "^1.*.*"},
      {">0.0.0", ">0.0.0"},
      {"<=18446744073709551615", "<=18446744073709551615.*.*"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(text_of(parse_version_requirement(entry.text)), entry.read);
  }
}

// The operator is taken off before the numbers are read: in =>1 the operator is =, which leaves >1
// as a bad major number.
TEST(VersionRequirement, RefusesWithItsOwnMessage) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "empty version requirement"},
      {"  ", "empty version requirement"},
      {"latest", "invalid major version number \"latest\""},
      {">=1.30,", "empty comparator after \",\""},
      {",1", "empty comparator before \",\""},
      {"1,,2", "empty comparator after \",\""},
      {">=", ">= needs a version"},
      {">=*", ">= needs a version number, not a wildcard"},
      {"01.2", "leading zero in major version number \"01\""},
      {"1.02", "leading zero in minor version number \"02\""},
      {"1.2.3.4", "version \"1.2.3.4\" has more than three numbers"},
      {"1.*.3", "a number cannot follow a wildcard in \"1.*.3\""},
      {"1.2-rc1", "a pre-release needs major.minor.patch: \"1.2-rc1\""},
      {"1.2.3-01", "invalid pre-release \"01\""},
      {"1.2.3-", "invalid pre-release \"\""},
      {"1.2.3+b1", "build metadata has no place in a requirement: \"1.2.3+b1\""},
      {"1 .2", "unexpected blank in version \"1 .2\""},
      {"1.", "invalid minor version number \"\""},
      {"18446744073709551616", "major version number \"18446744073709551616\" is too large"},
      {"=>1", "invalid major version number \">1\""},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(parse_version_requirement(entry.text), FailsWith(entry.message));
  }
}

TEST(VersionRequirement, AtMostThirtyTwoComparators) {
  // One comparator plus the 31 from the loop makes 32, the last count accepted.
  std::string text = ">=1";
  for (int index = 1; index < 32; ++index) text += ", >=1";
  EXPECT_TRUE(parse_version_requirement(text).has_value());
  EXPECT_THAT(parse_version_requirement(text + ", >=1"), FailsWith("more than 32 comparators"));
}

TEST(VersionRequirement, AgentVersionsKeepTheTextAsWritten) {
  auto versions = parse_agent_versions(">=1.30, <2");
  ASSERT_TRUE(versions.has_value());
  EXPECT_EQ(versions.value().text, ">=1.30, <2");
  EXPECT_EQ(versions.value().requirement.comparators.size(), 2u);
  EXPECT_THAT(parse_agent_versions("latest"),
              FailsWith("agentVersions \"latest\": invalid major version number \"latest\""));
  // The tab must appear escaped in the message; the reason after the prefix is left open.
  EXPECT_THAT(parse_agent_versions("a\tb"), FailsWith(::testing::StartsWith("agentVersions \"a\\tb\": ")));
}

}  // namespace
}  // namespace tav::spec
