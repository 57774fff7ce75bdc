// Choosing options of a choice control by their visible text: the native select's selection (with
// its read-back), the reading of an ARIA list box's options, and the small text functions that the
// element actions compare and describe options with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/page/page.h"
#include "runner/page/selectors.h"

namespace tav::runner::input {

// The options shown in messages: at most this many.
inline constexpr std::size_t kDescribedOptions = 20;
// The list box options read from a page: at most this many.
inline constexpr std::size_t kMaxListboxOptions = 200;

// The text split at every run of Unicode white space, the pieces joined by one space, lower-cased by
// the Unicode rules.
std::string collapse_whitespace(std::string_view text);

// Whether the two texts are equal after `collapse_whitespace`: letter case and white-space runs
// do not count.
bool same_text_collapsed(std::string_view a, std::string_view b);

// The first 20 string entries of `labels` (an array; other entries are skipped), each quoted, joined
// by ", "; "none" when there is no such entry.
std::string describe_select_options(const json::Value& labels);

// Selects the options `wanted` (by collapsed label, then exact value, then label in any case) of the
// native select `element`, fires "input" and "change", and reads the selection back after the page
// settles. `description` names the element. With `secret`, the messages never quote a wanted text
// (the fill of a secret into a select passes it here).
boost::asio::awaitable<api::StepResult<void>> select_options(
    const page::Page& page, engine::RunControl& control, const page::ElementHandle& element,
    std::string_view description, const std::vector<std::string>& wanted, bool secret);

// The options of the list box that `selector` names (itself, or the one it controls or contains):
// an array of at most 200 {"name", "selected", "marked"}. No element: "no element matches X".
boost::asio::awaitable<api::StepResult<json::Value>> pick_listbox_option(const page::Page& page,
                                                                         const api::ScriptSelector& selector);

}  // namespace tav::runner::input
