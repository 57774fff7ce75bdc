/*
 * Checks selectors on their way from JSON to Selector and back. The main table gives an input with
 * either the JSON expected on writing or the exact error, and a valid input is read, written,
 * compared and read again. Many rows hold two faults, which pins the order in which the checks
 * run. Two smaller tests call parse_selector_expression and check_label_key directly, to see where
 * operands are stored and which label keys are accepted.
 */
#include "core/selector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/nlohmann.h"
#include "base/text/quote.h"
#include "testing/result_matchers.h"

namespace tav::core {
namespace {

using nlohmann::json;
using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;

// A row fills either written or error. The loop decides by error alone, so a failing row with an
// empty error would be treated as valid.
struct SelectorCase {
  std::string input;    // JSON text
  std::string written;  // the JSON written back, when the read succeeds
  std::string error;    // the failure expected instead
};

// Each valid case must also read back equal from what it wrote.
TEST(Selector, ReadsChecksAndWritesBack) {
  // 127 letters and a "b" make 128 characters, the longest key accepted; the next line makes 129,
  // one too many.
  const std::string long_key = std::string(127, 'a') + "b";
  const std::string too_long_key = std::string(128, 'a') + "b";
  // Byte order puts "matchExpressions" before "matchLabels", as E sorts before L, so the former's
  // fault is reported when both are wrong. Within an expression the types of the values are
  // checked before the operator name, and the operator before the key: "Nope" with 1.5 complains
  // about the values, and "Bad" with "Unknown" about the operator. Integers are turned into text,
  // up to 18446744073709551615, while fractions, booleans and nulls are refused. Gt and Lt keep
  // their operand as written, so "007" and a 26-digit number survive, but "+5" is no integer here.
  const SelectorCase cases[] = {
      {R"({})", R"({})", ""},
      {R"("a=b")", "", "selector must be a table"},
      {R"(3)", "", "selector must be a table"},
      {R"([])", "", "selector must be a table"},
      {R"(null)", "", "selector must be a table"},
      {R"({"matchlabels": {}})", "", R"(unknown selector field "matchlabels")"},
      {R"({"match_labels": {}})", "", R"(unknown selector field "match_labels")"},
      // Keys are visited in byte order: the first faulty key is the one reported.
      {R"({"matchLabels": 1, "matchExpressions": 1})", "", "matchExpressions must be an array"},
      {R"({"matchLabels": 1, "a": 1})", "", R"(unknown selector field "a")"},
      {R"({"matchLabels": 1})", "", "matchLabels must be a table"},
      {R"({"matchLabels": {"tier_1.role/front-end": "web", "app": ""}})",
       R"({"matchLabels": {"app": "", "tier_1.role/front-end": "web"}})", ""},
      {R"({"matchLabels": {")" + long_key + R"(": "x"}})", R"({"matchLabels": {")" + long_key + R"(": "x"}})",
       ""},
      {R"({"matchLabels": {"Team": "x"}})", "", R"(invalid label key "Team")"},
      {R"({"matchLabels": {"-a": "x"}})", "", R"(invalid label key "-a")"},
      {R"({"matchLabels": {"a-": "x"}})", "", R"(invalid label key "a-")"},
      {R"({"matchLabels": {"": "x"}})", "", R"(invalid label key "")"},
      {R"({"matchLabels": {"a b": "x"}})", "", R"(invalid label key "a b")"},
      {R"({"matchLabels": {"a\"\n": "x"}})", "", R"(invalid label key "a\"\n")"},
      {R"({"matchLabels": {")" + too_long_key + R"(": "x"}})", "",
       "invalid label key \"" + too_long_key + "\""},
      {R"({"matchLabels": {"tier": 3}})", "", "matchLabels.tier must be a string"},
      {R"({"matchExpressions": {}})", "", "matchExpressions must be an array"},
      {R"({"matchExpressions": ["app"]})", "", "expression must be a table"},
      {R"({"matchExpressions": [{"key": "app", "operator": "Exists"}]})",
       R"({"matchExpressions": [{"key": "app", "operator": "Exists"}]})", ""},
      {R"({"matchExpressions": [{"key": "app", "operator": "DoesNotExist", "values": []}]})",
       R"({"matchExpressions": [{"key": "app", "operator": "DoesNotExist"}]})", ""},
      {R"({"matchExpressions": [{"key": "app", "operator": "Exists", "values": ["x"]}]})", "",
       "operator Exists takes no values"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [1, -2, "c"]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "In", "values": ["1", "-2", "c"]}]})", ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [18446744073709551615]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "In", "values": ["18446744073709551615"]}]})", ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [1.5]}]})", "",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Nope", "values": [1.5]}]})", "",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [true]}]})", "",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [null]}]})", "",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": [["a"]]}]})", "",
       "values must be strings"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In", "values": "a"}]})", "",
       "values must be an array"},
      {R"({"matchExpressions": [{"key": "n", "operator": "In"}]})", "",
       "operator In needs at least one value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "NotIn", "values": []}]})", "",
       "operator NotIn needs at least one value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "NotGlob"}]})", "",
       "operator NotGlob needs at least one value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["-12"]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["-12"]}]})", ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "Lt", "values": ["007"]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "Lt", "values": ["007"]}]})", ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": [-3]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["-3"]}]})", ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["99999999999999999999999999"]}]})",
       R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["99999999999999999999999999"]}]})",
       ""},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["+5"]}]})", "",
       "operator Gt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["1.5"]}]})", "",
       "operator Gt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Lt", "values": ["-"]}]})", "",
       "operator Lt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Lt", "values": [" 1"]}]})", "",
       "operator Lt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt", "values": ["1", "2"]}]})", "",
       "operator Gt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "Gt"}]})", "",
       "operator Gt needs exactly one integer value"},
      {R"({"matchExpressions": [{"key": "n", "operator": "in", "values": ["a"]}]})", "",
       R"(unknown operator "in")"},
      {R"({"matchExpressions": [{"key": "Bad", "operator": "Unknown", "values": ["a"]}]})", "",
       R"(unknown operator "Unknown")"},
      {R"({"matchExpressions": [{"key": "Bad", "operator": "In", "values": ["a"]}]})", "",
       R"(invalid label key "Bad")"},
      {R"({"matchExpressions": [{"key": "app", "operator": "Glob", "values": ["[abc"]}]})", "",
       R"(glob "[abc": unterminated [)"},
      {R"({"matchExpressions": [{"key": "app", "operator": "Glob", "values": ["web-*", "[z-a"]}]})", "",
       R"(glob "[z-a": reversed range z-a)"},
      {R"({"matchExpressions": [{"key": "app", "operator": "NotGlob", "values": ["a\\"]}]})", "",
       R"(glob "a\\": trailing backslash)"},
      {R"({"matchExpressions": [{"key": "app", "operator": "Glob", "values": ["web-*", "a**\\*"]}]})",
       R"({"matchExpressions": [{"key": "app", "operator": "Glob", "values": ["web-*", "a**\\*"]}]})", ""},
      // Unknown expression keys are found before a missing key or operator.
      {R"({"matchExpressions": [{"operator": "Exists", "note": "x"}]})", "",
       R"(unknown expression field "note")"},
      {R"({"matchExpressions": [{"operator": "Exists"}]})", "", "expression needs key"},
      {R"({"matchExpressions": [{"key": 1, "operator": "Exists"}]})", "", "expression needs key"},
      {R"({"matchExpressions": [{"key": "app"}]})", "", "expression needs operator"},
      {R"({"matchExpressions": [{"key": "app", "operator": null}]})", "", "expression needs operator"},
      // Expressions keep their order; labels come out sorted.
      {R"({"matchLabels": {"z": "1", "a": "2"}, "matchExpressions": [
           {"key": "z", "operator": "Exists"}, {"values": ["x"], "operator": "NotIn", "key": "a"}]})",
       R"({"matchExpressions": [{"key": "z", "operator": "Exists"}, {"key": "a", "operator": "NotIn", "values": ["x"]}],
           "matchLabels": {"a": "2", "z": "1"}})",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The input has to be well-formed JSON, since nlohmann's parse throws otherwise; the errors in
    // the table are about the shape and content of the selector.
    const auto selector = parse_selector(json::parse(c.input));
    if (!c.error.empty()) {
      EXPECT_THAT(selector, FailsWith(c.error));
      // A refused input has no value to write back, so the remaining steps are skipped.
      continue;
    }
    // Stops the whole test, not just this row, because the lines below take the value out of the
    // result.
    ASSERT_THAT(selector, Succeeds());
    const json written = selector_to_json(selector.value());
    // Compares parsed JSON and not text, so spacing and the order of object members don't count,
    // while the order inside arrays does.
    EXPECT_EQ(written, json::parse(c.written));
    // The written form can differ from the input, as when 1 becomes "1" or an empty values list is
    // dropped. Reading it again shows that such changes keep the meaning: the second selector must
    // equal the first.
    const auto reread = parse_selector(written);
    ASSERT_THAT(reread, Succeeds());
    EXPECT_EQ(reread.value(), selector.value());
  }
}

