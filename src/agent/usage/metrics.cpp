#include "agent/usage/metrics.h"

#include <fmt/format.h>

#include "base/text/number.h"

namespace tav::agent::usage {
namespace {

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
}

// Seconds as the shortest decimal that reads back to the same double, never with an exponent
// and without a fraction when whole: 300, 12.5, 0.25.
void seconds(std::string& out, double value) { out += text::float_display(value); }

void series(std::string& out, std::string_view name, std::string_view label, std::string_view value,
            double amount) {
  fmt::format_to(std::back_inserter(out), "{}{{{}=\"{}\"}} ", name, label, escape_label_value(value));
  seconds(out, amount);
  out += '\n';
}

}  // namespace

std::string escape_label_value(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string render_usage_metrics(const State& state, const std::vector<InstalledProduct>& installed,
                                 const std::vector<MetricsSource>& sources) {
  std::string out;
  out.reserve(1024 + 96 * (2 * state.apps.size() + installed.size() + state.web.size()));

  constexpr std::string_view kActive = "tavolin_app_active_seconds_total";
  family(out, kActive, "counter", "Seconds a product was in the foreground with user input.");
  for (const auto& [product, totals] : state.apps) series(out, kActive, "product", product, totals.active_s);

  constexpr std::string_view kForeground = "tavolin_app_foreground_seconds_total";
  family(out, kForeground, "counter", "Seconds a product was in the foreground.");
  for (const auto& [product, totals] : state.apps)
    series(out, kForeground, "product", product, totals.foreground_s);

  constexpr std::string_view kInstalled = "tavolin_app_installed";
  family(out, kInstalled, "gauge", "1 for a product installed on this host.");
  for (const InstalledProduct& entry : installed) {
    fmt::format_to(std::back_inserter(out), "{}{{product=\"{}\",version=\"{}\"}} 1\n", kInstalled,
                   escape_label_value(entry.product), escape_label_value(entry.version));
  }

  constexpr std::string_view kWeb = "tavolin_web_active_seconds_total";
  family(out, kWeb, "counter", "Seconds an allowlisted domain was in the active tab.");
  for (const auto& [label, amount] : state.web) series(out, kWeb, "domain", label, amount);

  constexpr std::string_view kUp = "tavolin_usage_up";
  family(out, kUp, "gauge", "1 when a collector last ran without error.");
  for (const MetricsSource& source : sources) {
    fmt::format_to(std::back_inserter(out), "{}{{source=\"{}\"}} {}\n", kUp, source.name, source.up ? 1 : 0);
  }

  constexpr std::string_view kTimestamp = "tavolin_usage_collection_timestamp_seconds";
  family(out, kTimestamp, "gauge", "When a collector last succeeded.");
  for (const MetricsSource& source : sources) {
    if (!source.last_success) continue;
    fmt::format_to(std::back_inserter(out), "{}{{source=\"{}\"}} {}\n", kTimestamp, source.name,
                   *source.last_success);
  }
  return out;
}

}  // namespace tav::agent::usage
