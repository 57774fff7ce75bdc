// The usage totals as metrics in the Prometheus text exposition format (version 0.0.4).
//
// The text is rendered once per change of the totals or the status (never per request) and always
// holds the same six families in the same order, each with its HELP and TYPE lines even when it
// has no series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/usage/totals.h"

namespace tav::agent::usage {

// A product found installed on this host, in one version (empty when the entry names none).
struct InstalledProduct {
  std::string product;
  std::string version;
  friend auto operator<=>(const InstalledProduct&, const InstalledProduct&) = default;
};

// One collector whose health the metrics report.
struct MetricsSource {
  std::string name;
  std::optional<std::uint64_t> last_success;  // Unix seconds
  bool up = false;
};

// The content type of the answer.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// `text` escaped for a quoted label value: backslash, double quote and line feed.
std::string escape_label_value(std::string_view text);

std::string render_usage_metrics(const State& state, const std::vector<InstalledProduct>& installed,
                                 const std::vector<MetricsSource>& sources);

}  // namespace tav::agent::usage
