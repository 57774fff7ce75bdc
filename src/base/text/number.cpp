#include "base/text/number.h"

#include <array>
#include <cstdlib>

namespace tav::text {
namespace {

// A finite double as its shortest round-trip decimal digits: value = ±0.D × 10^point, that is the
// decimal point sits after the first `point` digits of `digits` (point may be ≤ 0 or beyond them).
struct ShortestDigits {
  bool negative;
  std::string digits;
  int point;
};

ShortestDigits shortest_digits(double value) {
  // to_chars' shortest scientific form is "[-]d[.ddd]e±xx".
  std::array<char, 64> buffer{};
  const auto result =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  ShortestDigits out{false, {}, 0};
  std::size_t index = 0;
  if (text[index] == '-') {
    out.negative = true;
    ++index;
  }
  for (; index < text.size() && text[index] != 'e'; ++index) {
    if (text[index] != '.') out.digits.push_back(text[index]);
  }
  int exponent = 0;
  std::from_chars(text.data() + index + 1 + (text[index + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  out.point = exponent + 1;
  return out;
}

std::string non_finite_display(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string float_display(double value) {
  if (!std::isfinite(value)) return non_finite_display(value);
  const auto [negative, digits, point] = shortest_digits(value);
  const int count = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string float_display_with_point(double value) {
  std::string out = float_display(value);
  if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string float_json(double value) {
  if (!std::isfinite(value)) return "null";
  const auto [negative, digits, point] = shortest_digits(value);
  const int count = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // ryu's choice of forms: plain decimals while the point stays within 16 places of the first
  // digit (or 5 zeros after "0."), the exponent form otherwise.
  if (count <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

}  // namespace tav::text
