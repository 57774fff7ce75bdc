/*
 * Checks how environment names are matched against patterns in which a star stands for zero or
 * more bytes, and how a test's own pattern list decides which environments it allows. The first
 * table feeds pattern and name pairs to name_pattern_matches; the second builds a Test for each
 * row and asks test_allows_environment, whose answers follow the same star rule.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "spec/objects/environment_pattern.h"

namespace tav::spec {
namespace {

TEST(EnvironmentPattern, MatchesStarsAsAnyRun) {
  struct Case {
    std::string_view pattern;
    std::string_view name;
    bool matches;
  };
  // Text before the first star and after the last one is tied to the ends of the name and takes up
  // separate bytes: ab*ba needs four, so aba fails. In a*c*b*d against abcd, c is found at index 2
  // and no b follows it.
  const Case kCases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"**", "", true},
      {"prod", "prod", true},
      {"prod", "prod-eu", false},
      {"prod", "Prod", false},
      {"", "", true},
      {"", "x", false},
      {"prod-*", "prod-", true},
      {"prod-*", "prod-eu", true},
      {"prod-*", "prod", false},
      {"*-eu", "prod-eu", true},
      {"*-eu", "prod-eu-1", false},
      {"*-eu-*", "a-eu-b", true},
      {"*-eu-*", "a-eu", false},
      {"*-eu-*", "-eu-", true},
      // The two ends may not share characters.
      {"ab*ba", "aba", false},
      {"ab*ba", "abba", true},
      {"a*a", "a", false},
      // Middle pieces in order, each after the previous one, and between the two ends.
      {"a*b*c*d", "axbycxd", true},
      {"a*c*b*d", "abcd", false},
      {"x*yy*y", "xyyy", true},
      {"x*yy*y", "xyy", false},
      {"*b*b*", "ab", false},
      {"*b*b*", "abab", true},
      // Upper and lower case differ; bytes are compared as they are.
      {"staging-*", "STAGING-eu", false},
      {"é*", "étape", true},
  };
  for (const Case& test_case : kCases) {
    SCOPED_TRACE(std::string(test_case.pattern) + " / " + std::string(test_case.name));
    EXPECT_EQ(name_pattern_matches(test_case.pattern, test_case.name), test_case.matches);
  }
}

TEST(EnvironmentPattern, TestAllowsEnvironment) {
  struct Case {
    std::vector<std::string> environments;
    std::string_view environment;
    bool allowed;
  };
  // An empty list allows any environment, even the empty name, while a filled list needs one
  // matching pattern. A list holding one empty pattern is not an empty list: that pattern matches
  // just the empty name, so dev is refused.
  const Case kCases[] = {
      {{}, "dev", true},
      {{}, "", true},
      {{"staging", "prod-*"}, "dev", false},
      {{"staging", "prod-*"}, "staging", true},
      {{"staging", "prod-*"}, "prod-eu", true},
      {{"staging-*"}, "staging-eu", true},
      {{"staging-*"}, "staging", false},
      {{""}, "dev", false},
  };
  for (const Case& test_case : kCases) {
    SCOPED_TRACE(test_case.environment);
    spec::Test test;
    test.environments = test_case.environments;
    EXPECT_EQ(test_allows_environment(test, test_case.environment), test_case.allowed);
  }
}

}  // namespace
}  // namespace tav::spec
