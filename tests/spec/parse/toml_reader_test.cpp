/*
 * Checks the TOML reader directly: the language version, the integer and date-time options, the
 * recorded places and the nesting limit. Each test passes a text and an Options value to read,
 * then looks at the JSON value and places of the document, or at the kind, message and position of
 * the failure. Lines and columns start at 1.
 */
#include "spec/parse/toml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/value.h"

namespace tav::toml_reader {
namespace {

Options places_kept() {
  return Options{.version = Version::V1Dot1,
                 .integers = IntegerForm::SignedAlways,
                 .date_times = DateTimePolicy::StandIn,
                 .keep_places = true};
}

// The trailing comma in an inline table is an error in TOML 1.0 and allowed in 1.1, so the version
// option alone decides the outcome.
TEST(TomlReader, TheSameTextUnderEitherVersion) {
  const std::string text = "t = { a = 1, }\n";
  auto old = read(text, Options{.version = Version::V1Dot0});
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().kind, Failure::Kind::Syntax);
  ASSERT_TRUE(old.error().at.has_value());
  EXPECT_EQ(old.error().at->line, 1u);
  auto current = read(text, Options{.version = Version::V1Dot1});
  ASSERT_TRUE(current) << current.error().message;
  EXPECT_EQ(json::write_compact(current.value().value), R"({"t":{"a":1}})");
}

// The time is given without seconds, which TOML 1.1 allows, and comes back completed as 07:32:00.
// A 5 is stored as signed or unsigned depending on the integer form.
TEST(TomlReader, IntegerFormAndDateTimes) {
  auto signed_form = read("n = 5\nd = 07:32\n", places_kept());
  ASSERT_TRUE(signed_form) << signed_form.error().message;
  EXPECT_TRUE(signed_form.value().value["n"].is_number_integer());
  EXPECT_FALSE(signed_form.value().value["n"].is_number_unsigned());
  EXPECT_EQ(json::write_compact(signed_form.value().value["d"]),
            R"({"$__toml_private_datetime":"07:32:00"})");

  auto unsigned_form = read("n = 5", Options{.integers = IntegerForm::UnsignedWhenNotNegative});
  ASSERT_TRUE(unsigned_form);
  EXPECT_TRUE(unsigned_form.value().value["n"].is_number_unsigned());

  // The default options refuse a date-time. That is a Value failure, not a Syntax one, because the
  // text itself is well-formed TOML.
  auto refused = read("a = 1\nd = 1979-05-27T07:32:00.5+01:30", Options{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Kind::Value);
  EXPECT_EQ(refused.error().message,
            "datetime 1979-05-27T07:32:00.5+01:30 is not supported; quote it as a string");
}

TEST(TomlReader, PlacesFollowPathsOrStopAtTheNearestValue) {
  auto document = read("[b]\nlist = [1, { c = 07:32:00 }]\n\"\" = 2\n", places_kept());
  ASSERT_TRUE(document) << document.error().message;
  const Places& places = document.value().places;
  using Path = std::vector<json::PathSegment>;
  const struct {
    Path path;
    bool exact;
    std::uint32_t line;
    std::uint32_t column;
  } cases[] = {
      {{}, true, 1, 1},
      {{"b"}, true, 1, 1},
      {{"b", "list"}, true, 2, 8},
      {{"b", "list", std::size_t{1}}, true, 2, 12},
      {{"b", "list", std::size_t{1}, "c"}, true, 2, 18},
      {{"b", "list", std::size_t{1}, "c", std::string(kDateTimeKey)}, false, 2, 18},
      {{"b", "list", std::size_t{2}}, false, 2, 8},
      {{"b", "list", "0"}, false, 2, 8},  // a name is no index
      {{"b", ""}, true, 3, 6},
      {{"b", std::size_t{0}}, false, 1, 1},  // an index is no key
      {{"a"}, false, 1, 1},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(::testing::Message() << entry.path.size() << " segments, line " << entry.line);
    const Places::Found found = places.find(entry.path);
    ASSERT_NE(found.place, nullptr);
    EXPECT_EQ(found.exact, entry.exact);
    EXPECT_EQ(found.place->value.line, entry.line);
    EXPECT_EQ(found.place->value.column, entry.column);
  }
  // Key and value have separate places: the key list starts in column 1, its array in column 8.
  const Places::Found key = places.find(Path{"b", "list"});
  ASSERT_TRUE(key.place->key.has_value());
  EXPECT_EQ(key.place->key->column, 1u);
  EXPECT_EQ(places.find(Path{"b", "list", std::size_t{1}, "c"}).place->date_time, "07:32:00");

  // Without keep_places nothing is recorded, so find returns a null place that must not be
  // dereferenced.
  auto without = read("a = 1", Options{});
  ASSERT_TRUE(without);
  EXPECT_EQ(without.value().places.find(Path{"a"}).place, nullptr);
}

// toml++ asks of each character between tokens and in a bare key whether it is a blank; for most
// letters of U+00A1..U+0499, U+2C5E..U+3057 and U+FB26..U+FEFE its table had no answer (undefined
// behaviour, caught by the sanitizers). They are read as what they are: no blanks.
TEST(TomlReader, ReadsLettersWhereTheReaderLooksForBlanks) {
  // One text with either its expected JSON or, when json is empty, the line and column of the
  // refusal.
  struct Read {
    const char* what;
    std::string text;
    std::string json;  // empty: refused under both versions
    std::uint32_t line = 0;
    std::uint32_t column = 0;
  };
  const Read cases[] = {
      {"bare keys", "caf\u00e9 = 1\n\u0394\u03b5.\u0416 = 2\n\u3001 = 3\n",
       R"({"café":1,"Δε":{"Ж":2},"、":3})"},
      {"after a line-ending backslash", "a = \"\"\"x\\\n   \u00e9\u3001\"\"\"", R"({"a":"xé、"})"},
      {"a letter between two lines", "a = 1\n\u00a1 = 2\n\u00ef", "", 2, 1},
      {"a letter after a value", "a = 1 \u00e9", "", 1, 7},
      {"a letter after a table header", "[t] \ufb26", "", 1, 5},
      {"an escaped letter", "a = \"\"\"\\\u00e9\"\"\"", "", 1, 9},
  };
  for (const Read& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.json.empty()) {
      auto document = read(c.text, places_kept());
      ASSERT_TRUE(document) << document.error().message;
      EXPECT_EQ(json::write_compact(document.value().value), c.json);
      continue;
    }
    // Neither version may accept these texts, and both must point at the same letter. In the last
    // row that is column 9, the letter after the backslash, not the backslash itself.
    for (const Version version : {Version::V1Dot0, Version::V1Dot1}) {
      auto document = read(c.text, Options{.version = version});
      ASSERT_FALSE(document);
      EXPECT_EQ(document.error().kind, Failure::Kind::Syntax);
      ASSERT_TRUE(document.error().at.has_value());
      EXPECT_EQ(document.error().at->line, c.line);
      EXPECT_EQ(document.error().at->column, c.column);
    }
  }
}

// The first segment plus kMaxScannedDepth more makes a key one level too deep. The failure points
// at the start of the key or header, which the two leading blanks put in column 3.
TEST(TomlReader, NestingFailsWhereItPassesTheLimit) {
  std::string key = "\u00e9";
  for (std::size_t index = 0; index < kMaxScannedDepth; ++index) key += ".a";
  for (const std::string& text : {"x = 1\n  " + key + " = 1", "x = 1\n  [" + key + "]"}) {
    SCOPED_TRACE(text.substr(0, 20));
    auto document = read(text, places_kept());
    ASSERT_FALSE(document);
    EXPECT_EQ(document.error().kind, Failure::Kind::Limit);
    EXPECT_EQ(document.error().message, "nesting deeper than 256");
    ASSERT_TRUE(document.error().at.has_value());
    EXPECT_EQ(document.error().at->line, 2u);
    EXPECT_EQ(document.error().at->column, 3u);
  }
  // Values count their arrays: the element of 256 arrays is at depth 257.
  auto arrays = read("x = " + std::string(255, '[') + "[1]" + std::string(255, ']'), places_kept());
  // There are 255 brackets plus the one around the 1, so 256 arrays.
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().message, "nesting deeper than 256");
  // The text before the brackets takes four columns, so they fill columns 5 to 260 and the element
  // stands at 261.
  EXPECT_EQ(arrays.error().at->column, 5u + 256u);  // the "1"
}

}  // namespace
}  // namespace tav::toml_reader
