// The page functions that the surface runs on one resolved element: measuring it for a picture,
// reading its text for a script, describing it, and reading it as a table. Like every page function
// of the runner they are fixed texts of our own, sent whole with each call, run with the element as
// `this` and given no arguments; what they answer is plain JSON and bounded on the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/api/step_error.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::page {

namespace page_functions {

// { x, y, width, height } of the element's bounding client rectangle (CSS pixels of its own frame),
// or null when there is no element (a text node measures its parent) or it left its document.
extern const std::string_view kElementBox;

// { text, cut }: the element's text for the script: '' for a password field, the value of a text
// input or text area, else innerText (or textContent) cut to its first 65536 UTF-16 code units (one
// fewer where the cut would split a surrogate pair); `cut` tells whether it was.
extern const std::string_view kElementReadText;

// { tag, text, cut }: the lower-case tag name and the white-space-collapsed, trimmed text cut to 200
// UTF-16 code units (as `kElementReadText` cuts); `cut` tells whether it was.
extern const std::string_view kElementDescribe;

// { headers, rows } of an HTML <table> or an ARIA table, grid or treegrid (at most 5000 body rows,
// and no further rows once 262144 characters of cell text were taken; the row that crosses the
// budget is kept), or { error } for any other element.
extern const std::string_view kReadTable;

}  // namespace page_functions

// The expression of the whole page's text: the body's rendered text, '' without a body.
inline constexpr std::string_view kPageTextExpression = "document.body ? document.body.innerText : ''";

// The text of the whole page: the body's innerText in the main frame, not cut. "page script: …" when
// the expression threw; a vanished main frame is "browser: the frame went away".
boost::asio::awaitable<api::StepResult<std::string>> page_text(const Page& page);

// The text of one element (`kElementReadText`), cut where the page cut it.
boost::asio::awaitable<api::StepResult<api::ReceivedText>> element_text(const Page& page,
                                                                        const ElementHandle& element);

// The text in `answer`'s member `member` (empty when it is not a string), cut when the answer's
// member "cut" is true: how the page functions that bound a text report it.
api::ReceivedText received_text(const json::Value& answer, std::string_view member);

}  // namespace tav::runner::page
