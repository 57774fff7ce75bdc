/*
 * Cuts the line number out of a finding's text, looks for the bundle segment whose range holds it,
 * and rebuilds the text with the line counted from that segment's start. Any step that finds
 * nothing to work with returns a plain copy of the message.
 */
#include "runner/check/line_map.h"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "base/text/number.h"
#include "base/text/quote.h"

namespace tav::runner::check {
namespace {

constexpr std::string_view kLinePrefix = "line ";
constexpr std::string_view kSeparator = ": ";

const spec::js_module::BundleSegment* segment_holding(
    std::span<const spec::js_module::BundleSegment> segments, std::uint32_t line) {
  for (const auto& segment : segments) {
    // 64-bit, so that a segment at the very end of the line numbers cannot wrap around.
    const std::uint64_t end = std::uint64_t{segment.first_line} + segment.line_count;
    // The range is half-open, so a segment with a line_count of 0 holds no line.
    if (line >= segment.first_line && line < end) return &segment;
  }
  return nullptr;
}

}  // namespace

std::string map_finding_line(std::string_view message,
                             std::span<const spec::js_module::BundleSegment> segments) {
  if (!message.starts_with(kLinePrefix)) return std::string(message);
  const std::size_t separator = message.find(kSeparator, kLinePrefix.size());
  if (separator == std::string_view::npos) return std::string(message);
  const std::optional<std::uint32_t> line = text::parse_integer<std::uint32_t>(
      message.substr(kLinePrefix.size(), separator - kLinePrefix.size()), /*allow_plus=*/true);
  if (!line) return std::string(message);
  const auto* segment = segment_holding(segments, *line);
  if (segment == nullptr) return std::string(message);

  const std::uint32_t source_line = *line - segment->first_line + 1;
  const std::string_view rest = message.substr(separator + kSeparator.size());
  if (!segment->origin) return fmt::format("line {}: {}", source_line, rest);
  const std::string label =
      segment->origin->path.empty() ? text::quoted(segment->origin->name) : segment->origin->path;
  return fmt::format("{} line {}: {}", label, source_line, rest);
}

}  // namespace tav::runner::check
