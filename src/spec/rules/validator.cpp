#include "spec/rules/validator.h"

#include <fmt/core.h>

#include <utility>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {

void Validation::report(std::string_view code, std::string field, std::string message) {
  findings_.push_back(Finding{.code = std::string(code),
                              .message = std::move(message),
                              .file = path_,
                              .field = std::move(field),
                              .line = std::nullopt});
}

void Validation::report_document(std::string_view code, std::string message) {
  findings_.push_back(Finding{.code = std::string(code),
                              .message = std::move(message),
                              .file = path_,
                              .field = std::nullopt,
                              .line = std::nullopt});
}

std::optional<core::Duration> Validation::duration(std::string_view text, std::string_view field) {
  auto parsed = core::parse_duration(text);
  if (parsed) return parsed.value();
  report("spec.invalid_duration", std::string(field), fmt::format("invalid duration {}", text::quoted(text)));
  return std::nullopt;
}

bool exceeds_seconds(const core::Duration& duration, std::uint64_t limit_seconds) {
  return duration.seconds > limit_seconds || (duration.seconds == limit_seconds && duration.nanoseconds != 0);
}

std::string field_key(std::string_view base, std::string_view key) { return fmt::format("{}.{}", base, key); }

std::string field_index(std::string_view base, std::size_t index) {
  return fmt::format("{}.{}", base, index);
}

std::string field_quoted_key(std::string_view base, std::string_view key) {
  return fmt::format("{}.{}", base, text::quoted(key));
}

bool output_has_other_keys(const json::Value& output) {
  if (!output.is_object()) return false;
  for (const auto& [key, value] : output.items()) {
    if (key != "plugin" && key != "options") return true;
  }
  return false;
}

bool is_component_type(std::string_view text) {
  const std::vector<std::string_view> segments = split_text(text, '.');
  return segments.size() >= 2 && all_plain_segments(segments);
}

}  // namespace tav::spec
