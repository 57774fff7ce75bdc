// Test helpers for answer records: the compact text of a record's answer value, and the decoding
// of an answer value given as JSON text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/json/value.h"
#include "desktop/protocol/answer.h"

namespace tav::desktop::testing {

template <typename T>
std::string encoded(const T& record) {
  return json::write_compact(protocol::encode_answer(record));
}

template <typename T>
Result<T> decoded(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  if (!value) return value.error();
  return protocol::decode_answer<T>(value.value());
}

}  // namespace tav::desktop::testing
