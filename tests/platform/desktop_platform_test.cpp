// The account matching of the desktop user's session.
#include <gtest/gtest.h>

#include "platform/desktop_platform.h"

namespace tav::platform {
namespace {

TEST(UserNamesMatch, ComparesUserAndDomainIgnoringAsciiCase) {
  struct Case {
    std::string_view wanted;
    std::string_view session;
    bool matches;
  };
  const Case cases[] = {
      {"u", "HOST\\U", true},
      {"HOST\\u", "host\\u", true},
      {"u@host", "HOST\\u", true},
      {".\\u", "OTHER\\u", true},
      {"HOST\\u", "u", true},
      {"HOST\\u", "OTHER\\u", false},
      {"u", "HOST\\uu", false},
      {"Ü", "ü", false},
      {"u@other", "HOST\\u", false},
      {"user@corp.example", "CORP\\user", true},
      {"user@other.corp", "CORP\\user", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.wanted) + " ~ " + std::string(each.session));
    EXPECT_EQ(user_names_match(each.wanted, each.session), each.matches);
  }
}

TEST(TsconFailureText, SaysWhatTsconSaidOrItsExitCode) {
  EXPECT_EQ(tscon_failure_text(3, 1, "out\n", " access denied\r\n"),
            "tscon 3 /dest:console failed: access denied");
  EXPECT_EQ(tscon_failure_text(3, 1, " said on out \n", "  "), "tscon 3 /dest:console failed: said on out");
  EXPECT_EQ(tscon_failure_text(3, 1, "", ""), "tscon 3 /dest:console failed: exit status exit code: 1");
  EXPECT_EQ(tscon_failure_text(3, 0xC0000005U, "", ""),
            "tscon 3 /dest:console failed: exit status exit code: 0xc0000005");
}

TEST(SessionConnectionName, NamesEachState) {
  EXPECT_EQ(session_connection_name(SessionConnection::Active), "Active");
  EXPECT_EQ(session_connection_name(SessionConnection::Disconnected), "Disconnected");
  EXPECT_EQ(session_connection_name(SessionConnection::Other), "Other");
}

}  // namespace
}  // namespace tav::platform
