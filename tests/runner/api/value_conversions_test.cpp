/*
 * Checks the conversions between JSON values and the texts or lists shown for queries, previews,
 * selectors, headers and options. Inputs are mostly JSON literals turned into values by one
 * helper, and results are compared as exact text. The cases dwell on missing or wrongly typed
 * members, where a conversion gives a default or skips the entry instead of failing.
 */
#include "runner/api/value_conversions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/protocol/query.h"

namespace tav::runner::api {
namespace {

using json::Value;

Value parsed_value(std::string_view text) { return json::parse(text).value(); }

TEST(ValueConversions, QueryWritesSetFieldsAndExactOnlyWhenTrue) {
  desktop::protocol::Query inner;
  inner.name = "Save";
  inner.exact = true;
  desktop::protocol::Query query;
  query.role = "button";
  EXPECT_EQ(json::write_compact(json::to_value(query)), R"({"role":"button"})");
  query.within = inner;
  EXPECT_EQ(json::write_compact(json::to_value(query)),
            R"({"role":"button","within":{"exact":true,"name":"Save"}})");
  // A query without fields is still an object, not null.
  EXPECT_EQ(json::write_compact(json::to_value(desktop::protocol::Query{})), "{}");
}

TEST(ValueConversions, PreviewTexts) {
  struct Case {
    const char* preview;
    const char* text;
  };
  // A string preview is quoted and escaped again, so one without a value gives two quotes. A
  // function shows a sign instead of its source, and a preview without a type gives empty text.
  // The Array(3) case needs the x delimiter because its text contains the characters that end a
  // plain raw string.
  const Case cases[] = {
      {R"({"type":"string","value":"say \"hi\"\n"})", R"("say \"hi\"\n")"},
      {R"({"type":"string"})", R"("")"},
      {R"({"type":"function","value":"function f() {}"})", "\u0192"},
      {R"({"type":"object","value":"Object"})", "{\u2026}"},
      {R"({"type":"object","value":"Map"})", "Map"},
      {R"({"type":"object","subtype":"null","value":"null"})", "null"},
      {R"x({"type":"object","subtype":"array","value":"Array(3)"})x", "Array(3)"},
      {R"({"type":"object","subtype":"array"})", "[\u2026]"},
      {R"({"type":"number","value":"42"})", "42"},
      {R"({"type":"undefined"})", "undefined"},
      {R"({"value":7})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preview);
    EXPECT_EQ(value_preview_text(parsed_value(c.preview)).text, c.text);
  }
}

TEST(ValueConversions, ArrayPropertiesShowValuesAlone) {
  const auto properties =
      parsed_value(R"([{"name":"0","type":"number","value":"1"},{"name":"1","type":"string","value":"a"},)"
                   R"({"name":"length","type":"number","value":"2"}])");
  const auto texts = [](const std::vector<CutText>& cut) {
    std::vector<std::string> shown;
    for (const CutText& text : cut) shown.push_back(text.text);
    return shown;
  };
  EXPECT_THAT(texts(property_preview_texts(properties, "array")),
              ::testing::ElementsAre("1", "\"a\"", "length: 2"));
  // Without the array subtype the index names come back: "1" becomes "0: 1". "length" keeps its
  // name either way.
  EXPECT_THAT(texts(property_preview_texts(properties, std::nullopt)),
              ::testing::ElementsAre("0: 1", "1: \"a\"", "length: 2"));
}

TEST(ValueConversions, SelectorFieldsLeaveOutTheNarrowingKeys) {
  // The input has text before role, the result role before text.
  const auto fields = selector_fields_except(
      parsed_value(R"({"within":{},"text":"Go","frame":"#f","exact":true,"role":"link"})"));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].first, "role");
  EXPECT_EQ(fields[1].first, "text");
  EXPECT_EQ(fields[1].second, "Go");
}

TEST(ValueConversions, HeaderListTakesTheRunsLanguage) {
  // The language header is found whatever its case and keeps its spelling, while "fr" gives way to
  // "de-DE". The number 3 is not a string, so its value becomes empty.
  const auto list =
      request_header_list(parsed_value(R"({"ACCEPT-Language":"fr","X-Count":3,"x-a":"b"})"), "de-DE");
  std::vector<std::string> texts;
  for (const auto& header : list) texts.push_back(json::write_compact(header));
  EXPECT_THAT(texts,
              ::testing::ElementsAre(R"({"name":"ACCEPT-Language","value":"de-DE"})",
                                     R"({"name":"X-Count","value":""})", R"({"name":"x-a","value":"b"})"));
}

TEST(ValueConversions, SelectOptionTextsAreQuotedAndBounded) {
  // The limit of 2 counts texts written, not entries read: 1 is skipped, so "b\"c" still fits and
  // "d" does not.
  EXPECT_THAT(select_option_texts(parsed_value(R"(["a", 1, "b\"c", null, "d"])"), 2),
              ::testing::ElementsAre("\"a\"", R"("b\"c")"));
}

}  // namespace
}  // namespace tav::runner::api
