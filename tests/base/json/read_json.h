// Reading records from JSON values written as text in the tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::json::testing {

// The value of `text`, which the test knows to be well-formed (a test failure otherwise).
inline Value json_of(std::string_view text) {
  auto value = parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value.value() : Value();
}

// A T read from the value of `text`, with the path of a failure.
template <typename T>
Result<T, ReadError> read_json(std::string_view text) {
  return read_value<T>(json_of(text));
}

}  // namespace tav::json::testing
