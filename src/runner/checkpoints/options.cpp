/*
 * Validates option values that come from a script and turns them into plain C++ values, stopping
 * at the first one that does not fit. `read_ignore_regions` walks the array, `read_region` checks
 * one object's member names and then its numbers, and `read_region_value` does the range check and
 * the rounding. The functions share no state, and their messages carry the index and field at
 * fault.
 */
#include "runner/checkpoints/options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::checkpoints {
namespace {

// The largest unsigned 32-bit integer, which a double holds exactly.
constexpr double kMaxRegionValue = 4294967295.0;
constexpr std::string_view kRegionFields[] = {"x", "y", "width", "height"};

bool is_known(std::span<const std::string_view> known, std::string_view name) {
  return std::find(known.begin(), known.end(), name) != known.end();
}

// An absent member, a null, a text and a number out of range all end in the same message.
api::StepResult<std::uint32_t> read_region_value(const json::Value& region, std::size_t index,
                                                 std::string_view field) {
  const auto member = region.find(std::string(field));
  if (member != region.end() && member->is_number()) {
    const double value = member->get<double>();
    // The range is tested before rounding, so -0.4 is refused although it would round to zero. The
    // test also has to precede the cast, since converting a double outside the target's range is
    // undefined.
    if (std::isfinite(value) && value >= 0 && value <= kMaxRegionValue) {
      // Halves go up here, as no negative number arrives: 2.5 becomes 3.
      return static_cast<std::uint32_t>(std::min(std::round(value), kMaxRegionValue));
    }
  }
  return api::StepError::error(
      fmt::format("expectImage: ignoreRegions[{}].{} must be a non-negative number", index, field));
}

api::StepResult<image::PixelRect> read_region(const json::Value& region, std::size_t index) {
  if (!region.is_object())
    return api::StepError::error(fmt::format("expectImage: ignoreRegions[{}] must be an object", index));
  // Names are checked before numbers, so { x, y, w, height } is reported for its unknown "w" and
  // not for the missing width.
  for (const auto& [name, value] : region.items()) {
    if (is_known(kRegionFields, name)) continue;
    return api::StepError::error(
        fmt::format("expectImage: ignoreRegions[{}] unknown field {} (known: x, y, width, height)", index,
                    text::quoted(name)));
  }
  image::PixelRect rect;
  // All four members are required and read in this order, so the first bad one is reported. Each
  // is judged alone: a width of 0 is accepted.
  TAV_TRY(rect.x, read_region_value(region, index, "x"));
  TAV_TRY(rect.y, read_region_value(region, index, "y"));
  TAV_TRY(rect.width, read_region_value(region, index, "width"));
  TAV_TRY(rect.height, read_region_value(region, index, "height"));
  return rect;
}

}  // namespace

api::StepResult<std::optional<double>> read_timeout_option(std::string_view checkpoint,
                                                           const json::Value& options) {
  const auto timeout = options.find("timeout");
  // An empty optional means that the script gave no timeout, which the caller can tell apart from
  // an explicit 0.
  if (timeout == options.end() || timeout->is_null()) return std::optional<double>{};
  if (timeout->is_number()) {
    const double millis = timeout->get<double>();
    // Negative zero passes the test and is stored as zero.
    if (std::isfinite(millis) && millis >= 0) return std::optional<double>{millis + 0.0};
  }
  return api::StepError::error(
      fmt::format("{}: timeout must be a non-negative number of milliseconds", checkpoint));
}

api::StepResult<std::vector<image::PixelRect>> read_ignore_regions(const json::Value& regions) {
  if (!regions.is_array()) {
    return api::StepError::error(
        "expectImage: ignoreRegions must be an array of { x, y, width, height } objects");
  }
  std::vector<image::PixelRect> rects;
  rects.reserve(regions.size());
  // An empty array gives an empty list. One bad entry refuses the whole option, named by its index
  // from 0.
  for (std::size_t index = 0; index < regions.size(); ++index) {
    TAV_TRY(const image::PixelRect rect, read_region(regions[index], index));
    rects.push_back(rect);
  }
  return rects;
}

// Only the member's presence counts, whatever its value.
bool is_secret_handle(const json::Value& value) { return value.is_object() && value.contains("secret"); }

}  // namespace tav::runner::checkpoints
