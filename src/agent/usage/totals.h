// The usage totals of this host and the file `usage.json` that carries them across restarts.
//
// Two kinds of totals: seconds per product from the resource usage database of Windows, folded in
// hour by hour, and seconds per allowlisted web domain, reported by the usage workers. Amounts
// only ever grow; `last_hour` only moves forward, so a complete hour is folded exactly once across
// collections.
//
// The file is one JSON object {"apps": {product: {"active_s", "foreground_s"}}, "web": {label:
// seconds}, "last_hour": integer or null}, written pretty with two-space indents, keys in byte
// order, floats in their shortest round-trip form ("300.0", exponents only at or above 1e16 and
// below 1e-5). It is replaced whole through the private-file writer. Reading refuses a key given
// twice at the top level or inside one product's totals; a product or label given twice keeps
// its last value; other top-level keys are ignored.
//
// Callers hold the collection's mutex around a fold or a web addition and the save that follows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/usage/matching.h"
#include "base/error.h"
#include "base/json/record.h"

namespace tav::agent::usage {

struct Totals {
  double active_s = 0;      // in the foreground while the user gave input
  double foreground_s = 0;  // in the foreground
  friend bool operator==(const Totals&, const Totals&) = default;
};

// The usage module's own state record (unrelated to the enrolment state of the configuration).
struct State {
  std::map<std::string, Totals> apps;
  std::map<std::string, double> web;
  std::optional<std::int64_t> last_hour;  // the latest hour already folded into `apps`
  friend bool operator==(const State&, const State&) = default;
};

// One hour of one product.
struct HourBucket {
  std::string product;
  std::int64_t hour = 0;  // Unix seconds, a multiple of 3600
  double foreground_s = 0;
  double active_s = 0;
  friend bool operator==(const HourBucket&, const HourBucket&) = default;
};

// One row of the app timeline that could be attributed.
struct SrumRow {
  double in_focus_s = 0;
  std::optional<double> user_input_s;
  std::string app;
  double timestamp = 0;  // Unix seconds
};

// Reads `usage.json`. A missing file gives an empty State. A file that does not read as a State
// fails with the reader's message and is moved aside to "<name>.corrupt" (replacing an older one)
// so that it is kept for a person to look at and never silently overwritten.
Result<State> load_usage_state(const std::filesystem::path& path);

// The text `save_usage_state` writes.
std::string usage_state_text(const State& state);

// Writes `usage.json` whole (folders created as needed). Fails with the writer's message.
Result<void> save_usage_state(const State& state, const std::filesystem::path& path);

// The start of the hour holding `unix_seconds`; negative times round down (-1 gives -3600).
std::int64_t hour_start(std::int64_t unix_seconds);

// Groups rows into (hour, product) buckets, ordered by hour then product; rows without a positive
// finite timestamp or without a product are skipped.
std::vector<HourBucket> aggregate_srum_hours(const std::vector<SrumRow>& rows, const ProductMatcher& matcher);

// Folds the buckets of complete hours after `last_hour` (as it was on entry) into `apps`; `now` is
// the time since the Unix epoch, none before 1970. Returns the number of buckets folded. A sum
// that would no longer be a finite number leaves that total as it was.
std::size_t fold_hours(State& state, const std::vector<HourBucket>& buckets,
                       std::optional<std::chrono::nanoseconds> now);

// Adds `seconds` to the label's web total when it is greater than 0 and the new total stays
// finite; returns whether it added.
bool add_web_seconds(State& state, const std::string& label, double seconds);

}  // namespace tav::agent::usage

template <>
struct tav::json::Record<tav::agent::usage::Totals> {
  using T = tav::agent::usage::Totals;
  static constexpr std::string_view name = "Totals";
  static constexpr auto members = std::tuple{
      required("active_s", &T::active_s),
      required("foreground_s", &T::foreground_s),
  };
};

template <>
struct tav::json::Record<tav::agent::usage::State> {
  using T = tav::agent::usage::State;
  static constexpr std::string_view name = "State";
  static constexpr auto members = std::tuple{
      required("apps", &T::apps),
      required("web", &T::web),
      optional("last_hour", &T::last_hour),
  };
};
