// What `expectValue` reads of an element and how it compares it with the script's expectation.
//
// The value of an element is what a user would call its state: the text of a field or of any other
// element, the selected option of a select box (its value and its label), or the checked state of a
// checkbox, radio button, switch or toggle button. The expectation is a text (equal, or contained
// with `contains`) or a boolean for checked states. Texts read from the surface are masked before
// they are compared or shown; the expected text is compared as the script wrote it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/elements.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::surface {

enum class ToggleState : std::uint8_t { False, True, Mixed };

// "false", "true", "mixed".
std::string_view toggle_state_name(ToggleState state);

struct CheckedReading {
  ToggleState state = ToggleState::False;
  friend bool operator==(const CheckedReading&, const CheckedReading&) = default;
};

struct SelectReading {
  std::string value;
  std::optional<std::string> label;
  friend bool operator==(const SelectReading&, const SelectReading&) = default;
};

struct TextReading {
  std::string text;
  // Cut when the page cut the text (an element's plain text, at 65536 characters).
  api::TextEnd end = api::TextEnd::Whole;
  friend bool operator==(const TextReading&, const TextReading&) = default;
};

using ValueReading = std::variant<CheckedReading, SelectReading, TextReading>;

// A text or a boolean.
using ExpectedValue = std::variant<std::string, bool>;

// The page function that reads an element's value, run with the element as `this`; it answers
// { kind: "checked", checked } (a boolean or "mixed"), { kind: "select", value, label } or
// { kind: "value", value, cut } (at most 65536 UTF-16 code units of an element's plain text, cut
// as `page_functions::kElementReadText` cuts it; `cut` tells whether it was).
extern const std::string_view kReadValueFunction;

// The reading of the page function's answer; members of another type read as empty.
ValueReading value_reading_from_page(const json::Value& answer);

// Whether the desktop element is read as a checked state: by its role (radio, switch, checkbox,
// radiobutton, togglebutton, in any letter case), or because the expectation is a boolean.
bool reads_desktop_checked_state(const desktop::protocol::Element& element, const ExpectedValue& expected);

// The checked state of a desktop element: from the worker's `check` answer when it reports one
// (`acted` is none when the request failed), else from the element's `value` ("true", "false",
// "mixed", "indeterminate" after trimming, in any letter case). None when neither tells.
std::optional<ToggleState> desktop_checked_state(const std::optional<desktop::protocol::Acted>& acted,
                                                 const desktop::protocol::Element& element);

// The outcome of comparing one reading.
struct ValueComparison {
  // The value that the checkpoint answers on a match.
  std::optional<json::Value> matched;
  // What the failure message shows as seen, on a mismatch.
  std::string observed;
};

// Compares `reading` with `expected`: the texts of select and value readings compared as masked
// whole by the exact forms (`mask.reading()`), never by a cut rule; answered on a match as the
// script reads them (a cut end masked as such), and shown as `mask` keeps them, with the note of
// `api::mismatch_note`.
ValueComparison compare_value(const ValueReading& reading, const ExpectedValue& expected, bool contains,
                              const api::SecretMask& mask);

// How the failure messages show the expectation: the quoted, masked and cut text, or true/false.
std::string expected_value_text(const ExpectedValue& expected, const api::SecretMask& mask);

}  // namespace tav::runner::surface
