#include "base/async/child_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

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
  EXPECT_THAT(inheritable_environment({"PATH=/bin", "TAVOLIN_SECRET_X=a=b", "=C:=C:\\work",
                                       "TAVOLIN_AGENT_TOKEN=t", "HOME=/root", "TAVOLIN_DESKTOP_PASSWORD"}),
              ElementsAre("PATH=/bin", "=C:=C:\\work", "HOME=/root"));
}

TEST(ChildEnvironment, OurOwnEnvironmentLosesWhatIsWithheld) {
  // putenv keeps the text itself; the C runtime of Windows passes it on to the system's table.
  static char entry[] = "TAVOLIN_SECRET_OWN_TEST=hidden";
  ASSERT_EQ(::putenv(entry), 0);
  const auto entries = own_inheritable_environment();
  EXPECT_THAT(entries, ::testing::Each(::testing::Not(::testing::HasSubstr("TAVOLIN_SECRET_OWN_TEST"))));
  EXPECT_FALSE(entries.empty());
}

}  // namespace
}  // namespace tav::async
