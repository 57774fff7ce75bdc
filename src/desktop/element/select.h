// Choosing options in a list or a combo box by their visible texts, the way a person would: open
// a closed drop-down, bring each item into view, make sure nothing covers it, click it (with
// Control in a multi-selection list), wait for the selection, close what was opened, and answer
// the selection read back, or a refusal the test can report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/capture.h"

namespace tav::desktop::uia {

struct OptionItem {
  std::string text;
  ElementRef element;
  bool enabled = true;
};

Outcome<protocol::Acted> select_options(UiaClient& client, Desk& desk, std::uint32_t id,
                                        const std::vector<std::string>& wanted);

// The list items or data items below a list (or a combo box's list), at most 5000.
std::vector<OptionItem> list_items(UiaClient& client, const UiElement& element);

struct OptionMatch {
  enum class Kind : std::uint8_t { Found, Disabled, Missing };
  Kind kind = Kind::Missing;
  ElementRef element;
};

// Exact (after collapsing white space) first, then without case, then the container's item search.
OptionMatch match_option(UiElement& container, const std::vector<OptionItem>& items,
                         const std::string& wanted);

// The names of the selected items (or the value as the single text).
std::vector<std::string> selection_texts(UiElement& element);

// The scroll percent that brings item `index` of `count` into a view of `visible` items.
double item_scroll_percent(std::size_t index, std::size_t count, std::size_t visible);

}  // namespace tav::desktop::uia
