// The fields into which the run types a secret. A page's own script may cut what was typed into a
// field whatever the field's maxlength says (it slices the value, raises the maxlength after typing,
// trims an editable region), so the run notes each such field on the page's state, and the page's
// snapshots mask what it holds as a text that may be cut (runner/page/ax_snapshot.h, `AxMasking`).
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::page {

// How long the browser may take to tell which node a field is; a field not told by then is not noted.
inline constexpr auto kSecretFieldBound = std::chrono::seconds(5);

// Notes the field `element`, a resolved element of `page`. Nothing is noted when the browser does
// not describe it in time.
boost::asio::awaitable<void> note_secret_field(const Page& page, const ElementHandle& element);

// Notes the element of `page` that has the focus, where typed text goes: through open shadow roots
// and the documents of frames that the page's own session shows.
boost::asio::awaitable<void> note_focused_secret_field(const Page& page);

}  // namespace tav::runner::page
