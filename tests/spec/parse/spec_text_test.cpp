#include "spec/parse/spec_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdint>
#include <limits>
#include <regex>
#include <string>

#include "base/json/value.h"
#include "spec/parse/toml_depth_scan.h"

namespace tav::spec {
namespace {

// The message of a failed conversion, or "" when the text converted.
std::string failure_of(std::string_view text) {
  auto value = parse_spec_text(text);
  return value ? std::string() : value.error().message;
}

// A key of `segments` dotted parts: "a.a.….a".
std::string dotted_key(std::size_t segments) {
  std::string key = "a";
  for (std::size_t index = 1; index < segments; ++index) key += ".a";
  return key;
}

TEST(SpecText, ConvertsTablesArraysAndScalars) {
  auto value = parse_spec_text(
      "b = 1\na = 1.0\nc = [true, \"x\", -9223372036854775808]\n[t]\nz = {y = 2}\n[[list]]\nk = 'v'\n");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(json::write_compact(value.value()),
            R"({"a":1.0,"b":1,"c":[true,"x",-9223372036854775808],"list":[{"k":"v"}],"t":{"z":{"y":2}}})");
  EXPECT_TRUE(value.value()["a"].is_number_float());
  EXPECT_TRUE(value.value()["b"].is_number_unsigned());
  EXPECT_EQ(value.value()["c"][2].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  auto empty = parse_spec_text("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::write_compact(empty.value()), "{}");
}

TEST(SpecText, SyntaxErrorsCarryTheirLine) {
  const struct {
    std::string text;
    std::uint32_t line;
  } cases[] = {
      {"a = \n", 1},
      {"a = 1\nb = 2\nc = = 3\n", 3},
      {"a = 1\r\nb = 2\r\nc = \r\n", 3},  // only line feeds count
      {"a = 1\na = 2\n", 2},              // a key given twice
      {"a = 9223372036854775808\n", 1},   // beyond 64 bits
      {"x = {a = 1,}\n", 1},              // TOML 1.0: no trailing comma in an inline table
      {"a = 1\nb = ", 2},
      {"a = \"\xff\"", 1},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    auto value = parse_spec_text(entry.text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().line, entry.line);
    EXPECT_FALSE(value.error().message.empty());
    // The reader's own position rendering is left out of the message. (std::regex: the simple
    // regular expressions of GoogleTest's Windows build have no character class.)
    EXPECT_FALSE(std::regex_search(value.error().message, std::regex("line [0-9]"))) << value.error().message;
  }
}

TEST(SpecText, ReadsTomlOneZeroOnly) {
  // What TOML 1.1 added stays a syntax error in a document, though agent.toml reads it.
  for (std::string_view text : {"x = {\n  a = 1 }", "x = {a = 1,}", "x = \"\\e\"", "x = \"\\x41\"",
                                "x = 07:32", "x = 1979-05-27T07:32Z", "caf\u00e9 = 1"}) {
    SCOPED_TRACE(text);
    auto value = parse_spec_text(text);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().line, 1u);
  }
}

TEST(SpecText, TextSizeIsCheckedBeforeReading) {
  std::string text = "a = '" + std::string(kMaxSpecTextBytes - 7, 'x') + "'\n";
  ASSERT_EQ(text.size(), kMaxSpecTextBytes);
  // Exactly at the limit the text is read (and the string limit then refuses the value).
  EXPECT_EQ(failure_of(text), "string of 1048569 bytes, the limit is 262144");

  const std::string too_long(kMaxSpecTextBytes + 1, '=');
  auto value = parse_spec_text(too_long);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), (SpecTextError{"file is 1048577 bytes, the limit is 1048576", std::nullopt}));
}

TEST(SpecText, NestingLimit) {
  EXPECT_EQ(failure_of(dotted_key(32) + " = 1"), "");
  EXPECT_EQ(failure_of(dotted_key(33) + " = 1"), "nesting deeper than 32");
  EXPECT_EQ(failure_of(dotted_key(33) + " = {}"), "nesting deeper than 32");
  EXPECT_EQ(failure_of("[" + dotted_key(31) + "]\nx = 'deep'"), "");
  EXPECT_EQ(failure_of("[" + dotted_key(32) + "]\nx = 'deep'"), "nesting deeper than 32");
  // Arrays count a level each: 32 arrays hold a value at depth 33.
  EXPECT_EQ(failure_of("x = " + std::string(31, '[') + "1" + std::string(31, ']')), "");
  EXPECT_EQ(failure_of("x = " + std::string(32, '[') + "1" + std::string(32, ']')), "nesting deeper than 32");
  // [[a]] holds its tables one level below the array.
  EXPECT_EQ(failure_of("[[" + dotted_key(31) + "]]\nx = 1"), "nesting deeper than 32");
}

TEST(SpecText, HostileNestingIsRefusedWithoutExhaustingTheStack) {
  const std::size_t segments = 400000;  // 800 KB of "a."
  EXPECT_EQ(failure_of(dotted_key(segments) + " = 1"), "nesting deeper than 32");
  EXPECT_EQ(failure_of("[" + dotted_key(segments) + "]"), "nesting deeper than 32");
  EXPECT_EQ(failure_of("[[" + dotted_key(segments) + "]]"), "nesting deeper than 32");
  std::string inline_tables = "x = ";
  for (int level = 0; level < 200; ++level) inline_tables += "{" + dotted_key(100) + " = ";
  EXPECT_EQ(failure_of(inline_tables), "nesting deeper than 32");
  // Many dots, brackets and braces in a shallow text are no nesting.
  std::string shallow;
  for (int line = 0; line < 300; ++line) shallow += "k" + std::to_string(line) + " = [1.5, {}]\n";
  EXPECT_EQ(failure_of(shallow), "");
  // Arrays and inline tables alone meet the reader's own bound.
  EXPECT_NE(failure_of("x = " + std::string(500000, '[')), "");
}

TEST(SpecText, DepthScanMeasuresWellFormedTexts) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"a = 1", 1},
      {"a.b.c = 1", 3},
      {"\"a.b\".c = 1", 2},
      {"'a.b'.\"c.d\" = 1", 2},
      {"[a.b]\nc.d = [1, [2, {e.f = 3}]]", 8},
      {"[[a]]\nb = 1", 3},
      {"[a]\n[b]\nc = 1", 2},
      {"x = 1.5\ny = [1.5, 2.5, 3.5]", 2},
      {"x = \"a.b.c\" # a.b.c.d.e = 1", 1},
      {"x = '''\na.b.c.d = 1\n'''", 1},
      {"x = \"\"\"\na.b.c.d = \\\"\"\"\"", 1},
      {"x = [\n  # c.d.e.f\n  1,\n]", 2},
      {"x = 1979-05-27 07:32:00.5", 1},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(internal::toml_nesting_depth(entry.text, 100), entry.depth);
    EXPECT_GE(internal::toml_nesting_bound(entry.text), entry.depth);
  }
  // Malformed texts end, whatever they hold.
  for (std::string_view text : {"[", "{", "x = [", "x = {", "x = {a", "x = \"", "x = '''", "\"", "x = [}",
                                "]]]", "a = 1 2 3", "x = {]}"}) {
    SCOPED_TRACE(text);
    EXPECT_LE(internal::toml_nesting_depth(text, 100), 2u);
  }
  EXPECT_LE(internal::toml_nesting_depth(std::string_view("x = [\0\0]", sizeof("x = [\0\0]") - 1), 100), 2u);
}

