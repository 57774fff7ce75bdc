/*
 * Checks how the value of a Cookie header is built from the browser's JSON answer and a step's own
 * cookie. Each row parses an answer, hands it to cookie_header_value with the optional own cookie,
 * and compares the optional string that comes back; nullopt means that there is no new value to
 * set. The last test covers the request side, the parameters that ask for one URL's cookies.
 */
#include "runner/api/cookie_header.h"

#include <gtest/gtest.h>

#include "base/json/value.h"

namespace tav::runner::api {
namespace {

json::Value answer(std::string_view cookies) { return json::parse(cookies).value(); }

TEST(CookieHeader, JoinsTheBrowsersPairsAfterTheStepsOwnCookie) {
  struct Case {
    std::string_view name;
    std::string_view answer;
    std::optional<std::string_view> own;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"pairs in the browser's order", R"({"cookies":[{"name":"a","value":"1"},{"name":"b","value":""}]})",
       std::nullopt, "a=1; b="},
      {"same name twice", R"({"cookies":[{"name":"a","value":"1","path":"/x"},{"name":"a","value":"2"}]})",
       std::nullopt, "a=1; a=2"},
      {"own cookie first", R"({"cookies":[{"name":"a","value":"1"}]})", "x=9", "x=9; a=1"},
      {"empty own cookie replaced", R"({"cookies":[{"name":"a","value":"1"}]})", "", "a=1"},
      {"non-ASCII own cookie replaced", R"({"cookies":[{"name":"a","value":"1"}]})", "x=\xc3\xa9", "a=1"},
      {"tab kept in own cookie", R"({"cookies":[{"name":"a","value":"1"}]})", "x=\t9", "x=\t9; a=1"},
      {"no cookies", R"({"cookies":[]})", "x=9", std::nullopt},
      {"cookies not an array", R"({"cookies":{}})", std::nullopt, std::nullopt},
      {"no cookies member", R"({})", std::nullopt, std::nullopt},
      {"unusable elements skipped",
       R"({"cookies":[{"name":"","value":"1"},{"name":"n","value":5},{"name":"m"},"x=1",{"name":"b","value":"2"}]})",
       std::nullopt, "b=2"},
      {"control character leaves the header alone", R"({"cookies":[{"name":"a","value":"1\u0001"}]})", "x=9",
       std::nullopt},
      {"DEL leaves the header alone", R"({"cookies":[{"name":"a","value":"\u007f"}]})", std::nullopt,
       std::nullopt},
      {"non-ASCII pair value is sent", R"({"cookies":[{"name":"a","value":"\u00e9"}]})", std::nullopt,
       "a=\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cookie_header_value(answer(c.answer), c.own), c.value);
  }
}

TEST(CookieHeader, AsksForTheCookiesOfOneUrl) {
  EXPECT_EQ(json::write_compact(cookies_command_params("https://a.example/x?y")),
            R"({"urls":["https://a.example/x?y"]})");
}

}  // namespace
}  // namespace tav::runner::api
