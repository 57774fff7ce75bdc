/*
 * Turns what a page script or a desktop element reports into a typed reading or checked state, and
 * judges a reading against the script's expectation. For a page, the script's JSON answer becomes
 * one of three reading types, and the comparison branches on that type and on whether a text or a
 * boolean is expected. For a desktop element, one function decides whether a checked state is
 * wanted at all and another derives it, preferring the worker's report to the element's value
 * text. Nothing is kept between calls, and masking happens during the comparison, so a reading
 * still holds the raw text.
 */
#include "runner/surface/value_check.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "runner/api/evidence_text.h"
#include "runner/api/message_text.h"
#include "runner/page/element_scripts.h"

namespace tav::runner::surface {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // Only the bytes A to Z change, so the locale plays no part and multi-byte UTF-8 characters pass
  // through intact.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return out;
}

// A missing member and one of another type both give an empty text; a caller that must tell them
// from a real empty text has to look the member up itself, as the select label below does.
std::string string_member(const json::Value& object, const char* name) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

// Both forms compare byte for byte, case included. With `contains`, an empty expectation is found
// at position 0 of every text and so matches.
bool text_matches(std::string_view actual, std::string_view expected, bool contains) {
  return contains ? actual.find(expected) != std::string_view::npos : actual == expected;
}

// The cut comes before the quoting, so the closing quote is never lost. Callers pass text that is
// already masked: cutting first could leave part of a secret that the mask no longer recognises.
std::string quoted_value(std::string_view text) {
  return text::quoted(api::truncate_text(text, api::kMessageTextChars));
}

}  // namespace

std::string_view toggle_state_name(ToggleState state) {
  switch (state) {
    case ToggleState::False:
      return "false";
    case ToggleState::True:
      return "true";
    case ToggleState::Mixed:
      return "mixed";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new state is left out.
  return "mixed";
}

// Kept to the steps the checkpoint documents: a label reads its control, native checkboxes and
// radios their own state, ARIA toggles their aria-checked or aria-pressed, select boxes their
// selected option, fields their value (never a password), editable regions and other elements
// their text.
const std::string_view kReadValueFunction = R"JS(function () {
  let el = this && this.nodeType === 1 ? this : (this ? this.parentElement : null);
  if (!el) return { kind: 'value', value: '' };
  if (el instanceof HTMLLabelElement && el.control) el = el.control;
  const role = ((el.getAttribute('role') || '').trim().split(/\s+/)[0]) || '';
  const isInput = el instanceof HTMLInputElement;
  if (isInput && (el.type === 'checkbox' || el.type === 'radio') && !role) {
    return { kind: 'checked', checked: el.indeterminate ? 'mixed' : el.checked };
  }
  if (['checkbox', 'radio', 'switch', 'menuitemcheckbox', 'menuitemradio'].includes(role)) {
    const aria = el.getAttribute('aria-checked');
    if (isInput && aria === null) return { kind: 'checked', checked: el.checked };
    return { kind: 'checked', checked: aria === 'mixed' ? 'mixed' : aria === 'true' };
  }
  if (el.hasAttribute('aria-pressed')) {
    const pressed = el.getAttribute('aria-pressed');
    return { kind: 'checked', checked: pressed === 'mixed' ? 'mixed' : pressed === 'true' };
  }
  if (el instanceof HTMLSelectElement) {
    const option = el.selectedOptions[0];
    const label = option ? (option.label || option.text || '') : '';
    return { kind: 'select', value: el.value, label: label.replace(/\s+/g, ' ').trim() };
  }
  if (isInput || el instanceof HTMLTextAreaElement) {
    const value = isInput && el.type === 'password' ? '' : el.value;
    // A maxlength cuts what is typed without a sign: a value as long as it may have been cut there.
    return { kind: 'value', value, cut: el.maxLength > 0 && value.length >= el.maxLength };
  }
  if (el.isContentEditable) return { kind: 'value', value: (el.innerText || '').replace(/\n+$/, '') };
  if (el.hasAttribute('aria-valuetext')) return { kind: 'value', value: el.getAttribute('aria-valuetext') };
  if (el.hasAttribute('aria-valuenow')) return { kind: 'value', value: el.getAttribute('aria-valuenow') };
  const all = (el.innerText !== undefined ? el.innerText : el.textContent) || '';
  const n = /[\uD800-\uDBFF]/.test(all.charAt(65535)) ? 65535 : 65536;
  return { kind: 'value', value: all.slice(0, n), cut: all.length > n };
})JS";

ValueReading value_reading_from_page(const json::Value& answer) {
  if (!answer.is_object()) return TextReading{};
  const std::string kind = string_member(answer, "kind");
  if (kind == "checked") {
    const auto checked = answer.find("checked");
    if (checked != answer.end() && checked->is_boolean()) {
      return CheckedReading{checked->get<bool>() ? ToggleState::True : ToggleState::False};
    }
    // The text "mixed" arrives here, and so does a missing or otherwise typed member: an unclear
    // state then satisfies neither true nor false.
    return CheckedReading{ToggleState::Mixed};
  }
  if (kind == "select") {
    // The label starts as none rather than empty, because the comparison skips a missing label but
    // does compare an empty one.
    SelectReading reading{string_member(answer, "value"), std::nullopt};
    const auto label = answer.find("label");
    if (label != answer.end() && label->is_string()) reading.label = label->get<std::string>();
    return reading;
  }
  // Takes every remaining kind, an absent one included. The end stays with the text because the
  // mask needs it later to treat a cut text.
  api::ReceivedText text = page::received_text(answer, "value");
  return TextReading{std::move(text.text), text.end};
}