TEST(SpecText, KeyLimitCountsEveryTable) {
  auto keys = [](std::size_t count) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += fmt::format("[[t]]\nk{} = 1\n", index);
    return text;
  };
  // 5000 tables of the array t, one key each, and the key t itself: 5001 keys.
  EXPECT_EQ(failure_of(keys(5000)), "");
  EXPECT_EQ(failure_of(keys(9999)), "");  // 10000 keys
  EXPECT_EQ(failure_of(keys(10000)), "more than 10000 keys");

  // The key is counted before its value is looked at.
  std::string text;
  for (int index = 0; index < 10000; ++index) text += fmt::format("k{:05} = 1\n", index);
  text += "z = nan\n";
  EXPECT_EQ(failure_of(text), "more than 10000 keys");
}

TEST(SpecText, RefusedValues) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"a = nan", "nan and inf are not allowed"},
      {"a = +inf", "nan and inf are not allowed"},
      {"a = -inf", "nan and inf are not allowed"},
      {"a = -0.0", ""},
      {"a = 1979-05-27T07:32:00Z", "datetime 1979-05-27T07:32:00Z is not supported; quote it as a string"},
      {"a = 1979-05-27T00:32:00.999999-07:00",
       "datetime 1979-05-27T00:32:00.999999-07:00 is not supported; quote it as a string"},
      {"a = 1979-05-27 07:32:00", "datetime 1979-05-27T07:32:00 is not supported; quote it as a string"},
      {"a = 1979-05-27", "datetime 1979-05-27 is not supported; quote it as a string"},
      {"a = 07:32:00", "datetime 07:32:00 is not supported; quote it as a string"},
      {"a = '1979-05-27'", ""},
      {"a = '" + std::string(kMaxSpecStringBytes, 'x') + "'", ""},
      {"a = '" + std::string(kMaxSpecStringBytes + 1, 'x') + "'",
       "string of 262145 bytes, the limit is 262144"},
      {"'" + std::string(kMaxSpecStringBytes + 1, 'k') + "' = 1", ""},  // keys are not measured
      // The first fault in key order wins: b sorts before c.
      {"c = nan\nb = 1979-05-27", "datetime 1979-05-27 is not supported; quote it as a string"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text.substr(0, 60));
    auto value = parse_spec_text(entry.text);
    EXPECT_EQ(value ? std::string() : value.error().message, entry.message);
    if (!value) {
      EXPECT_EQ(value.error().line, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tav::spec
