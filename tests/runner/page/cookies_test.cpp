/*
 * Pins down three cookie conversions: a browser's cookie into the record that scripts see, a start
 * URL into the address its cookies are set under, and a test's cookie into the params sent to the
 * browser. JSON results are compared as compact text with their members in alphabetical order, so
 * an added, dropped or retyped member shows as a difference.
 */
#include "runner/page/cookies.h"

#include <gtest/gtest.h>

#include "base/json/value.h"
#include "testing/json_members.h"

namespace tav::runner::page {
namespace {

using tav::testing::member_at;

TEST(CookieRecord, GivesTheScriptsFormOfABrowserCookie) {
  const api::SecretMask secrets(std::map<std::string, std::string>{{"token", "s3cr3t"}});
  struct Case {
    const char* name;
    const char* cookie;
    const char* record;
  };
  // A member that is absent or of the wrong type falls back to "" for text, false for a flag and
  // null for the expiry or the same-site value. In the last case the name 5 becomes "" and "yes"
  // becomes false, so the cookie does not count as httpOnly and its value stays in the record as
  // "".
  const Case cases[] = {
      {"persistent, fraction dropped, secret masked twice",
       R"({"name":"a","value":"s3cr3t-s3cr3t","domain":"x.test","path":"/","expires":1800000000.75,"httpOnly":false,"secure":true,"session":false,"sameSite":"Lax"})",
       R"({"domain":"x.test","expires":1800000000,"httpOnly":false,"name":"a","path":"/","sameSite":"Lax","secure":true,"value":"<secret:token>-<secret:token>"})"},
      {"httpOnly: no value", R"({"name":"h","value":"v","httpOnly":true,"sameSite":"Strict"})",
       R"({"domain":"","expires":null,"httpOnly":true,"name":"h","path":"","sameSite":"Strict","secure":false})"},
      {"session cookie, unknown same-site spelling",
       R"({"name":"s","value":"","expires":-1,"session":true,"sameSite":"lax"})",
       R"({"domain":"","expires":null,"httpOnly":false,"name":"s","path":"","sameSite":null,"secure":false,"value":""})"},
      {"expiry 0 and members of other types", R"({"name":5,"value":null,"expires":0,"httpOnly":"yes"})",
       R"({"domain":"","expires":null,"httpOnly":false,"name":"","path":"","sameSite":null,"secure":false,"value":""})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(json::write_compact(cookie_record(json::parse(test.cookie).value(), secrets)), test.record);
  }
}

// The host is lower-cased and a scheme's default port is dropped: 80 goes, 8443 stays. A URL that
// parses but has no origin gives "null", while text that is no URL comes back unchanged.
TEST(CookieUrl, IsTheOriginOfTheStartUrl) {
  EXPECT_EQ(cookie_url("https://Example.test:8443/a/b?q=1#f"), "https://example.test:8443");
  EXPECT_EQ(cookie_url("http://example.test:80/x"), "http://example.test");
  EXPECT_EQ(cookie_url("about:blank"), "null");
  EXPECT_EQ(cookie_url("file:///tmp/x"), "null");
  EXPECT_EQ(cookie_url(""), "");
  EXPECT_EQ(cookie_url("not a url"), "not a url");
}

TEST(CookieParams, SetATestCookieUnderItsDomainOrTheStartUrl) {
  spec::Cookie cookie{.name = "n",
                      .value = "v",
                      .domain = std::nullopt,
                      .path = "/",
                      .secure = false,
                      .http_only = true,
                      .same_site = "Lax"};
  EXPECT_EQ(
      json::write_compact(cookie_params(cookie, "http://127.0.0.1:8080/start")),
      R"({"httpOnly":true,"name":"n","path":"/","sameSite":"Lax","secure":false,"url":"http://127.0.0.1:8080","value":"v"})");
  // Leading dots shrink to one and a bare host name gains one, but an IP address takes none.
  const std::pair<const char*, const char*> domains[] = {{"..example.test", ".example.test"},
                                                         {"example.test", ".example.test"},
                                                         {"127.0.0.1", "127.0.0.1"},
                                                         {"::1", "::1"}};
  for (const auto& [given, sent] : domains) {
    SCOPED_TRACE(given);
    cookie.domain = given;
    const auto params = cookie_params(cookie, "http://127.0.0.1/");
    EXPECT_EQ(member_at(params, "/domain"), sent);
    // The params carry either a domain or a url, so the start URL must not be sent once the cookie
    // names its own domain.
    EXPECT_FALSE(params.contains("url"));
  }
}

}  // namespace
}  // namespace tav::runner::page
