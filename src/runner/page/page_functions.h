// The functions that the runner runs inside a page. Each is a fixed text of our own, sent whole with
// every call (nothing is installed in the page) and run in the frame's isolated world. Arguments
// reach them only as JSON values (call arguments with "value", or JSON string literals in an
// expression) or as remote object ids, never spliced into the source.
#pragma once

#include <string_view>

namespace tav::runner::page::page_functions {

// `function (...owners)`, run on the first owner: for each frame owner element passed, in argument
// order, {title, name, rank}: its `title` and `name` attributes ('' when missing) and the number of
// the other owners passed that precede it in document order. One call describes the owners of one
// parent frame, so `rank` orders siblings as the document does.
extern const std::string_view kDescribeFrameOwners;

// `function (root)`, run on an element or text node: null when a root is given and the node is the
// root itself or lies outside it; otherwise whether the node (a text node stands for its parent
// element) is connected, neither `visibility: hidden | collapse` nor `display: none`, and has a box
// wider and taller than 0.
extern const std::string_view kElementVisible;

// `function (kind, v, mode)`, run on the root element (or with `this` null for the whole document):
// the element that a "css", "xpath", "pierce" or "text" query for `v` finds under the root, the
// first visible match before any invisible one, or null. `mode` ("exact", "partial", "any") chooses
// how a text is compared: equal after white space is collapsed, contained regardless of letter case,
// or equal first and contained only when nothing is equal. Pierce queries and texts look into open
// shadow roots; an invalid CSS selector or XPath expression throws.
extern const std::string_view kQueryElement;

}  // namespace tav::runner::page::page_functions
