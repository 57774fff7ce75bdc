// Looking past an element's own frame: scrolling an element into view through the owner iframes of
// out-of-process frames, and carrying a point from a child frame's viewport out to the page's.
//
// A child frame's viewport starts at its owner element's content box, so each level adds the owner's
// box position, its border and its padding; with `hit`, each level also checks that the owner iframe
// is topmost at the point in its parent document.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "runner/input/actionability.h"
#include "runner/page/frames.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::input {

// A copy of the first record of `tree.frames` whose id is `frame_id`.
std::optional<page::FrameRecord> find_frame(const page::FrameTree& tree, std::string_view frame_id);

// Scrolls the element into view: first the owner iframe of every session boundary between the
// element's frame and the main frame (outermost first), then the element. Failed scroll commands are
// ignored; an element whose frame is unknown even to a fresh frame tree, or a boundary without a
// known owner, fails with "the element's frame is gone".
boost::asio::awaitable<page::FrameResult<void>> scroll_into_view(const page::Page& page,
                                                                 const page::ElementHandle& element);

// The page-viewport point of the point (x, y) in the element's frame's viewport, or the state that
// stops it (Covered by whatever lies over an owner iframe, when `hit`). A frame or owner that went
// away is a gone error.
boost::asio::awaitable<page::FrameResult<std::variant<ActionablePoint, ActionableState>>> point_in_element(
    const page::Page& page, const page::ElementHandle& element, double x, double y, bool hit);

}  // namespace tav::runner::input
