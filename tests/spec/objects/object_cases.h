// A table-driven check for object types: each case reads a JSON text as one type and either
// fails with an exact error text, or succeeds, writes the object back to the expected JSON and
// reads that JSON back to an equal object.
//
//   const ObjectCase kCases[] = {
//       {object<Viewport>, R"([1280, 720])", writes, R"({"height": 720, "width": 1280})"},
//       {object<Viewport>, R"([1280])", fails, "invalid length 1, expected struct Viewport with 4 elements"},
//   };
//   run_object_cases(kCases);
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "spec/objects/object.h"

namespace tav::spec::testing {

enum class Outcome { Writes, Fails };
inline constexpr Outcome writes = Outcome::Writes;
inline constexpr Outcome fails = Outcome::Fails;

struct ObjectCase {
  void (*check)(const ObjectCase&);
  std::string_view input;  // JSON text of the value read
  Outcome outcome;
  std::string_view expected;  // the JSON text written back, or the error's text
};

// The JSON text of `text` in one normal form, so that spacing in the table does not matter (key
// order does not either: values keep their keys sorted).
inline std::string normal_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return "unreadable JSON in the case table: " + value.error().text();
  return json::write_compact(value.value());
}

template <typename T>
void check_object(const ObjectCase& test_case) {
  auto input = json::parse(test_case.input);
  ASSERT_TRUE(input) << input.error().text();
  auto read = read_with_path<T>(input.value());
  if (test_case.outcome == Outcome::Fails) {
    ASSERT_FALSE(read) << "read succeeded and wrote " << json::write_compact(write_object(read.value()));
    EXPECT_EQ(read.error().text(), test_case.expected);
    return;
  }
  ASSERT_TRUE(read) << read.error().text();
  const json::Value written = write_object(read.value());
  EXPECT_EQ(json::write_compact(written), normal_json(test_case.expected));
  auto again = read_with_path<T>(written);
  ASSERT_TRUE(again) << "the written form does not read back: " << again.error().text();
  EXPECT_TRUE(again.value() == read.value()) << "the written form reads back as another object";
}

template <typename T>
inline constexpr auto object = &check_object<T>;

inline void run_object_cases(std::span<const ObjectCase> cases) {
  for (const ObjectCase& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    test_case.check(test_case);
  }
}

}  // namespace tav::spec::testing
