// Helpers shared by the server message tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/record.h"
#include "base/uuid.h"

namespace tav::agent::testing {

// The id of a hyphenated UUID text known to be valid.
inline Uuid uuid(std::string_view text) { return Uuid::parse_any_form(text).value(); }

// Writes `value` compact, reads the text back, and expects the same record and the same text.
template <typename T>
void expect_round_trip(const T& value) {
  const std::string text = json::write_compact(value);
  SCOPED_TRACE(text);
  auto back = json::read_text<T>(text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_TRUE(back.value() == value);
  EXPECT_EQ(json::write_compact(back.value()), text);
}

// A read that is expected to fail, and the words its message must hold.
struct RefusedCase {
  std::string_view body;
  std::string_view message_part;
};

}  // namespace tav::agent::testing
