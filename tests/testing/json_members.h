// Reading the members of a JSON document that a test checks (an answer of the browser, a result of
// the code under test):
//   EXPECT_EQ(member_at(answer, "/result/value"), 42);
// A member that is not there fails the test with the document in the message. A read-only
// `document["result"]["value"]` would end the whole test program there instead (or throw without
// saying what the document held), and with it every other test of its shard.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tav::testing {

// The value at `pointer` of `document`: "/"-separated member names and array indices ("/result/value",
// "/entries/0/frame"; names hold no "/" or "~"), "" for the document itself. When a step is not
// there, the test fails naming the pointer and the document, and the answer is null.
inline const json::Value& member_at(const json::Value& document, std::string_view pointer) {
  static const json::Value kMissing;
  const json::Value* at = &document;
  // Each round takes one "/step" off the front.
  for (std::string_view rest = pointer; at != nullptr && !rest.empty();) {
    const std::size_t end = rest.find('/', 1);
    const std::string_view step = rest.substr(1, end == std::string_view::npos ? end : end - 1);
    const json::Value* next = nullptr;
    if (rest.front() != '/') {
      // Not a pointer: nothing is found.
    } else if (at->is_object()) {
      const auto found = at->find(step);
      if (found != at->end()) next = &*found;
    } else if (at->is_array()) {
      std::size_t index = 0;
      const auto [stop, error] = std::from_chars(step.data(), step.data() + step.size(), index);
      if (error == std::errc() && stop == step.data() + step.size() && index < at->size()) {
        next = &*(at->begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    at = next;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (at == nullptr) {
    ADD_FAILURE() << "no " << pointer << " in " << json::write_compact(document);
    return kMissing;
  }
  return *at;
}

}  // namespace tav::testing
