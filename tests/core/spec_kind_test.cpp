/*
 * Checks how SpecKind values turn into names and back, and which names a kind accepts. The first
 * test walks the name table in both directions and then pins the error text for unknown names. The
 * second runs a table of names through is_valid_name.
 */
#include "core/spec_kind.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace tav::core {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

TEST(SpecKind, NamesMatchExactlyAndFormatAsThemselves) {
  // The index is cast straight to the enum, so the loop relies on the values running from 0 in the
  // order of kSpecKindNames.
  for (std::size_t index = 0; index < kSpecKindNames.size(); ++index) {
    const auto kind = static_cast<SpecKind>(index);
    EXPECT_THAT(spec_kind_from_name(spec_kind_name(kind)), HasValue(kind));
    EXPECT_EQ(fmt::format("{}", kind), kSpecKindNames[index]);
  }
  EXPECT_EQ(fmt::format("a {} must", SpecKind::RolloutPolicy), "a RolloutPolicy must");
  EXPECT_THAT(spec_kind_from_name("testmodule"), FailsWith(R"(unknown SpecKind "testmodule")"));
  EXPECT_THAT(spec_kind_from_name(" Test"), FailsWith(R"(unknown SpecKind " Test")"));
  // The raw string holds a backslash and a t, not a tab: the message escapes the name it quotes.
  EXPECT_THAT(spec_kind_from_name("Test\t"), FailsWith(R"(unknown SpecKind "Test\t")"));
}

TEST(SpecKind, NameRuleOfEachKind) {
  // Test names stop at 253 characters, while a Secret name of 300 still passes.
  const struct {
    SpecKind kind;
    std::string name;
    bool valid;
  } cases[] = {
      {SpecKind::Test, "a", true},
      {SpecKind::Test, std::string(253, 'a'), true},
      {SpecKind::Test, std::string(254, 'a'), false},
      {SpecKind::Test, "web.1-2", true},
      {SpecKind::Test, "a..b", true},
      {SpecKind::Test, "a--b", true},
      {SpecKind::Test, "web-", false},
      {SpecKind::Test, "-web", false},
      {SpecKind::Test, ".web", false},
      {SpecKind::Test, "Web", false},
      {SpecKind::Test, "web_1", false},
      {SpecKind::Test, "", false},
      {SpecKind::Environment, "prod", true},
      {SpecKind::Environment, "Prod_1", false},
      {SpecKind::Secret, "API_TOKEN", true},
      {SpecKind::Secret, "_", true},
      {SpecKind::Secret, std::string(300, 'x'), true},
      {SpecKind::Secret, "api-token", false},
      {SpecKind::Secret, "", false},
      {SpecKind::Secret, "caf\xc3\xa9", false},
  };
  for (const auto& entry : cases) {
    // The cut keeps the trace short for the names of 253 and more letters.
    SCOPED_TRACE(fmt::format("{} {}", entry.kind, entry.name.substr(0, 20)));
    EXPECT_EQ(is_valid_name(entry.kind, entry.name), entry.valid);
  }
}

}  // namespace
}  // namespace tav::core