TEST(Selector, KeepsOperandsByOperator) {
  // Glob operators compile their operands and keep them in globs, leaving values empty. Other code
  // therefore has to look at the operator to know which list to use.
  const auto glob = parse_selector_expression("app", "NotGlob", {"web-*"});
  ASSERT_THAT(glob, Succeeds());
  EXPECT_EQ(glob.value().op, SelectorOperator::NotGlob);
  // Must hold before globs[0] is touched below, so it ends the test on failure.
  ASSERT_EQ(glob.value().globs.size(), 1u);
  EXPECT_TRUE(glob_match(glob.value().globs[0], "web-1"));
  EXPECT_TRUE(glob.value().values.empty());

  // For In the operands stay as plain text in values, in the order given, and globs is the empty
  // list.
  const auto in = parse_selector_expression("app", "In", {"a", "b"});
  ASSERT_THAT(in, Succeeds());
  EXPECT_EQ(in.value().values, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(in.value().globs.empty());
}

TEST(Selector, ChecksLabelKeysByTheRule) {
  // Keys start and end with a lower-case letter or a digit, and a single character is enough.
  // Punctuation is free in between and may repeat, as in "a..b".
  for (const std::string& key :
       std::vector<std::string>{"a", "0", "tier_1.role/front-end", "a..b", "example.com/name"}) {
    SCOPED_TRACE(key);
    EXPECT_THAT(check_label_key(key), Succeeds());
  }
  // The refused keys break the rule in different ways: empty, upper case, punctuation at either
  // end, a letter outside ASCII, a colon, and a length of 129.
  for (const std::string& key : std::vector<std::string>{"", "A", "-", "_a", "a_", "a/", ".a", "caf\xC3\xA9",
                                                         "a:b", std::string(129, 'a')}) {
    SCOPED_TRACE(key);
    // The expected message is built with the shared quoting helper, so this test depends on the
    // wording and on quoting being applied, but not on how characters are escaped.
    EXPECT_THAT(check_label_key(key), FailsWith("invalid label key " + text::quoted(key)));
  }
}

}  // namespace
}  // namespace tav::core
