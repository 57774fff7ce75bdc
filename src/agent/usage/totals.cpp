#include "agent/usage/totals.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <tuple>

#include "base/text/number.h"
#include "platform/private_file.h"

namespace tav::agent::usage {
namespace {

// A usage file is a few kilobytes per hundred products; anything far larger is not ours.
constexpr std::uintmax_t kMaxUsageFileBytes = 64 * 1024 * 1024;

constexpr std::int64_t kSecondsPerHour = 3600;

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  if (error) return make_error("{} (os error {})", error.message(), error.value());
  if (size > kMaxUsageFileBytes)
    return make_error("the file has {} bytes, more than {}", size, kMaxUsageFileBytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno;
    if (code == ENOENT) return std::optional<std::string>();
    return make_error("{} (os error {})", std::generic_category().message(code), code);
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("the file could not be read");
  return std::optional<std::string>(std::move(bytes));
}

// Adds `amount` to `total` unless the sum would stop being a finite number.
bool add_finite(double& total, double amount) {
  const double sum = total + amount;
  if (!std::isfinite(sum)) return false;
  total = sum;
  return true;
}

}  // namespace

Result<State> load_usage_state(const std::filesystem::path& path) {
  TAV_TRY(std::optional<std::string> bytes, read_whole_file(path));
  if (!bytes) return State{};
  auto state = json::read_text<State>(*bytes);
  if (state) return state;
  std::filesystem::path aside = path;
  aside += ".corrupt";
  std::error_code ignored;
  std::filesystem::rename(path, aside, ignored);
  return state.error();
}

std::string usage_state_text(const State& state) { return json::write_pretty(state); }

Result<void> save_usage_state(const State& state, const std::filesystem::path& path) {
  return platform::write_private_file(path, usage_state_text(state));
}

std::int64_t hour_start(std::int64_t unix_seconds) {
  std::int64_t hours = unix_seconds / kSecondsPerHour;
  if (unix_seconds % kSecondsPerHour < 0) --hours;
  return hours * kSecondsPerHour;
}

std::vector<HourBucket> aggregate_srum_hours(const std::vector<SrumRow>& rows,
                                             const ProductMatcher& matcher) {
  struct Sums {
    double foreground = 0;
    double active = 0;
  };
  std::map<std::pair<std::int64_t, std::string>, Sums> buckets;
  for (const SrumRow& row : rows) {
    if (!(std::isfinite(row.timestamp) && row.timestamp > 0)) continue;
    const AppIdentity identity = app_identity_from_srum(row.app);
    std::optional<std::string> product = product_for_app(matcher, identity);
    if (!product) continue;
    const std::int64_t hour = hour_start(text::saturating_cast<std::int64_t>(row.timestamp));
    const double focus = row.in_focus_s > 0 ? row.in_focus_s : 0;
    const double input = row.user_input_s && *row.user_input_s >= 0 ? *row.user_input_s : 0;
    Sums& sums = buckets[{hour, std::move(*product)}];
    sums.foreground += focus;
    sums.active += std::min(focus, input);
  }
  std::vector<HourBucket> result;
  result.reserve(buckets.size());
  for (auto& [key, sums] : buckets) {
    result.push_back(HourBucket{key.second, key.first, sums.foreground, sums.active});
  }
  return result;
}

std::size_t fold_hours(State& state, const std::vector<HourBucket>& buckets,
                       std::optional<std::chrono::nanoseconds> now) {
  const std::int64_t now_seconds = now ? std::chrono::duration_cast<std::chrono::seconds>(*now).count() : 0;
  const std::int64_t current = hour_start(now_seconds);
  const std::optional<std::int64_t> remembered = state.last_hour;
  std::optional<std::int64_t> latest;
  std::size_t folded = 0;
  for (const HourBucket& bucket : buckets) {
    if (bucket.hour >= current) continue;
    if (remembered && bucket.hour <= *remembered) continue;
    Totals& totals = state.apps[bucket.product];
    // A sum beyond the largest double would make the file unreadable for every later start.
    Totals added = totals;
    if (add_finite(added.active_s, bucket.active_s) && add_finite(added.foreground_s, bucket.foreground_s)) {
      totals = added;
    }
    ++folded;
    latest = latest ? std::max(*latest, bucket.hour) : bucket.hour;
  }
  if (latest) state.last_hour = remembered ? std::max(*remembered, *latest) : *latest;
  return folded;
}

bool add_web_seconds(State& state, const std::string& label, double seconds) {
  if (!(seconds > 0)) return false;
  double total = 0;
  if (auto found = state.web.find(label); found != state.web.end()) total = found->second;
  if (!add_finite(total, seconds)) return false;
  state.web[label] = total;
  return true;
}

}  // namespace tav::agent::usage
