/*
 * Turns a five-field cron text into bit masks, one bit per selected value. `cron_parse` splits the
 * text and hands each field, with its bounds and names, to `cron_field`, which walks the comma
 * list; `add_item` then works out the step and range of one item and sets its bits. `cron_value`
 * reads the ends of a range and checks their bounds, and the later shifts and narrowing casts rely
 * on that check. No state outlives a call.
 */
#include "spec/rules/cron.h"

#include <array>
#include <optional>
#include <vector>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::array<CronName, 12> kMonthNames = {{
    {"JAN", 1},
    {"FEB", 2},
    {"MAR", 3},
    {"APR", 4},
    {"MAY", 5},
    {"JUN", 6},
    {"JUL", 7},
    {"AUG", 8},
    {"SEP", 9},
    {"OCT", 10},
    {"NOV", 11},
    {"DEC", 12},
}};

// The names reach only 0 to 6, so `FRI-SUN` reads as 5-0 and is refused as inverted, while `5-7`
// covers Friday to Sunday.
constexpr std::array<CronName, 7> kDayNames = {{
    {"SUN", 0},
    {"MON", 1},
    {"TUE", 2},
    {"WED", 3},
    {"THU", 4},
    {"FRI", 5},
    {"SAT", 6},
}};

constexpr std::size_t kFieldCount = 5;
constexpr std::uint32_t kSundayAlias = 7;

// An optional "+" and one or more ASCII digits whose value fits 32 bits; nothing else.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The sum is 64 bits wide and the limit is tested after each digit, so `value` is at most
    // 4294967295 before the next multiplication and cannot wrap, however long the text.
    // `4294967296` is refused at its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    if (ascii_upper(left[index]) != ascii_upper(right[index])) return false;
  }
  return true;
}

std::optional<std::uint32_t> look_up_name(std::string_view text, std::span<const CronName> names) {
  for (const auto& [name, value] : names) {
    if (equals_ignoring_ascii_case(text, name)) return value;
  }
  return std::nullopt;
}

// The fields of `text`, split at runs of Unicode white space.
std::vector<std::string_view> split_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t field_start = std::string_view::npos;
  std::size_t position = 0;
  while (position < text.size()) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    // Bytes that do not decode count as field text, so they are refused later as part of a value
    // or step.
    const bool is_space = decoded.valid && text::is_white_space(decoded.value);
    if (is_space && field_start != std::string_view::npos) {
      fields.push_back(text.substr(field_start, position - field_start));
      field_start = std::string_view::npos;
    } else if (!is_space && field_start == std::string_view::npos) {
      field_start = position;
    }
    position += decoded.length;
  }
  if (field_start != std::string_view::npos) fields.push_back(text.substr(field_start));
  return fields;
}

// One item of a field's comma list, added to `bits`.
Result<void> add_item(std::string_view item, const CronFieldSpec& field, std::uint64_t& bits) {
  std::string_view range = item;
  std::uint32_t step = 1;
  const bool has_step = item.find('/') != std::string_view::npos;
  if (has_step) {
    const std::size_t slash = item.find('/');
    range = item.substr(0, slash);
    // Only the first slash divides the item, so `1/2/3` leaves the step text `2/3`, which is not a
    // number.
    const std::string_view step_text = item.substr(slash + 1);
    const auto parsed = parse_unsigned(step_text);
    if (!parsed) return make_error("invalid step {} in {} field", text::quoted(step_text), field.name);
    // A step of zero would keep the loop below from ever advancing.
    if (*parsed == 0 || *parsed > field.largest) {
      return make_error("step {} out of range in {} field", *parsed, field.name);
    }
    step = *parsed;
  }
  std::uint32_t start = field.smallest;
  std::uint32_t end = field.largest;
  if (range != "*") {
    const std::size_t dash = range.find('-');
    // The first dash divides the range: `-5` has an empty lower value and `1-2-3` an upper value
    // of `2-3`, and `cron_value` refuses both.
    if (dash != std::string_view::npos) {
      TAV_TRY(start, cron_value(range.substr(0, dash), field));
      TAV_TRY(end, cron_value(range.substr(dash + 1), field));
      if (start > end) return make_error("range {}-{} is inverted in {} field", start, end, field.name);
    } else {
      TAV_TRY(start, cron_value(range, field));
      end = has_step ? field.largest : start;
    }
  }
  // Bounds of at most 59 keep the shift below 64. `10-30/7` sets bits 10, 17 and 24, as 31 is past
  // the end. Overlapping items merge, because bits are only ever added.
  for (std::uint32_t value = start; value <= end; value += step) bits |= std::uint64_t{1} << value;
  return ok();
}

}  // namespace

std::span<const CronName> cron_month_names() { return kMonthNames; }

Result<std::uint32_t> cron_value(std::string_view text, const CronFieldSpec& field) {
  std::optional<std::uint32_t> value = parse_unsigned(text);
  if (!value && !field.names.empty()) value = look_up_name(text, field.names);
  if (!value) return make_error("invalid {} value {}", field.name, text::quoted(text));
  if (*value < field.smallest || *value > field.largest) {
    return make_error("{} value {} out of range {}..={}", field.name, *value, field.smallest, field.largest);
  }
  return *value;
}

Result<CronField> cron_field(std::string_view text, const CronFieldSpec& field) {
  CronField result{.bits = 0, .star = text == "*"};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Empty text and a leading, trailing or doubled comma each yield an empty item. After `1,` the
    // start equals the text's size, which `substr` still accepts.
    if (item.empty()) return make_error("invalid {} field {}", field.name, text::quoted(text));
    TAV_TRY(add_item(item, field, result.bits));
    if (comma == std::string_view::npos) return result;
    start = comma + 1;
  }
}

Result<CronSchedule> cron_parse(std::string_view text) {
  const std::vector<std::string_view> fields = split_fields(text);
  if (fields.size() != kFieldCount) {
    return make_error(
        "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got {}",
        fields.size());
  }
  // The order must match the fields in the text and the indexes into `parsed` below.
  const std::array<CronFieldSpec, kFieldCount> specs = {{
      {.name = "minute", .smallest = 0, .largest = 59, .names = {}},
      {.name = "hour", .smallest = 0, .largest = 23, .names = {}},
      {.name = "day-of-month", .smallest = 1, .largest = 31, .names = {}},
      {.name = "month", .smallest = 1, .largest = 12, .names = kMonthNames},
      {.name = "day-of-week", .smallest = 0, .largest = 7, .names = kDayNames},
  }};
  std::array<CronField, kFieldCount> parsed;
  for (std::size_t index = 0; index < kFieldCount; ++index) {
    TAV_TRY(parsed[index], cron_field(fields[index], specs[index]));
  }
  std::uint64_t days_of_week = parsed[4].bits;
  if (days_of_week & (std::uint64_t{1} << kSundayAlias)) {
    days_of_week &= ~(std::uint64_t{1} << kSundayAlias);
    days_of_week |= 1;
  }
  return CronSchedule{
      .minutes = parsed[0].bits,
      .hours = static_cast<std::uint32_t>(parsed[1].bits),
      .days_of_month = static_cast<std::uint32_t>(parsed[2].bits),
      .months = static_cast<std::uint16_t>(parsed[3].bits),
      .days_of_week = static_cast<std::uint8_t>(days_of_week),
      .day_of_month_star = parsed[2].star,
      .day_of_week_star = parsed[4].star,
  };
}

}  // namespace tav::spec
