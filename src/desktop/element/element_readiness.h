// Whether an element is ready for the action the runner plans, and what covers it when it is not:
// the `ready` op, and the occlusion checks that option selection shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/readiness.h"

namespace tav::desktop::uia {

Outcome<protocol::Readiness> element_readiness(UiaClient& client, Desk& desk, std::uint32_t id,
                                               const protocol::Need& need);

struct Covering {
  bool covered = false;
  // The top-level window at the element's centre; 0 when none was found.
  std::uint64_t window = 0;
};

// Which foreign top-level window covers the element's centre, for the dismiss rules.
Covering covering_window(UiaClient& client, Desk& desk, std::uint32_t id);

// What covers the point of an element, described for people; none when nothing foreign does.
std::optional<std::string> covering_description(UiaClient& client, Desk& desk, const ElementRef& element,
                                                std::uint64_t window, Point point);

// "{ role: "button", name: "OK" }", "{ role: "text" } in { role: "pane", name: "Tools" }" or
// "{ role: "image" }" (role and names as JSON literals).
std::string describe_covering(const UiElement& element);

// The top-level window of an element (the root of the first native window up the raw view).
std::uint64_t top_window_of(Desk& desk, const UiElement& element);

// Whether `start` is `target` or lies below it in the raw view (at most 40 steps).
bool is_within(UiaClient& client, const UiElement& start, const UiElement& target);

// The element's position among the first 2000 elements of the root's subtree.
std::optional<std::size_t> index_in_subtree(UiaClient& client, const UiElement& root,
                                            const UiElement& element);

}  // namespace tav::desktop::uia
