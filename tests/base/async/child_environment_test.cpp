/*
 * Checks which variables a child process may see and in what form. The same names have to be
 * withheld whether they come as a bare name, as an entry in a list, or on the way into the sorted
 * UTF-16 block for Windows. The last test applies this to the environment of the test process
 * itself.
 */
#include "base/async/child_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace tav::async {
namespace {

using ::testing::ElementsAre;

TEST(ChildEnvironment, WithholdsTheTokenTheSecretsAndTheDesktopPassword) {
  struct Case {
    const char* name;
    bool withheld;
  };
  // The token and the password match as whole names, so TAVOLIN_AGENT_TOKEN_FILE passes.
  // TAVOLIN_SECRET_ matches as a prefix with its last underscore, so TAVOLIN_SECRETS passes.
  const Case cases[] = {
      {"TAVOLIN_AGENT_TOKEN", true},
      {"TAVOLIN_DESKTOP_PASSWORD", true},
      {"TAVOLIN_SECRET_DB", true},
      {"TAVOLIN_SECRET_", true},
      {"tavolin_secret_db", true},  // Windows names compare without case
      {"Tavolin_Agent_Token", true},
      {"TAVOLIN_INSTANCE_ID", false},
      {"TAVOLIN_AGENT_TOKEN_FILE", false},
      {"TAVOLIN_SECRETS", false},
      {"MY_TAVOLIN_SECRET_DB", false},
      {"PATH", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_withheld_from_children(c.name), c.withheld) << c.name;
}

TEST(ChildEnvironment, KeepsEveryOtherEntryInItsOrder) {
  // An entry without any '=' is taken as a name, so the last one goes too.
  EXPECT_THAT(inheritable_environment({"PATH=/bin", "TAVOLIN_SECRET_X=a=b", "=C:=C:\\work",
                                       "TAVOLIN_AGENT_TOKEN=t", "HOME=/root", "TAVOLIN_DESKTOP_PASSWORD"}),
              ElementsAre("PATH=/bin", "=C:=C:\\work", "HOME=/root"));
}

// The block that both Windows starts (a child process and the browser) hand to CreateProcessW.
TEST(ChildEnvironment, TheWindowsBlockIsSortedWideAndEndsWithTwoNuls) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    // No value where the entries cannot be made into a block.
    std::optional<std::u16string> block;
  };
  // The s suffix keeps the NULs inside each literal. Names compare in upper case: ab counts as AB
  // and precedes A_B, since 'B' (0x42) is below '_' (0x5F).
  const Case cases[] = {
      {"no entry", {}, u"\0\0"s},
      {"letters without case, '_' after them as in upper case",
       {"PATH=/bin", "b=2", "A_B=3", "ab=4"},
       u"ab=4\0A_B=3\0b=2\0PATH=/bin\0\0"s},
      {"by name, not by the whole entry", {"A!=1", "A=2"}, u"A=2\0A!=1\0\0"s},
      {"per-drive folders first", {"Z=1", "=C:=C:\\work"}, u"=C:=C:\\work\0Z=1\0\0"s},
      {"equal names keep their order", {"a=1", "A=2"}, u"a=1\0A=2\0\0"s},
      {"what no child may see is left out",
       {"TAVOLIN_SECRET_DB=x", "HOME=/root", "tavolin_agent_token=t"},
       u"HOME=/root\0\0"s},
      {"UTF-16, a pair for a character beyond the first plane",
       {"\xC3\x89=\xF0\x9F\x98\x80", "Z=1"},
       u"Z=1\0\u00C9=\U0001F600\0\0"s},
      {"invalid UTF-8", {"A=\xFF"}, std::nullopt},
      {"a NUL inside", {"A=1"s + '\0' + "2"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(environment_block(c.entries), c.block);
  }
}

TEST(ChildEnvironment, OurOwnEnvironmentLosesWhatIsWithheld) {
  // putenv keeps the text itself; the C runtime of Windows passes it on to the system's table.
  static char entry[] = "TAVOLIN_SECRET_OWN_TEST=hidden";
  ASSERT_EQ(::putenv(entry), 0);
  const auto entries = own_inheritable_environment();
  EXPECT_THAT(entries, ::testing::Each(::testing::Not(::testing::HasSubstr("TAVOLIN_SECRET_OWN_TEST"))));
  // Each also holds for an empty list, so this shows that something was left to look at.
  EXPECT_FALSE(entries.empty());
}

}  // namespace
}  // namespace tav::async
