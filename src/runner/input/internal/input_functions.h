// The page functions of element input. Each is a fixed text of our own, sent whole with every call
// and run in the element's isolated world with the element (or a text node in it) as `this`;
// arguments reach them only as JSON call arguments. Several share the same rules (how the pointer
// target is found and named, how a list box is found), which are written once below and spliced
// into each function text when it is first used.
#pragma once

#include <string_view>

namespace tav::runner::input::input_functions {

// `async function (o)`: the actionability check with the options object `o`; answers {state, x, y,
// by, tag, role} (see runner/input/actionability.h).
std::string_view actionable_check();

// `async function (x, y, hit)`, run on a frame's owner element: the point (x, y) of the child
// frame's viewport in the owner's document, with the owner hit-tested there when `hit`.
std::string_view element_point();

// `function ()`: replaces any earlier pointer record in `__tavPointed` by a fresh one whose capturing
// "mousemove" listener notes whether the pointer reached the element.
std::string_view pointer_install();

// `async function ()`: reads and removes the pointer record: {ok, by}.
std::string_view pointer_read();

// `function (wanted)`: selects the wanted options of a native select: {missing, options},
// {disabled}, {single} or {picked}.
std::string_view select_options();

// `function ()`: the collapsed labels of a native select's selected options.
std::string_view selected_labels();

// `function ()`: the options of the list box the element is, controls or contains: [{name,
// selected, marked}], at most 200.
std::string_view listbox_options();

// `function (want)`: the option element of that list box whose label is `want` (collapsed, then in
// any case), or null.
std::string_view find_option();

// `function ()`: {kind: "select" | "listbox" | "combobox", multiple, expanded} or {kind: null, tag,
// role}.
std::string_view control_kind();

// `function ()`: {kind, checked} of a checkbox, radio, switch or toggle button, or {kind: null, tag,
// role}.
std::string_view check_state();

// `function (v)`: readies the element for a fill of `v`: "select", "set" (whole-value inputs, set
// here), "type" (its contents selected) or "not-editable".
std::string_view fill_prepare();

// `function ()`: empties an input or text area ("done"), selects a content-editable element's
// contents ("keys"), else "no".
std::string_view clear_field();

// `function ()`: a "change" event on an input or text area after inserted text.
std::string_view change_notice();

// `async function (v, secret)`: whether the field kept `v`: {ok: true} or {ok: false, hidden, have,
// format}, `have` being the field's whole contents (the agent masks them before it cuts them for a
// message); never gives the field's contents when `secret` or for a password input.
std::string_view value_check();

// `function ()`: the scroll offsets of the element's scrollable ancestors and of the document.
std::string_view scroll_positions();

}  // namespace tav::runner::input::input_functions
