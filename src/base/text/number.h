// Number text in the forms of Rust's formatting and serde_json, which our peers read byte for byte.
//
// Floats are printed from their shortest round-trip digits (std::to_chars): `float_display` is
// Rust's `{}` (never an exponent), `float_json` is serde_json's form (ryu's, with an exponent for
// very large and very small magnitudes). Integers are parsed strictly: ASCII digits only.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tav::text {

// Rust's `{}` of an f64: shortest round-trip digits without an exponent ("100000000000000000000",
// "0.0000001"); whole numbers without ".0" ("2", "-0"); "NaN", "inf", "-inf".
std::string float_display(double value);

// `float_display`, with ".0" appended to a finite text that has no "." ("2.0", "-0.0"): how serde
// describes a float in its messages ("floating point `2.0`").
std::string float_display_with_point(double value);

// serde_json's text of an f64: "1.0", "0.1", "1e20", "1.5e-7", "5e-324"; non-finite values as
// "null".
std::string float_json(double value);

// `float_json(value)` appended to `out`.
void append_float_json(std::string& out, double value);

// The decimal text of an integer appended to `out`, as std::to_string writes it.
template <class T>
void append_integer(std::string& out, T value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  std::array<char, std::numeric_limits<T>::digits10 + 3> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
}

// Rust's `value as T` for an integer type T: NaN gives 0, values beyond the range give T's minimum
// or maximum, everything else is truncated toward zero.
template <class T>
T saturating_cast(double value) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if (std::isnan(value)) return 0;
  // The bounds as doubles: min is exact (0 or -2^n); max + 1 is 2^n, also exact.
  constexpr double kLow = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double kHighExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  if (value <= kLow) return std::numeric_limits<T>::min();
  if (value >= kHighExclusive) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

// A decimal integer of type T: ASCII digits, a leading "-" for signed types, a leading "+" when
// `allow_plus`; no spaces, no other signs, at least one digit. Out of range gives nullopt.
template <class T>
std::optional<T> parse_integer(std::string_view text, bool allow_plus = true) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && digits.front() == '+') {
    if (!allow_plus) return std::nullopt;
    digits.remove_prefix(1);
  } else if (!digits.empty() && digits.front() == '-') {
    if (!std::is_signed_v<T>) return std::nullopt;
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the sign itself, so the minimum of a signed type parses without overflow.
  const char* first = negative ? digits.data() - 1 : digits.data();
  const char* last = digits.data() + digits.size();
  T value{};
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace tav::text
