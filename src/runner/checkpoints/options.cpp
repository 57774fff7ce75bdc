#include "runner/checkpoints/options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner {
namespace {

constexpr double kMaxRegionValue = 4294967295.0;
constexpr std::string_view kRegionFields[] = {"x", "y", "width", "height"};

std::string joined(std::span<const std::string_view> names) {
  std::string out;
  for (const std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool is_known(std::span<const std::string_view> known, std::string_view name) {
  return std::find(known.begin(), known.end(), name) != known.end();
}

StepResult<std::uint32_t> read_region_value(const json::Value& region, std::size_t index,
                                            std::string_view field) {
  const auto member = region.find(std::string(field));
  if (member != region.end() && member->is_number()) {
    const double value = member->get<double>();
    if (std::isfinite(value) && value >= 0 && value <= kMaxRegionValue) {
      return static_cast<std::uint32_t>(std::min(std::round(value), kMaxRegionValue));
    }
  }
  return StepError::error(
      fmt::format("expectImage: ignoreRegions[{}].{} must be a non-negative number", index, field));
}

StepResult<PixelRect> read_region(const json::Value& region, std::size_t index) {
  if (!region.is_object())
    return StepError::error(fmt::format("expectImage: ignoreRegions[{}] must be an object", index));
  for (const auto& [name, value] : region.items()) {
    if (is_known(kRegionFields, name)) continue;
    return StepError::error(
        fmt::format("expectImage: ignoreRegions[{}] unknown field {} (known: x, y, width, height)", index,
                    text::quoted(name)));
  }
  PixelRect rect;
  TAV_TRY(rect.x, read_region_value(region, index, "x"));
  TAV_TRY(rect.y, read_region_value(region, index, "y"));
  TAV_TRY(rect.width, read_region_value(region, index, "width"));
  TAV_TRY(rect.height, read_region_value(region, index, "height"));
  return rect;
}

}  // namespace

StepResult<json::Value> read_checkpoint_options(const json::Value& options,
                                                std::span<const std::string_view> known) {
  if (options.is_null()) return json::Value::object();
  if (!options.is_object()) {
    return StepError::error(fmt::format("options must be an object such as {{ {}: \u2026 }}, not {}",
                                        known.empty() ? std::string_view() : known.front(),
                                        json::write_compact(options)));
  }
  // Objects keep their members in byte order of the names, so the first unknown one is reported.
  for (const auto& [name, value] : options.items()) {
    if (is_known(known, name)) continue;
    return StepError::error(fmt::format("unknown option {} (known: {})", text::quoted(name), joined(known)));
  }
  return options;
}

StepResult<std::optional<double>> read_timeout_option(std::string_view checkpoint,
                                                      const json::Value& options) {
  const auto timeout = options.find("timeout");
  if (timeout == options.end() || timeout->is_null()) return std::optional<double>{};
  if (timeout->is_number()) {
    const double millis = timeout->get<double>();
    // Negative zero passes the test and is stored as zero.
    if (std::isfinite(millis) && millis >= 0) return std::optional<double>{millis + 0.0};
  }
  return StepError::error(
      fmt::format("{}: timeout must be a non-negative number of milliseconds", checkpoint));
}

StepResult<std::vector<PixelRect>> read_ignore_regions(const json::Value& regions) {
  if (!regions.is_array()) {
    return StepError::error("expectImage: ignoreRegions must be an array of { x, y, width, height } objects");
  }
  std::vector<PixelRect> rects;
  rects.reserve(regions.size());
  for (std::size_t index = 0; index < regions.size(); ++index) {
    TAV_TRY(const PixelRect rect, read_region(regions[index], index));
    rects.push_back(rect);
  }
  return rects;
}

bool is_secret_handle(const json::Value& value) { return value.is_object() && value.contains("secret"); }

std::string quoted_list(std::span<const std::string> texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    if (out.size() > 1) out += ", ";
    out += text::quoted(text);
  }
  return out + "]";
}

std::string truncate_text(std::string_view text, std::size_t max_chars) {
  std::string normalized = text::normalize_whitespace(text);
  const std::string_view kept = text::clip_chars(normalized, max_chars);
  if (kept.size() == normalized.size()) return normalized;
  normalized.resize(kept.size());
  return normalized + "\u2026";
}

bool texts_match(std::string_view actual, std::string_view expected, bool exact) {
  if (exact) return text::normalize_whitespace(actual) == text::normalize_whitespace(expected);
  if (actual.find(expected) != std::string_view::npos) return true;
  const std::string folded_expected = text::normalize_whitespace(expected);
  if (folded_expected.empty()) return false;  // white space only, and not found as it is
  return text::normalize_whitespace(actual).find(folded_expected) != std::string::npos;
}

}  // namespace tav::runner
