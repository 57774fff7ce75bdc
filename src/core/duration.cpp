#include "core/duration.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/text/quote.h"
#include "base/text/unicode.h"

namespace tav::core {
namespace {

using text::quoted;

struct Unit {
  std::string_view name;
  double seconds;
};

// Units are matched as whole runs, case-sensitively. Only U+00B5 MICRO SIGN spells "µs".
constexpr Unit kUnits[] = {
    {"d", 86400.0}, {"h", 3600.0}, {"m", 60.0},         {"s", 1.0},
    {"ms", 0.001},  {"us", 1e-6},  {"\xC2\xB5s", 1e-6}, {"ns", 1e-9},
};

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.'; }

std::optional<double> unit_seconds(std::string_view name) {
  for (const auto& unit : kUnits) {
    if (unit.name == name) return unit.seconds;
  }
  return std::nullopt;
}

// The correctly rounded value of a run of digits and full stops, or nothing when the run is not a
// decimal number ("." alone, "1.2.3", "..5"). A value beyond the double range is infinity.
std::optional<double> parse_number(std::string_view run) {
  if (run.find('.') != run.rfind('.') || run.find_first_of("0123456789") == std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] =
      std::from_chars(run.data(), run.data() + run.size(), value, std::chars_format::fixed);
  if (end != run.data() + run.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Out of range is either too large (a non-zero digit before the point) or too small to be
    // anything but zero after rounding.
    const std::string_view whole = run.substr(0, run.find('.'));
    return whole.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

// Splits a non-negative finite total into seconds and nanoseconds, rounding the fraction to the
// nearest nanosecond with ties to even. The arithmetic is exact: the double is taken apart into its
// integer mantissa and binary exponent, so no product is rounded along the way.
Duration to_duration(double total) {
  if (total == 0) return {};
  int exponent = 0;
  const double fraction = std::frexp(total, &exponent);
  // total = mantissa * 2^-shift, with a 53-bit integer mantissa.
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  if (shift <= 0) return {mantissa << -shift, 0};

  __extension__ using Wide = unsigned __int128;
  const std::uint64_t seconds = shift < 64 ? mantissa >> shift : 0;
  const std::uint64_t fraction_bits = shift < 64 ? mantissa - (seconds << shift) : mantissa;
  // nanoseconds = fraction_bits * 10^9 / 2^shift, rounded; the product stays below 2^83.
  const Wide scaled = static_cast<Wide>(fraction_bits) * 1'000'000'000u;
  if (shift >= 128) return {seconds, 0};  // below 2^-44 seconds: far under half a nanosecond
  Wide nanoseconds = scaled >> shift;
  const Wide remainder = scaled - (nanoseconds << shift);
  const Wide half = Wide{1} << (shift - 1);
  if (remainder > half || (remainder == half && (nanoseconds & 1) != 0)) ++nanoseconds;
  if (nanoseconds == 1'000'000'000u) return {seconds + 1, 0};
  return {seconds, static_cast<std::uint32_t>(nanoseconds)};
}

}  // namespace

Result<Duration> parse_duration(std::string_view input) {
  const std::string_view trimmed = text::trim_white_space(input);
  if (trimmed.empty()) return make_error("empty duration");
  if (trimmed == "0") return Duration{};

  double total = 0;
  std::size_t position = 0;
  while (position < trimmed.size()) {
    std::size_t number_end = position;
    while (number_end < trimmed.size() && is_number_char(trimmed[number_end])) ++number_end;
    if (number_end == trimmed.size()) return make_error("missing unit in {}", quoted(trimmed));
    if (number_end == position) return make_error("invalid duration {}", quoted(trimmed));
    const auto number = parse_number(trimmed.substr(position, number_end - position));
    if (!number) return make_error("invalid number in {}", quoted(trimmed));

    std::size_t unit_end = number_end;
    while (unit_end < trimmed.size() && !is_number_char(trimmed[unit_end])) ++unit_end;
    const std::string_view unit = trimmed.substr(number_end, unit_end - number_end);
    const auto seconds_per_unit = unit_seconds(unit);
    if (!seconds_per_unit) return make_error("unknown unit {} in {}", quoted(unit), quoted(trimmed));

    total += *number * *seconds_per_unit;
    position = unit_end;
  }

  if (!std::isfinite(total) || total > static_cast<double>(kMaxDurationSeconds)) {
    return make_error("duration {} exceeds 100 years", quoted(trimmed));
  }
  return to_duration(total);
}

}  // namespace tav::core
