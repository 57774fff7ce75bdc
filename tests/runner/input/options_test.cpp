/*
 * Checks the text helpers for option labels: comparison that collapses white space and ignores
 * letter case, beyond ASCII too, and the rendering of a label list for messages.
 */
#include "runner/input/options.h"

#include <gtest/gtest.h>

#include "base/json/value.h"

namespace tav::runner::input {
namespace {

TEST(OptionTexts, CollapsesWhiteSpaceAndLetterCase) {
  EXPECT_EQ(collapse_whitespace(" Two\tWords\n"), "two words");
  EXPECT_EQ(collapse_whitespace("\u00a0Ünïcode\u2003SPACE "), "ünïcode space");
  EXPECT_EQ(collapse_whitespace(""), "");
  EXPECT_TRUE(same_text_collapsed("New  York", " new york\n"));
  EXPECT_FALSE(same_text_collapsed("New York", "NewYork"));
}

TEST(OptionTexts, DescribesTheFirstTwentyStringLabels) {
  // Items that are not strings are skipped; an array with none left, or a value that is no array,
  // reads "none".
  const struct {
    const char* labels;
    const char* described;
  } cases[] = {
      {R"(["a", 3, "b"])", R"("a", "b")"},
      {R"([])", "none"},
      {R"([1, null])", "none"},
      {R"({"a": "b"})", "none"},
      {R"(["say \"hi\"", "tab\there"])", R"("say \"hi\"", "tab\there")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.labels);
    EXPECT_EQ(describe_select_options(json::parse(c.labels).value()), c.described);
  }
  // The labels run from 0 to 24, so the twentieth is "19", which must end the text.
  json::Value many = json::Value::array();
  for (int at = 0; at < 25; ++at) many.push_back(std::to_string(at));
  const auto described = describe_select_options(many);
  EXPECT_EQ(described.substr(described.size() - 4), R"("19")") << described;
  EXPECT_EQ(described.find(R"("20")"), std::string::npos);
}

}  // namespace
}  // namespace tav::runner::input
