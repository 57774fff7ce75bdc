// Element selectors of browser tests, resolved on one page to one element.
//
// A selector (css, xpath, pierce, text, or accessibility role and name, any of them narrowed to a
// named frame, to the inside of another element with `within`, or to exact matches) is resolved in
// the searchable frames of the page's frame tree, in depth-first order: within one pass a visible
// match in any frame wins over an invisible match in an earlier frame, and the first invisible match
// is the answer only when no frame has a visible one. Every query runs in the frame's isolated world
// (`page_functions::kQueryElement`); role selectors go through the browser's accessibility tree
// (runner/page/roles.h).
//
// Frames that go away while a query runs are skipped (their world is forgotten); every other failure
// ends the resolution with a `Failed` error whose message names the selector by its text form:
// "invalid selector { css: "a[" }: <exception>", "{ … } is not a browser selector", "browser: …",
// "page script: …", or "page <index> closed". No match is not a failure: callers word it.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "runner/api/script_selector.h"
#include "runner/page/frames.h"
#include "runner/page/page.h"

namespace tav::runner::page {

// One resolved element. It owns copies of its texts and stays usable after the frame tree it came
// from is replaced, until the element or its frame's world goes away in the page (then a call on it
// fails with a gone failure and the caller resolves the selector again).
struct ElementHandle {
  std::string object_id;  // the element in its frame's isolated world
  std::string session_id;
  std::string frame_id;
  // How messages name the element's frame; none for the page's main frame.
  std::optional<std::string> frame_label;
  // The element was visible when it was resolved.
  bool visible = false;

  friend bool operator==(const ElementHandle&, const ElementHandle&) = default;
};

// The handle of the element `object_id` found in the frame `record`.
ElementHandle element_handle(const FrameRecord& record, std::string object_id, bool visible);

// Resolves `selector` on the page: the element, none when nothing matches, or the failure (a closed
// page fails with "page <index> closed" without a DevTools command). Uses the cached frame tree, and
// reads it anew once when a frame that the selector names is not in it.
boost::asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_frame(
    const Page& page, const api::ScriptSelector& selector);

// Resolves `selector` in `range` (a run of a snapshot's searchable frames): its frame name narrows
// the range to the first frame it picks and that frame's descendants, then its `within` element
// narrows it to that element's frame and descendants and becomes the root of the inner query. A
// selector that names only a frame gives that frame's document element. Gone failures of the
// document-element step and of `within` are passed on unchanged.
boost::asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_in_frames(
    const api::ScriptSelector& selector, const Page& page, FrameRange range);

// The element query of one unscoped selector in `range`, under `root` when one is given; `display`
// names the selector in messages and `exact` is the flag of the scoped selector around it. Gone
// failures are absorbed frame by frame, so a failure is always `Failed`.
boost::asio::awaitable<FrameResult<std::optional<ElementHandle>>> query_selector(
    const Page& page, FrameRange range, std::optional<ElementHandle> root,
    const api::ScriptSelector& selector, const api::ScriptSelector& display, bool exact);

// The modes of the text query, in the order they are tried (see `page_functions::kQueryElement`):
// "exact" alone when `exact`; else "any" on a single frame, where the page function itself falls back
// from equal to contained texts; else "exact" over every frame before "partial" over every frame.
std::vector<std::string_view> text_query_modes(bool exact, std::size_t frame_count);

// The expression that runs the element query in a frame's world on the whole document, with `kind`,
// `value` and `mode` written as JSON string literals.
std::string element_query_expression(std::string_view kind, std::string_view value, std::string_view mode);

}  // namespace tav::runner::page
