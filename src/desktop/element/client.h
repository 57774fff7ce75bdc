// The worker's UI Automation client: the automation service and the element-handle table that
// turns the numbers a test holds back into elements.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "desktop/element/automation.h"
#include "desktop/protocol/elements.h"

namespace tav::desktop::uia {

// What an element id stands for: an element found through UI Automation, under the top-level
// window it was found in, or a text recognised on the screen with its rectangle.
struct HandleEntry {
  enum class Kind : std::uint8_t { Element, Text };
  Kind kind = Kind::Element;
  std::uint64_t window = 0;
  ElementRef element;
  Rect rect;
};

class UiaClient {
 public:
  explicit UiaClient(std::unique_ptr<Automation> automation) : automation_(std::move(automation)) {}

  Automation& automation() { return *automation_; }

  // The element table. Entries are never removed one by one: `issue_id` empties it when it is
  // full, and the worker empties it on close and clean. The id counter goes on.
  std::unordered_map<std::uint32_t, HandleEntry>& table() { return table_; }
  void clear_table() { table_.clear(); }
  protocol::HandleCounter& counter() { return counter_; }

 private:
  std::unique_ptr<Automation> automation_;
  std::unordered_map<std::uint32_t, HandleEntry> table_;
  protocol::HandleCounter counter_{protocol::HandleCounter::Kind::Automation};
};

// This system's UI Automation client, or why there is none. On Linux: "not available on this
// system".
Com<std::unique_ptr<Automation>> uia_new();

}  // namespace tav::desktop::uia
