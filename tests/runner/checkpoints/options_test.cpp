/*
 * Checks how checkpoint options are read from JSON and how texts are prepared for messages. The
 * option tests parse a literal, pass it to a reader and reduce the result to "ok" or its error
 * message, so one table can hold accepted and refused input side by side. Expected messages are
 * compared in full, so a change of wording in a reader has to be made here too. The text tests
 * call the folding, cutting, matching and selector helpers directly and share no state with the
 * others.
 */
#include "runner/checkpoints/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "runner/calls/call_args.h"

namespace tav::runner::checkpoints {
namespace {

using ::testing::ElementsAre;

// Text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test carries on; a fatal assertion cannot be used in a function that returns a value.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value.value() : json::Value();
}

// The message of a failed step, or "ok".
template <typename T>
std::string outcome(const api::StepResult<T>& result) {
  // Besides giving the message, this checks that a failure is of kind Error, so each refusal in
  // the tables below is tested for its kind as well.
  if (result.has_value()) return "ok";
  EXPECT_EQ(result.error().kind(), api::StepError::Kind::Error);
  return result.error().message();
}

TEST(CheckpointOptions, RefusesUnknownNamesAndNonObjects) {
  struct Case {
    const char* options;
    std::span<const std::string_view> known;
    const char* message;
  };
  // Null counts as no options. With several unknown names the alphabetically first is reported,
  // not the first written: {"zeta", "alpha"} names alpha. The example inside the "must be an
  // object" message follows the list passed in, timeout for one and threshold for the other.
  const Case cases[] = {
      {"null", kValueOptions, "ok"},
      {"{}", kValueOptions, "ok"},
      {R"({"timeout": 5, "exact": true})", kValueOptions,
       R"(unknown option "exact" (known: timeout, contains))"},
      {R"({"zeta": 1, "alpha": 2})", kElementOptions, R"(unknown option "alpha" (known: timeout))"},
      {R"("fast")", kElementOptions, "options must be an object such as { timeout: \u2026 }, not \"fast\""},
      {"[1,2]", kImageOptions, "options must be an object such as { threshold: \u2026 }, not [1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // The reader takes the whole argument list and an index, so the options are wrapped as
    // argument 0.
    const json::Value args = json::Value::array({parsed(c.options)});
    EXPECT_EQ(outcome(calls::options_arg(args, 0, c.known)), c.message);
  }
}

TEST(CheckpointOptions, ReadsTheTimeout) {
  struct Case {
    const char* options;
    std::optional<double> millis;
    const char* message;
  };
  // An absent or null timeout gives no value, which is distinct from an explicit 0. A number in
  // quotes is refused, not converted.
  const Case cases[] = {
      {"{}", std::nullopt, "ok"},
      {R"({"timeout": null})", std::nullopt, "ok"},
      {R"({"timeout": 0})", 0.0, "ok"},
      {R"({"timeout": -0.0})", 0.0, "ok"},
      {R"({"timeout": 1500.5})", 1500.5, "ok"},
      {R"({"timeout": -1})", std::nullopt,
       "expectUrl: timeout must be a non-negative number of milliseconds"},
      {R"({"timeout": "100"})", std::nullopt,
       "expectUrl: timeout must be a non-negative number of milliseconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const auto timeout = read_timeout_option("expectUrl", parsed(c.options));
    EXPECT_EQ(outcome(timeout), c.message);
    // A refused timeout has no value to compare, so `millis` is ignored in those rows.
    if (!timeout) continue;
    EXPECT_EQ(timeout.value(), c.millis);
    // Since -0.0 == 0.0, the comparison above cannot tell them apart; only the sign bit shows that
    // a negative zero was normalised.
    if (timeout.value()) {
      EXPECT_FALSE(std::signbit(*timeout.value()));
    }
  }
}

TEST(CheckpointOptions, ReadsIgnoreRegions) {
  // Halves round up: 10.5 becomes 11 and 2.5 becomes 3, where rounding to even would give 10 and
  // 2. 4294967295 is the largest 32-bit unsigned value and is still accepted. The second region
  // lists its fields backwards to show that they are found by name.
  const auto regions = read_ignore_regions(parsed(
      R"([{"x": 10.5, "y": 2.5, "width": 4294967295, "height": 0}, {"height": 1, "width": 2, "y": 3, "x": 4}])"));
  ASSERT_TRUE(regions.has_value());
  EXPECT_THAT(regions.value(),
              ElementsAre(image::PixelRect{11, 3, 4294967295U, 0}, image::PixelRect{4, 3, 2, 1}));

  struct Case {
    const char* regions;
    const char* message;
  };
  // An unknown field is reported ahead of missing ones: the region with "w" also lacks y, width
  // and height. 4294967296 is one past the 32-bit range and gets the same message as a negative
  // number.
  const Case cases[] = {
      {"[]", "ok"},
      {"{}", "expectImage: ignoreRegions must be an array of { x, y, width, height } objects"},
      {"[1]", "expectImage: ignoreRegions[0] must be an object"},
      {"[{}]", "expectImage: ignoreRegions[0].x must be a non-negative number"},
      {R"([{"x":0,"y":0,"width":1,"height":1}, {"w": 1, "x": 0}])",
       R"(expectImage: ignoreRegions[1] unknown field "w" (known: x, y, width, height))"},
      {R"([{"x":0,"y":0,"width":4294967296,"height":1}])",
       "expectImage: ignoreRegions[0].width must be a non-negative number"},
      {R"([{"x":0,"y":-1,"width":1,"height":1}])",
       "expectImage: ignoreRegions[0].y must be a non-negative number"},
      {R"([{"x":0,"y":0,"width":1,"height":"1"}])",
       "expectImage: ignoreRegions[0].height must be a non-negative number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.regions);
    EXPECT_EQ(outcome(read_ignore_regions(parsed(c.regions))), c.message);
  }
}

TEST(MessageTexts, FoldsAndCutsTexts) {
  // Whitespace is folded and trimmed before the length is measured, and the ellipsis is added on
  // top of the limit: 201 characters become 200 plus the mark, while exactly 200 stay untouched.
  EXPECT_EQ(api::truncate_text("  two\n\twords ", api::kMessageTextChars), "two words");
  EXPECT_EQ(api::truncate_text(std::string(201, 'x'), api::kMessageTextChars),
            std::string(200, 'x') + "\u2026");
  EXPECT_EQ(api::truncate_text(std::string(200, 'x'), api::kMessageTextChars), std::string(200, 'x'));
  // The limit counts characters, not bytes: each of these takes two bytes in UTF-8, yet two of
  // them fit a limit of 2. Blank text folds to nothing, so even limit 0 leaves nothing to cut and
  // adds no mark.
  EXPECT_EQ(api::truncate_text("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9\u2026");
  EXPECT_EQ(api::truncate_text("abc", 0), "\u2026");
  EXPECT_EQ(api::truncate_text(" \u3000", 0), "");
  EXPECT_EQ(api::quoted_list(std::vector<std::string>{"a\"b", "c"}), R"(["a\"b", "c"])");
}

TEST(MessageTexts, MatchesTextsWithAndWithoutExact) {
  struct Case {
    const char* actual;
    const char* expected;
    bool exact;
    bool matches;
  };
  // Without `exact` the expected text may be any part of the actual one, with line breaks and
  // no-break spaces read as spaces. A blank expectation is not folded to the empty text, which
  // would match everything: three spaces fail against single-spaced text, while two are found in
  // "a  b". With `exact` the folded texts must be equal.
  const Case cases[] = {
      {"Total: 42 items", "42 items", false, true},
      {"Total:\n42\u00A0items", "42 items", false, true},
      {"Total: 42 items", "", false, true},
      {"Total: 42 items", "   ", false, false},
      {"a  b", "  ", false, true},
      {"Total: 43", "42", false, false},
      {"  Hello \n world ", "Hello world", true, true},
      {"Hello world", "Hello", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.actual << " / " << c.expected << " / " << c.exact);
    EXPECT_EQ(api::texts_match(c.actual, c.expected, c.exact), c.matches);
  }
}

TEST(MessageTexts, ShowsOneSelectorBareAndSeveralInBrackets) {
  const std::vector<api::ScriptSelector> selectors = {api::ScriptSelector{api::ByCss{"#save"}},
                                                      api::ScriptSelector{api::ByText{"Save"}}};
  const std::string first = api::selector_text(selectors[0]);
  EXPECT_EQ(calls::selector_list_text(std::span(selectors).first(1)), first);
  EXPECT_EQ(calls::selector_list_text(selectors),
            "[" + first + ", " + api::selector_text(selectors[1]) + "]");
}

}  // namespace
}  // namespace tav::runner::checkpoints
