// Five-field cron schedules, as a Suite's `schedule` writes them: "minute hour day-of-month month
// day-of-week", e.g. "*/15 9-17 * * MON-FRI".
//
// Fields are split at runs of Unicode white space. Each field is a comma list of items; an item is
// "*", a value, or a range "a-b", optionally followed by "/step" (a single value with a step runs to
// the field's end: "5/15" is 5, 20, 35, 50). Values are unsigned decimals (a leading "+" allowed);
// the month and day-of-week fields also take three-letter names in any ASCII case (JAN..DEC,
// SUN..SAT). Day of week 7 is Sunday, folded into day 0. Parsing stops at the first fault with one
// plain message; texts taken from the expression are quoted in it.
//
// The parse serves validation only: nothing here evaluates a schedule against a clock.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tav::spec {

struct CronSchedule {
  std::uint64_t minutes = 0;        // bits 0 to 59
  std::uint32_t hours = 0;          // bits 0 to 23
  std::uint32_t days_of_month = 0;  // bits 1 to 31
  std::uint16_t months = 0;         // bits 1 to 12
  std::uint8_t days_of_week = 0;    // bits 0 to 6, Sunday = 0
  bool day_of_month_star = false;   // the field is exactly "*" (not "*/1", not "1-31")
  bool day_of_week_star = false;
  friend bool operator==(const CronSchedule&, const CronSchedule&) = default;
};

// One named value of a field's name table ("JAN" = 1).
using CronName = std::pair<std::string_view, std::uint32_t>;

// The name table of the month field.
std::span<const CronName> cron_month_names();

// The bounds and names of one field; `name` is the field's name in messages ("day-of-month").
struct CronFieldSpec {
  std::string_view name;
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
  std::span<const CronName> names;  // empty: numbers only
};

// One field's selected values as bits, and whether the field was exactly "*".
struct CronField {
  std::uint64_t bits = 0;
  bool star = false;
};

// The schedule of `text`. Fails with one of:
//   "cron expression must have 5 fields (minute hour day-of-month month day-of-week), got <n>"
//   "invalid <field> field <text>"            an empty item of a comma list
//   "invalid step <text> in <field> field"    "step <n> out of range in <field> field"
//   "range <a>-<b> is inverted in <field> field"
//   "invalid <field> value <text>"            "<field> value <n> out of range <min>..=<max>"
Result<CronSchedule> cron_parse(std::string_view text);

// One field of an expression, within `field`'s bounds.
Result<CronField> cron_field(std::string_view text, const CronFieldSpec& field);

// One value of a field: a number or, where the field has names, a name.
Result<std::uint32_t> cron_value(std::string_view text, const CronFieldSpec& field);

}  // namespace tav::spec
