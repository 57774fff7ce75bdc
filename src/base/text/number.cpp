#include "base/text/number.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tav::text {
namespace {

// A finite double as its shortest round-trip decimal digits: value = ±0.D × 10^point, that is the
// decimal point sits after the first `point` digits of `digits` (point may be ≤ 0 or beyond them).
// The digits live in the struct itself: numbers are written often enough that a heap copy shows.
struct ShortestDigits {
  bool negative = false;
  std::array<char, 24> buffer;  // 17 significant digits at most; only the first `count` are set
  std::size_t count = 0;
  int point = 0;

  std::string_view digits() const { return {buffer.data(), count}; }
};

ShortestDigits shortest_digits(double value) {
  ShortestDigits out;
  out.negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    out.buffer[0] = '0';
    out.count = 1;
    out.point = 1;
    return out;
  }
  // fmt's Dragonbox gives the same shortest, nearest digits as the Ryu behind std::to_chars (and
  // serde_json), at less than half the cost and as a number rather than text to take apart again.
  // It is fmt's internal interface, exported by the library; the float tests pin its results.
  auto decimal = fmt::detail::dragonbox::to_decimal(magnitude);
  while (decimal.significand % 10 == 0) {
    decimal.significand /= 10;
    ++decimal.exponent;
  }
  const auto result =
      std::to_chars(out.buffer.data(), out.buffer.data() + out.buffer.size(), decimal.significand);
  out.count = static_cast<std::size_t>(result.ptr - out.buffer.data());
  out.point = decimal.exponent + static_cast<int>(out.count);
  return out;
}

std::string non_finite_display(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

}  // namespace

std::string float_display(double value) {
  if (!std::isfinite(value)) return non_finite_display(value);
  const ShortestDigits shortest = shortest_digits(value);
  const std::string_view digits = shortest.digits();
  const int point = shortest.point;
  const int count = static_cast<int>(digits.size());
  std::string out = shortest.negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string float_display_with_point(double value) {
  std::string out = float_display(value);
  if (std::isfinite(value) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string float_json(double value) {
  std::string out;
  append_float_json(out, value);
  return out;
}

void append_float_json(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  const ShortestDigits shortest = shortest_digits(value);
  const char* const digits = shortest.buffer.data();
  const int point = shortest.point;
  const int count = static_cast<int>(shortest.count);
  // The whole number is put together here and appended once. Its longest forms: "-0.0000" and 17
  // digits, 16 digits with zeros up to the point and ".0", or 17 digits, ".", "e-324".
  std::array<char, 48> text;
  char* end = text.data();
  const auto put_digits = [&](int from, int to) {
    std::memcpy(end, digits + from, static_cast<std::size_t>(to - from));
    end += to - from;
  };
  const auto put_zeros = [&](int zeros) {
    std::memset(end, '0', static_cast<std::size_t>(zeros));
    end += zeros;
  };
  if (shortest.negative) *end++ = '-';
  // ryu's choice of forms: plain decimals while the point stays within 16 places of the first
  // digit (or 5 zeros after "0."), the exponent form otherwise.
  if (count <= point && point <= 16) {
    put_digits(0, count);
    put_zeros(point - count);
    *end++ = '.';
    *end++ = '0';
  } else if (0 < point && point <= 16) {
    put_digits(0, point);
    *end++ = '.';
    put_digits(point, count);
  } else if (-5 < point && point <= 0) {
    *end++ = '0';
    *end++ = '.';
    put_zeros(-point);
    put_digits(0, count);
  } else {
    *end++ = digits[0];
    if (count > 1) {
      *end++ = '.';
      put_digits(1, count);
    }
    *end++ = 'e';
    end = std::to_chars(end, text.data() + text.size(), point - 1).ptr;
  }
  out.append(text.data(), static_cast<std::size_t>(end - text.data()));
}

}  // namespace tav::text
