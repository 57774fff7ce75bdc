// Element handles: the numbers a test holds for the elements it found, what they stand for, and
// turning them back into something to act on, with the texts a test sees when a number no longer
// works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::uia {

// The table empties itself before it would hold more entries than this.
inline constexpr std::size_t kHandleTableLimit = 4096;

// Walks up the tree go at most this many steps.
inline constexpr int kMaxWalkSteps = 40;

// Issues the next id for the entry (emptying a full table first).
std::uint32_t issue_id(UiaClient& client, HandleEntry entry);

// The entry of an id; "unknown element; find it again" (kind "error") when there is none.
Outcome<const HandleEntry*> lookup_handle(UiaClient& client, std::uint32_t id);

// Op find: the first match as an `Element` record with a new id; none when nothing matches.
Outcome<std::optional<desktop::protocol::Element>> find_element(UiaClient& client,
                                                                const protocol::Query& query,
                                                                const std::vector<WindowInfo>& windows);

// A text recognised on the screen, as an `Element` record with a new id.
desktop::protocol::Element ocr_text_element(UiaClient& client, std::string_view text, Rect rect,
                                            const WindowInfo& window);

Outcome<std::uint64_t> handle_window(UiaClient& client, std::uint32_t id);
// The element's current rectangle (a recognised text's stored one).
Outcome<Rect> handle_bounds(UiaClient& client, std::uint32_t id);
// The part of the element its window and scrolling containers show.
Outcome<Rect> handle_visible_rect(UiaClient& client, Desk& desk, std::uint32_t id);
// Where to click or hover: the centre of the visible rectangle, after scrolling an off-screen
// element into view; "the element has no area on screen (hidden or scrolled away)" without area.
Outcome<Point> click_point(UiaClient& client, Desk& desk, std::uint32_t id);

// The element's current rectangle reduced to its window (when `clip_window` names a visible one)
// and to its scrolling ancestors in the control view (combo boxes excepted).
Outcome<Rect> visible_rect(Desk& desk, const UiElement& element, std::optional<std::uint64_t> clip_window);

}  // namespace tav::desktop::uia
