// The body of an exploration "open" request as the session reads it (`read_open_options`): a
// browser session or a desktop one, every key with a default. The runner never writes the record:
// the written values below only show what was read (null: absent).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/value.h"
#include "runner/explore/explore_session.h"

namespace tav::runner::explore {
namespace {

struct OpenOptionsCase {
  std::string_view body;
  bool reads;
  std::string_view expected;  // the JSON written back from what was read, or the error's text
};

std::string normal_open_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "unreadable JSON in the case table: " + value.error().text();
  return json::write_compact(value.value());
}

TEST(OpenOptions, ReadsABrowserOrADesktopSession) {
  const std::string unknown_in_browser =
      "browser.start_url: unknown field `start_url`, expected one of `startUrl`, `allowHosts`, `viewport`, "
      "`locale`, `timezone`, `colorScheme`, `permissions`, `geolocation`, `cookies`, `httpAuth`";
  constexpr std::string_view kEmpty =
      R"({"allow_hosts":[],"app":null,"args":[],"browser":null,"screenshot":false,"secret_values":{},
          "secrets_withheld":{},"start_url":"","viewport":null})";
  const OpenOptionsCase kCases[] = {
      // Everything has a default: a browser session with an empty start address.
      {R"({})", true, kEmpty},
      {R"([])", true, kEmpty},
      {R"({"app":null,"viewport":null,"browser":null})", true, kEmpty},
      // Unknown keys are skipped unchecked, camelCase spellings included.
      {R"({"startUrl":"https://a.example","later":[{"x":null}]})", true, kEmpty},
      {R"({"app":"calc"})", true,
       R"({"allow_hosts":[],"app":"calc","args":[],"browser":null,"screenshot":false,"secret_values":{},
           "secrets_withheld":{},"start_url":"","viewport":null})"},
      {R"({"start_url":"https://a.example","allow_hosts":["a.example"],"viewport":[800,600],
           "browser":{"startUrl":"https://a.example","locale":"fr"},"secret_values":{"pw":"x"},
           "secrets_withheld":{"token":"t"},"screenshot":true})",
       true,
       R"({"allow_hosts":["a.example"],"app":null,"args":[],
           "browser":{"allowHosts":[],"cookies":[],"locale":"fr","permissions":[],"startUrl":"https://a.example"},
           "screenshot":true,"secret_values":{"pw":"x"},"secrets_withheld":{"token":"t"},
           "start_url":"https://a.example","viewport":{"height":600,"width":800}})"},
      {R"(["u","calc",["-x"],[],null,null,{},{},true])", true,
       R"({"allow_hosts":[],"app":"calc","args":["-x"],"browser":null,"screenshot":true,"secret_values":{},
           "secrets_withheld":{},"start_url":"u","viewport":null})"},
      {R"(["u","calc",["-x"],[],null,null,{},{},true,0])", false,
       "invalid length 10, expected fewer elements in array"},
      {R"({"start_url":null})", false, "start_url: invalid type: null, expected a string"},
      {R"({"secret_values":{"pw":5}})", false,
       "secret_values.pw: invalid type: integer `5`, expected a string"},
      {R"({"secrets_withheld":null})", false, "secrets_withheld: invalid type: null, expected a map"},
      {R"({"args":null})", false, "args: invalid type: null, expected a sequence"},
      {R"({"screenshot":"yes"})", false, R"(screenshot: invalid type: string "yes", expected a boolean)"},
      // The nested records are read at once, by their own rules.
      {R"({"browser":{"allowHosts":[]}})", false, "browser: missing field `startUrl`"},
      {R"({"browser":{"startUrl":"s","start_url":"s"}})", false, unknown_in_browser},
      {R"({"viewport":{"width":800}})", false, "viewport: missing field `height`"},
      {R"("calc")", false, R"(invalid type: string "calc", expected struct OpenOptions)"},
  };
  for (const OpenOptionsCase& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto body = json::parse(c.body);
    ASSERT_TRUE(body) << body.error().text();
    const auto read = read_open_options(body.value());
    if (!c.reads) {
      ASSERT_FALSE(read) << "read as " << json::write_compact(json::to_value(read.value()));
      EXPECT_EQ(read.error().text(), c.expected);
      continue;
    }
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(json::write_compact(json::to_value(read.value())), normal_open_json(c.expected));
  }
}

}  // namespace
}  // namespace tav::runner::explore