bool reads_desktop_checked_state(const desktop::protocol::Element& element, const ExpectedValue& expected) {
  constexpr std::array<std::string_view, 5> kToggleRoles = {"radio", "switch", "checkbox", "radiobutton",
                                                            "togglebutton"};
  // Tested before the role, so an expected boolean asks for a checked state even from an element
  // whose role is not listed.
  if (std::holds_alternative<bool>(expected)) return true;
  const std::string role = lower_ascii(element.role);
  return std::find(kToggleRoles.begin(), kToggleRoles.end(), role) != kToggleRoles.end();
}

std::optional<ToggleState> desktop_checked_state(const std::optional<desktop::protocol::Acted>& acted,
                                                 const desktop::protocol::Element& element) {
  // A failed request, a refusal and an answer without a state all fall through to the element's
  // own value.
  if (acted && !acted->refused && acted->checked) {
    if (*acted->checked == "true") return ToggleState::True;
    if (*acted->checked == "false") return ToggleState::False;
    // Any other word from the worker counts as mixed, whereas an unknown value text below gives
    // none, since a value need not describe a state: " True " reads as true, "on" as nothing.
    return ToggleState::Mixed;
  }
  if (!element.value) return std::nullopt;
  const std::string value = lower_ascii(text::trim_white_space(*element.value));
  if (value == "true") return ToggleState::True;
  if (value == "false") return ToggleState::False;
  if (value == "mixed" || value == "indeterminate") return ToggleState::Mixed;
  return std::nullopt;
}

ValueComparison compare_value(const ValueReading& reading, const ExpectedValue& expected, bool contains,
                              const api::SecretMask& mask) {
  if (const auto* checked = std::get_if<CheckedReading>(&reading)) {
    const std::string_view word = toggle_state_name(checked->state);
    if (const auto* want = std::get_if<bool>(&expected)) {
      // Mixed has to be ruled out first: it is not `True`, so the equality alone would let it pass
      // as an expected false.
      const bool holds =
          checked->state != ToggleState::Mixed && (checked->state == ToggleState::True) == *want;
      if (holds) return {json::Value(*want), {}};
      const std::string observed =
          checked->state == ToggleState::Mixed ? text::quoted(word) : std::string(word);
      return {std::nullopt, observed};
    }
    // A text expectation is held against the state's name, so "true" matches a ticked box, and the
    // answer is then that word as a text, not a boolean.
    if (text_matches(word, std::get<std::string>(expected), contains))
      return {json::Value(std::string(word)), {}};
    return {std::nullopt, text::quoted(word)};
  }

  // A check's verdict hangs on the exact forms of the secrets alone, found whole: the cut rules and
  // the forms in which a page may show a secret would take a code that fills its field's maxlength
  // for a piece of a longer secret. They mask what is shown: the value handed back and the message.
  std::string_view read_text;
  // Select readings keep this default, as they carry no cut mark; only a text reading replaces it.
  api::TextEnd end = api::TextEnd::Whole;
  const std::string* label = nullptr;
  if (const auto* select = std::get_if<SelectReading>(&reading)) {
    read_text = select->value;
    if (select->label) label = &*select->label;
  } else {
    const auto& text = std::get<TextReading>(reading);
    read_text = text.text;
    end = text.end;
  }
  // A boolean never matches a text, not even the text "true". Returning here also guarantees that
  // the expectation holds a string when it is fetched below.
  if (std::holds_alternative<bool>(expected)) {
    return {std::nullopt, quoted_value(mask.mask(read_text, end)) + " (not a checkbox, radio or switch)"};
  }
  const api::SecretMask read = mask.reading();
  const std::string& want = std::get<std::string>(expected);
  const std::string value = mask.compared(read_text);
  // `value` only decides the match; the answer is masked separately from the raw text and is the
  // whole of it, even when `contains` matched just a part.
  if (text_matches(value, want, contains)) return {json::Value(read.mask(read_text, end)), {}};
  // The label is tried only after the value has failed, so the value wins when both match. For an
  // option with value "de" and label "Germany", expecting "Germany" answers the label. If neither
  // matches, the message shows the value alone.
  if (label != nullptr) {
    std::string masked_label = read.mask(*label);
    if (text_matches(masked_label, want, contains)) return {json::Value(std::move(masked_label)), {}};
  }
  return {std::nullopt,
          quoted_value(mask.mask(read_text, end)) + std::string(api::mismatch_note(mask, want, value))};
}

std::string expected_value_text(const ExpectedValue& expected, const api::SecretMask& mask) {
  if (const auto* want = std::get_if<bool>(&expected)) return *want ? "true" : "false";
  // The expectation is masked too, since a script may expect a secret. Texts are quoted and
  // booleans are not, which keeps "true" and true apart in a message.
  return quoted_value(mask.mask(std::get<std::string>(expected)));
}

}  // namespace tav::runner::surface
