#include "base/time/rfc3339.h"

#include <date/date.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::time {
namespace {

using std::chrono::nanoseconds;

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr int kFractionDigits = 9;
// A timestamp is short; longer input is clipped in messages so that they stay readable.
constexpr std::size_t kMaxQuotedChars = 48;
constexpr std::string_view kExpectedForm =
    "expected the form YYYY-MM-DDTHH:MM:SS[.fraction] followed by \"Z\" or \u00b1hh:mm";

Error invalid_timestamp(std::string_view text, std::string_view expected) {
  const std::string_view shown = text::clip_chars(text, kMaxQuotedChars);
  return make_error("invalid timestamp {}{}: {}", text::quoted(shown),
                    shown.size() < text.size() ? "\u2026" : "", expected);
}

// A forward-only cursor over the text.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  // Exactly `count` ASCII digits as a number.
  std::optional<int> digits(int count) {
    int value = 0;
    for (int idx = 0; idx < count; ++idx) {
      if (at_end() || !is_digit(text_[pos_])) return std::nullopt;
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  // Takes the next character when it is one of `choices`.
  std::optional<char> take_one_of(std::string_view choices) {
    if (at_end() || choices.find(text_[pos_]) == std::string_view::npos) return std::nullopt;
    return text_[pos_++];
  }

  // A run of one or more digits as nanoseconds: the first nine count, later ones are dropped.
  std::optional<std::int64_t> fraction_nanos() {
    std::int64_t nanos = 0;
    int used = 0;
    const std::size_t start = pos_;
    for (; !at_end() && is_digit(text_[pos_]); ++pos_) {
      if (used == kFractionDigits) continue;
      nanos = nanos * 10 + (text_[pos_] - '0');
      ++used;
    }
    if (pos_ == start) return std::nullopt;
    for (; used < kFractionDigits; ++used) nanos *= 10;
    return nanos;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The fields as written, before any range check.
struct Fields {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t nanos = 0;
  int offset_sign = 0;  // +1 or -1; 0 for "Z"
  int offset_hours = 0;
  int offset_minutes = 0;
};

// Reads the grammar of RFC 3339 `date-time`; returns what was expected on failure.
Result<Fields, std::string_view> read_fields(std::string_view text) {
  Cursor cursor(text);
  Fields fields;
  auto number = [&](int count, int& out) {
    const auto value = cursor.digits(count);
    if (value) out = *value;
    return value.has_value();
  };
  const bool date_and_time = number(4, fields.year) && cursor.take_one_of("-") && number(2, fields.month) &&
                             cursor.take_one_of("-") && number(2, fields.day) && cursor.take_one_of("Tt") &&
                             number(2, fields.hour) && cursor.take_one_of(":") && number(2, fields.minute) &&
                             cursor.take_one_of(":") && number(2, fields.second);
  if (!date_and_time) return kExpectedForm;
  if (cursor.take_one_of(".")) {
    const auto nanos = cursor.fraction_nanos();
    if (!nanos) return "expected digits after \".\"";
    fields.nanos = *nanos;
  }
  if (cursor.at_end()) return "expected \"Z\" or an offset \u00b1hh:mm after the time";
  if (cursor.take_one_of("Zz")) {
    if (!cursor.at_end()) return kExpectedForm;
    return fields;
  }
  const auto sign = cursor.take_one_of("+-");
  const bool offset = sign && number(2, fields.offset_hours) && cursor.take_one_of(":") &&
                      number(2, fields.offset_minutes) && cursor.at_end();
  if (!offset) return kExpectedForm;
  fields.offset_sign = *sign == '+' ? 1 : -1;
  return fields;
}

bool is_last_day_of_month(date::year_month_day day) {
  return day.day() == date::year_month_day_last(day.year(), date::month_day_last(day.month())).day();
}

}  // namespace

std::string format_rfc3339(Timestamp time) {
  // Split into whole days, seconds of the day and nanoseconds by floor division on the count
  // itself: converting the day back to nanoseconds would overflow on the first day of the range,
  // whose midnight lies before the earliest instant.
  const std::int64_t count = time.time_since_epoch().count();
  std::int64_t seconds = count / kNanosPerSecond;
  std::int64_t nanos = count % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const date::year_month_day ymd{date::sys_days(date::days(static_cast<int>(days)))};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

Result<Timestamp> parse_rfc3339(std::string_view text) {
  auto read = read_fields(text);
  if (!read) return invalid_timestamp(text, read.error());
  const Fields& fields = read.value();

  if (fields.month < 1 || fields.month > 12) {
    return invalid_timestamp(text, fmt::format("expected a month from 01 to 12, found {:02}", fields.month));
  }
  const date::year_month_day ymd{date::year(fields.year), date::month(static_cast<unsigned>(fields.month)),
                                 date::day(static_cast<unsigned>(fields.day))};
  if (!ymd.ok()) {
    return invalid_timestamp(text, fmt::format("day {:02} is out of range for {:04}-{:02}", fields.day,
                                               fields.year, fields.month));
  }
  if (fields.hour > 23 || fields.minute > 59 || fields.second > 60) {
    return invalid_timestamp(text, "expected a time from 00:00:00 to 23:59:59 (60 for a leap second)");
  }
  if (fields.offset_hours > 23 || fields.offset_minutes > 59) {
    return invalid_timestamp(text, "expected an offset from -23:59 to +23:59");
  }

  const bool leap_second = fields.second == 60;
  const std::int64_t days = date::sys_days(ymd).time_since_epoch().count();
  const std::int64_t offset_seconds =
      fields.offset_sign * (std::int64_t{fields.offset_hours} * 3600 + fields.offset_minutes * 60);
  const std::int64_t seconds = days * kSecondsPerDay + fields.hour * 3600 + fields.minute * 60 +
                               std::min(fields.second, 59) - offset_seconds;
  std::int64_t nanos = fields.nanos;
  if (leap_second) {
    const date::sys_seconds utc_second{std::chrono::seconds(seconds)};
    const auto utc_day = std::chrono::floor<date::days>(utc_second);
    const bool end_of_day = utc_second - utc_day == std::chrono::seconds(kSecondsPerDay - 1);
    if (!end_of_day || !is_last_day_of_month(date::year_month_day(utc_day))) {
      return invalid_timestamp(text, "expected second 60 only at 23:59:60 UTC on the last day of a month");
    }
    nanos = kNanosPerSecond - 1;
  }

  // Before the epoch, borrow the fraction from the next second so that the earliest instants, whose
  // whole seconds alone lie below the range, still compute without overflow.
  std::int64_t whole_seconds = seconds;
  if (whole_seconds < 0 && nanos > 0) {
    whole_seconds += 1;
    nanos -= kNanosPerSecond;
  }
  std::int64_t total = 0;
  if (__builtin_mul_overflow(whole_seconds, kNanosPerSecond, &total) ||
      __builtin_add_overflow(total, nanos, &total)) {
    return invalid_timestamp(text, "expected an instant from 1677-09-21 to 2262-04-11");
  }
  return Timestamp(nanoseconds(total));
}

}  // namespace tav::time
