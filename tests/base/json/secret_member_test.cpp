// Members that carry secrets: their reading failures never show what was found.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/json/record.h"
#include "base/json/value.h"
#include "read_json.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace secret_sample {

// One plain text member stands beside three secret ones: a string, a map of strings and a 16-bit
// number. A failure can so arise at the member itself, inside a map or from a range check.
struct Login {
  std::string name;
  std::string token;
  std::map<std::string, std::string> secrets;
  std::optional<std::uint16_t> pin;
};

}  // namespace secret_sample

// `name` carries no `.secret()` mark, which makes it the control for the other three.
template <>
struct Record<secret_sample::Login> {
  static constexpr std::string_view name = "Login";
  static constexpr auto members = std::tuple{
      defaulted("name", &secret_sample::Login::name),
      defaulted("token", &secret_sample::Login::token).secret(),
      defaulted("secrets", &secret_sample::Login::secrets).secret(),
      optional("pin", &secret_sample::Login::pin).secret(),
  };
};

namespace {

using secret_sample::Login;
using ::tav::json::testing::read_json;
using ::tav::testing::FailsWith;
using ::testing::ElementsAre;

// A wrong JSON type gives "invalid type", a number outside the range "invalid value": 123456 is
// above 65535 and -1234 is below zero, while "1234" is a string. The mark also covers the map's
// entries, so `secrets.db` names the key but not the number found there.
TEST(SecretMember, FailuresNameTheKindFoundAndNeverTheValue) {
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"token": 123456})", "token: invalid type: integer, expected a string"},
      {R"({"token": -123456})", "token: invalid type: integer, expected a string"},
      {R"({"token": 1234.5})", "token: invalid type: floating point, expected a string"},
      {R"({"token": true})", "token: invalid type: boolean, expected a string"},
      {R"({"token": ["hunter2"]})", "token: invalid type: sequence, expected a string"},
      {R"({"secrets": "hunter2"})", "secrets: invalid type: string, expected a map"},
      {R"({"secrets": {"db": 123456}})", "secrets.db: invalid type: integer, expected a string"},
      {R"({"pin": 123456})", "pin: invalid value: integer, expected u16"},
      {R"({"pin": -1234})", "pin: invalid value: integer, expected u16"},
      {R"({"pin": "1234"})", "pin: invalid type: string, expected u16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_THAT(read_json<Login>(c.json), FailsWith(c.message));
  }
  // Here the message ends in a position and has no member path. Column 55 is the last digit of 77,
  // the end of the offending token.
  EXPECT_THAT(read_text<Login>(R"({"token": "t0k", "secrets": {"db": "hunter2", "api": 77}})"),
              FailsWith("invalid type: integer, expected a string at line 1 column 55"));
}

TEST(SecretMember, OtherMembersStillShowWhatWasFound) {
  // The unmarked member quotes the 5 it found, although a secret member was read before it.
  EXPECT_THAT(read_text<Login>(R"({"token": "t0k", "name": 5})"),
              FailsWith("invalid type: integer `5`, expected a string at line 1 column 26"));
  // The names come in declaration order.
  EXPECT_EQ(secret_member_names<Login>(), (std::vector<std::string>{"token", "secrets", "pin"}));
}

}  // namespace
}  // namespace tav::json
