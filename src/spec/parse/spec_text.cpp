#include "spec/parse/spec_text.h"

#include <algorithm>
#include <utility>

#include "base/json/value.h"
#include "spec/parse/toml_reader.h"

namespace tav::spec {

Result<json::Value, SpecTextError> parse_spec_text(std::string_view text) {
  const toml_reader::Options options{.version = toml_reader::Version::V1Dot0,
                                     .max_text_bytes = kMaxSpecTextBytes,
                                     .max_depth = kMaxSpecDepth,
                                     .max_keys = kMaxSpecKeys,
                                     .max_string_bytes = kMaxSpecStringBytes,
                                     .refuse_nan_and_inf = true,
                                     .integers = toml_reader::IntegerForm::UnsignedWhenNotNegative,
                                     .date_times = toml_reader::DateTimePolicy::Refuse,
                                     .keep_places = false};
  auto document = toml_reader::read(text, options);
  if (document) return std::move(document.value().value);
  const toml_reader::Failure& failure = document.error();
  SpecTextError result{.message = failure.message, .line = std::nullopt};
  // Only a syntax error carries its line. The reader counts lines by their line feeds, as the
  // message's line does; a position past the end of the text still lies on the last line.
  if (failure.kind == toml_reader::Failure::Kind::Syntax && failure.at && failure.at->line > 0) {
    const auto line_feeds = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
    result.line = std::min<std::uint32_t>(failure.at->line, line_feeds + 1);
  }
  return result;
}

}  // namespace tav::spec
