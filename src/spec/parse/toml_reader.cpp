/*
 * Refuses a text that is too large or nests too deeply before a TOML parser sees it, then hands it
 * to the parser for the requested version. Places live in one flat vector in depth-first order:
 * `open` appends a node, `close` records where its subtree ends, and `find` uses those ends to hop
 * from sibling to sibling. A node must be closed after its last descendant is opened and before
 * its next sibling is, or `find` would walk wrong ranges.
 */
#include "spec/parse/toml_reader.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "base/text/utf8.h"
#include "spec/parse/internal/toml_parsers.h"
#include "spec/parse/toml_depth_scan.h"

namespace tav::toml_reader {
namespace {

// The line and column (from 1, the column in characters) of byte `offset` of `text`.
SourceSpan span_at(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  const auto line = static_cast<std::uint32_t>(std::count(before.begin(), before.end(), '\n') + 1);
  std::uint32_t column = 1;
  // Steps by whole characters, so a multi-byte one counts once: in "é = 1" the "=" is at byte
  // offset 3 and gets column 3, not 4.
  for (std::size_t position = line_start; position < offset; ++column) {
    position += text::decode_char(text, position).length;
  }
  return SourceSpan{.line = line, .column = column, .end_line = line, .end_column = column + 1};
}

}  // namespace

// Returns an index because it survives growth of the vector; a reference from `at` may not.
std::size_t Places::open(std::optional<std::string> key, Place place) {
  nodes_.push_back(Node{.key = std::move(key), .end = 0, .place = std::move(place)});
  return nodes_.size() - 1;
}

Places::Found Places::find(std::span<const json::PathSegment> path) const {
  if (nodes_.empty()) return Found{};
  std::size_t node = 0;
  for (const json::PathSegment& segment : path) {
    // The children of `node` follow it; each one's descendants end where its next sibling begins.
    std::size_t child = node + 1;
    std::size_t index = 0;
    bool matched = false;
    // With a root ending at 4, a first child at 1 ending at 3 and a second at 3, the step goes
    // from 1 straight to 3, past the grandchild at 2.
    for (; child < nodes_[node].end; child = nodes_[child].end, ++index) {
      const std::optional<std::string>& key = nodes_[child].key;
      if (const auto* name = std::get_if<std::string>(&segment)) {
        matched = key && *key == *name;
      } else {
        matched = !key && index == std::get<std::size_t>(segment);
      }
      if (matched) break;
    }
    if (!matched) return Found{.place = &nodes_[node].place, .exact = false};
    node = child;
  }
  return Found{.place = &nodes_[node].place, .exact = true};
}

Result<Document, Failure> read(std::string_view text, const Options& options) {
  if (text.size() > options.max_text_bytes) {
    return Failure{
        .kind = Failure::Kind::Limit,
        .message = fmt::format("file is {} bytes, the limit is {}", text.size(), options.max_text_bytes),
        .at = std::nullopt};
  }
  // The count never falls below the real depth, so a low count makes the scan needless.
  if (spec::internal::toml_nesting_bound(text) > kMaxScannedDepth) {
    const spec::internal::NestingScan nesting = spec::internal::scan_toml_nesting(text, kMaxScannedDepth);
    if (nesting.depth > kMaxScannedDepth) {
      // The message names the caller's lower limit: with `max_depth` 32, a text 300 levels deep
      // reads "nesting deeper than 32", while one of 40 levels is not refused here.
      return Failure{
          .kind = Failure::Kind::Limit,
          .message = fmt::format("nesting deeper than {}", std::min(options.max_depth, kMaxScannedDepth)),
          .at = span_at(text, nesting.offset)};
    }
  }
  return options.version == Version::V1Dot1 ? internal::read_toml_1_1(text, options)
                                            : internal::read_toml_1_0(text, options);
}

}  // namespace tav::toml_reader
