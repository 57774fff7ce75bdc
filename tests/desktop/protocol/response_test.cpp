// The answer line: what the worker writes and what the runner reads of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "desktop/protocol/response.h"
#include "testing/result_matchers.h"

namespace tav::desktop::protocol {
namespace {

using ::tav::testing::FailsWith;
using ::testing::StartsWith;

// Returns the bare answer, starting from an empty string, so that a test can compare the line as a
// whole or hand it straight to deserialize_response.
std::string line_of(const Response& response) {
  std::string line;
  serialize_response(response, line);
  return line;
}

// Lets the tables below spell their answer values as JSON text. Malformed text fails the test but
// still yields a default value, so the table can be built to its end.
json::Value parsed(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << value.error().text();
  // The expectation above does not return, so the result has to be checked again before its value
  // is moved out.
  return value.has_value() ? std::move(value).value() : json::Value();
}

// An answer value that is present but null is written as "ok":null, while an unset ok or err is
// left out. The outer members are not sorted, since id stands before err; only the members inside
// the answer value are, which turns width, height, title into height, title, width. Whole numbers
// in a value stay whole: 1 and -2 gain no fraction next to 2.5.
TEST(AnswerLine, WritesIdThenOkOrErrInDeclaredOrder) {
  const struct {
    Response response;
    std::string line;
  } cases[] = {
      {Response{5, json::Value(nullptr), std::nullopt}, R"({"id":5,"ok":null})"},
      {Response{5, std::nullopt, Failure{FailureKind::Fail, "the element is no longer there"}},
       R"({"id":5,"err":{"kind":"fail","message":"the element is no longer there"}})"},
      // Answer values keep their members sorted by name, whatever order they were built in.
      {Response{6, parsed(R"({"width":3,"height":4,"title":"a\"b"})"), std::nullopt},
       R"({"id":6,"ok":{"height":4,"title":"a\"b","width":3}})"},
      {Response{7, parsed(R"([1,-2,2.5,"\u0001\n"])"), std::nullopt},
       R"({"id":7,"ok":[1,-2,2.5,"\u0001\n"]})"},
      {Response{8, std::nullopt, Failure{FailureKind::Error, "line\nbreak"}},
       R"({"id":8,"err":{"kind":"error","message":"line\nbreak"}})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    EXPECT_EQ(line_of(test.response), test.line);
  }
}

// What one line must read as. An unset ok stands both for a line without the member and for one
// that says null, because the reader makes no difference between them.
struct ResponseReadCase {
  std::string line;
  std::uint64_t id;
  // Written again after reading, with members sorted, so {"b":1,"a":[]} is expected as
  // {"a":[],"b":1}.
  std::optional<std::string> ok;  // compact text
  std::optional<Failure> err;
};

// An answer may be an object with its members in any order or an array in the order id, ok, err,
// and the array may stop early: [5] is an answer without value or failure. A failure may likewise
// be an array of kind and message. Unknown members are skipped, and when ok and err both arrive,
// both are kept.
TEST(AnswerLine, ReadsTheForms) {
  const Failure error_x{FailureKind::Error, "x"};
  const Failure fail_x{FailureKind::Fail, "x"};
  const std::vector<ResponseReadCase> cases = {
      {R"({"id":5,"ok":null})", 5, std::nullopt, std::nullopt},
      {R"({"id":5})", 5, std::nullopt, std::nullopt},
      {R"( {"ok":{"b":1,"a":[]},"id":5} )", 5, R"({"a":[],"b":1})", std::nullopt},
      {R"({"id":5,"ok":{"a":1},"err":{"kind":"error","message":"x"}})", 5, R"({"a":1})", error_x},
      {R"({"id":5,"err":null})", 5, std::nullopt, std::nullopt},
      {R"({"id":5,"extra":[1,[2,{"x":null}]]})", 5, std::nullopt, std::nullopt},
      {R"({"id":5,"err":{"message":"x","kind":"fail"}})", 5, std::nullopt, fail_x},
      {R"({"id":5,"err":{"kind":"fail","message":"x","code":7}})", 5, std::nullopt, fail_x},
      {R"({"id":5,"err":["error","x"]})", 5, std::nullopt, error_x},
      {R"({"id":18446744073709551615,"ok":1.5})", 18446744073709551615u, "1.5", std::nullopt},
      {R"([5])", 5, std::nullopt, std::nullopt},
      {R"([5,{"a":1}])", 5, R"({"a":1})", std::nullopt},
      {R"([5,null,["fail","x"]])", 5, std::nullopt, fail_x},
  };
  for (const ResponseReadCase& test : cases) {
    SCOPED_TRACE(test.line);
    const Result<Response> response = deserialize_response(test.line);
    // Stops the test here, because the checks below read the value and a refused line has none.
    ASSERT_TRUE(response.has_value()) << response.error().text();
    EXPECT_EQ(response.value().id, test.id);
    EXPECT_EQ(response.value().err, test.err);
    // Presence must agree before the text is compared; otherwise the dereference below could hit
    // an unset value.
    ASSERT_EQ(response.value().ok.has_value(), test.ok.has_value());
    if (test.ok) {
      EXPECT_EQ(json::write_compact(*response.value().ok), *test.ok);
    }
  }
}

// Positions are part of the contract. A missing member is reported where the object closes:
// {"ok":1} has eight characters, hence column 8. A repeated name is reported at the colon behind
// its second use, which is column 13 in the second row. In the last row the 127 brackets fill
// columns 14 to 140, and with the outer brace the last of them opens level 128, where reading
// stops.
TEST(AnswerLine, RefusesUnreadableLines) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {R"({"ok":1})", "missing field `id` at line 1 column 8"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 13"},
      {R"({"id":1,"ok":1,"ok":2})", "duplicate field `ok` at line 1 column 20"},
      {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 9"},
      {R"([])", "invalid length 0, expected struct Response with 3 elements at line 1 column 2"},
      {R"([1,null,null,4])", "invalid length 4, expected fewer elements in array at line 1 column 15"},
      {R"("5")", R"(invalid type: string "5", expected struct Response at line 1 column 3)"},
      {R"({"id":5,"err":{"kind":"warn","message":"x"}})",
       "unknown variant `warn`, expected `fail` or `error` at line 1 column 28"},
      {R"({"id":5,"err":{"kind":"Fail","message":"x"}})",
       "unknown variant `Fail`, expected `fail` or `error` at line 1 column 28"},
      {R"({"id":5,"err":{"kind":"fail"}})", "missing field `message` at line 1 column 29"},
      {R"({"id":5,"err":{"message":"x"}})", "missing field `kind` at line 1 column 29"},
      {R"({"id":5,"err":{"kind":"fail","kind":"error","message":"x"}})",
       "duplicate field `kind` at line 1 column 36"},
      {R"({"id":5,"err":["error"]})",
       "invalid length 1, expected adjacently tagged enum Failure at line 1 column 23"},
      {R"({"id":5,"err":"x"})",
       R"(invalid type: string "x", expected adjacently tagged enum Failure at line 1 column 17)"},
      {R"({"id":5,"ok":1} x)", "trailing characters at line 1 column 17"},
      {R"({"id":5,"ok":{"a")", "EOF while parsing an object at line 1 column 17"},
      {R"({"id":5,"ok":)" + std::string(127, '[') + std::string(127, ']') + "}",
       "recursion limit exceeded at line 1 column 140"},
  };
  for (const auto& test : cases) {
    // The recursion row is 268 characters long, so the label is cut to keep a report readable.
    SCOPED_TRACE(test.line.substr(0, 60));
    EXPECT_THAT(deserialize_response(test.line), FailsWith(test.message));
  }
}

// The nesting limit that refuses 127 brackets inside ok must not apply to skipped members. Here
// 10000 levels under an unknown name are passed over and the id is still read.
TEST(AnswerLine, SkipsDeeplyNestedMembersItDoesNotDeclare) {
  // Skipped values need only be well-formed, at any depth.
  const std::string line = R"({"id":5,"noise":)" + std::string(10000, '[') + std::string(10000, ']') + "}";
  const Result<Response> response = deserialize_response(line);
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(response.value().id, 5u);
}

TEST(AnswerLine, ReadsBackWhatTheWorkerWrites) {
  // The last answer comes from the helper that replies to an unreadable request, so whatever id
  // and failure it fills in must survive the trip as well.
  const Response responses[] = {
      Response{1, json::Value(nullptr), std::nullopt},
      Response{2, parsed(R"({"children":[{"role":"window"}],"name":"","role":"application"})"), std::nullopt},
      Response{3, std::nullopt, Failure{FailureKind::Fail, "the window is gone"}},
      unreadable_request_response("missing field `op`"),
  };
  for (const Response& response : responses) {
    const std::string line = line_of(response);
    SCOPED_TRACE(line);
    const Result<Response> again = deserialize_response(line);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_EQ(again.value().id, response.id);
    EXPECT_EQ(again.value().err, response.err);
    // A null answer value reads as absent: the runner takes an absent one as null.
    const bool has_value = response.ok.has_value() && !response.ok->is_null();
    // The first answer is written as {"id":1,"ok":null} and comes back with ok unset, so comparing
    // the two optionals directly would fail. The assertion also guards the dereference that
    // follows.
    ASSERT_EQ(again.value().ok.has_value(), has_value);
    if (has_value) {
      EXPECT_TRUE(json::strictly_equal(*again.value().ok, *response.ok));
    }
  }
}

// The kind is dropped and no prefix takes its place, so a reader of the text alone cannot tell a
// fail from an error.
TEST(AnswerLine, ShowsAFailureByItsMessageAlone) {
  EXPECT_EQ(display_text(Failure{FailureKind::Fail, "the window is gone"}), "the window is gone");
  EXPECT_EQ(display_text(Failure{FailureKind::Error, "unknown element; find it again"}),
            "unknown element; find it again");
}

}  // namespace
}  // namespace tav::desktop::protocol
