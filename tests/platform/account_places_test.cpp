#include <gtest/gtest.h>

#include "platform/places.h"
#include "platform/processes.h"

namespace tav::platform {
namespace {

TEST(IsAccountSid, TakesOnlyLocalAndDomainAccounts) {
  struct Case {
    const char* what;
    Sid sid;
    bool account;
  };
  const Case cases[] = {
      {"S-1-5-21-1-2-3-1001",
       {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xE9, 3, 0, 0},
       true},
      {"S-1-5-18 (LocalSystem)", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, false},
      {"S-1-5-32-544", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0}, false},
      {"S-1-16-21 (another authority)", {1, 1, 0, 0, 0, 0, 0, 16, 21, 0, 0, 0}, false},
      {"no sub-authority", {1, 0, 0, 0, 0, 0, 0, 5}, false},
      {"cut short", {1, 1, 0, 0, 0, 0, 0, 5, 21}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_account_sid(c.sid), c.account);
  }
}

TEST(LocalServiceTempDir, LiesInTheServiceProfilesOfTheWindowsFolder) {
  EXPECT_EQ(local_service_temp_dir("D:\\WINNT"),
            "D:\\WINNT\\ServiceProfiles\\LocalService\\AppData\\Local\\Temp");
  EXPECT_EQ(local_service_temp_dir(std::nullopt),
            "C:\\Windows\\ServiceProfiles\\LocalService\\AppData\\Local\\Temp");
}

}  // namespace
}  // namespace tav::platform
