/*
 * Builds the wording of read failures from small pieces and keeps no state. A `describe_*` text is
 * meant as the `found` argument of `invalid_type` or `invalid_value`, while the field and variant
 * messages combine `shown_name` for the name that was read with `one_of` for the names that were
 * allowed.
 */
#include "base/json/messages.h"

#include <fmt/core.h>

#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::json {

std::string describe_null() { return "null"; }

std::string describe_bool(bool value) { return fmt::format("boolean `{}`", value); }

std::string describe_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }

std::string describe_float(double value) {
  // The point is kept so that a whole float such as 2.0 does not read like the integer 2.
  return fmt::format("floating point `{}`", text::float_display_with_point(value));
}

std::string describe_string(std::string_view value) { return "string " + text::quoted(value); }

std::string describe_sequence() { return "sequence"; }

std::string describe_map() { return "map"; }

std::string one_of(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0:
      // No names give an empty text, which is why `unknown_field` and `unknown_variant` handle an
      // empty list before they call this.
      return {};
    case 1:
      return fmt::format("`{}`", names[0]);
    case 2:
      return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
      break;
  }
  std::string out = "one of ";
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (index > 0) out += ", ";
    out += fmt::format("`{}`", names[index]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string shown_name(std::string_view name) {
  // Clipping comes before quoting, so the limit counts characters of the name itself and the cut
  // cannot fall inside an escape.
  const std::string_view kept = text::clip_chars(name, kShownNameChars);
  std::string quoted = text::quoted(kept);
  // Takes off the one quote at each end that `text::quoted` adds.
  std::string shown = quoted.substr(1, quoted.size() - 2);
  // Fewer bytes kept than given means the name was cut: 1200 ASCII letters show as the first 1000
  // and the ellipsis.
  if (kept.size() < name.size()) shown += "\u2026";
  return shown;
}

// The name goes in as it is, without `shown_name`, so it has to be one the program declares and
// not one taken from the input.
std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", shown_name(name));
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown field `{}`, there are no fields", shown_name(name));
  return fmt::format("unknown field `{}`, expected {}", shown_name(name), one_of(names));
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", shown_name(name));
  return fmt::format("unknown variant `{}`, expected {}", shown_name(name), one_of(names));
}

}  // namespace tav::json
