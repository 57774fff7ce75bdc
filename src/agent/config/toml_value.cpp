#include "agent/config/toml_value.h"

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <variant>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent::config {
namespace {

// Line `number` (from 1) of `text`, without its line break; empty past the end.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  for (std::uint32_t line = 1; line < number; ++line) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

// Stars over the password of each "scheme://user:password@" in `line`. Each URL is looked at only
// within its authority (from "://" to the first of "/?#", a quote or a blank), and the authorities
// of two URLs never overlap, since each ends at or before the "/" of the next "://": one pass over
// the line.
void mask_url_passwords(std::string& line) {
  for (std::size_t scheme = line.find("://"); scheme != std::string::npos;
       scheme = line.find("://", scheme + 3)) {
    const std::size_t authority = scheme + 3;
    const std::size_t end = std::min(line.find_first_of("/?#\"' \t", authority), line.size());
    const std::string_view part = std::string_view(line).substr(authority, end - authority);
    const std::size_t at = part.rfind('@');
    if (at == std::string_view::npos) continue;
    const std::size_t colon = part.find(':');
    if (colon == std::string_view::npos || colon > at) continue;
    std::fill(line.begin() + static_cast<std::ptrdiff_t>(authority + colon + 1),
              line.begin() + static_cast<std::ptrdiff_t>(authority + at), '*');
  }
}

// `line` with every character of a secret shown as a star: the value of an assignment to one of
// `secret_keys`, and the password of each "scheme://user:password@" in it. The length stays, so
// that the marks beneath still line up.
std::string mask_secrets_in_line(std::string_view line, const std::vector<std::string>& secret_keys) {
  std::string masked(line);
  std::string_view rest = text::trim_white_space(line);
  const std::size_t key_end = rest.find('=');
  if (key_end != std::string_view::npos) {
    std::string_view key = text::trim_white_space(rest.substr(0, key_end));
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front()) {
      key = key.substr(1, key.size() - 2);
    }
    if (std::find(secret_keys.begin(), secret_keys.end(), key) != secret_keys.end()) {
      for (std::size_t index = masked.find('=') + 1; index < masked.size(); ++index) {
        if (masked[index] != ' ' && masked[index] != '\t') masked[index] = '*';
      }
      return masked;
    }
  }
  mask_url_passwords(masked);
  return masked;
}

}  // namespace

Result<TomlValue> TomlValue::parse(std::string_view text, std::vector<std::string> secret_keys) {
  TomlValue result;
  result.secret_keys_ = std::move(secret_keys);
  const toml_reader::Options options{.version = toml_reader::Version::V1Dot1,
                                     .integers = toml_reader::IntegerForm::SignedAlways,
                                     .date_times = toml_reader::DateTimePolicy::StandIn,
                                     .keep_places = true};
  auto document = toml_reader::read(text, options);
  if (!document) {
    const toml_reader::Failure& failure = document.error();
    // Every fault of this reading has a place: a syntax error, or the nesting that passed the limit.
    constexpr SourceSpan kStart{.line = 1, .column = 1, .end_line = 1, .end_column = 2};
    return Error(position_block(text, failure.at.value_or(kStart), failure.message, result.secret_keys_));
  }
  result.value_ = std::move(document.value().value);
  result.places_ = std::move(document.value().places);
  return result;
}

std::string TomlValue::describe_failure(std::string_view text, const json::ReadError& error) const {
  const std::vector<json::PathSegment>& path = error.path.segments();
  std::string message = error.message;
  const toml_reader::Places::Found found = places_.find(path);
  if (found.place == nullptr) return message;
  const toml_reader::Places::Place& place = *found.place;
  if (!found.exact) return position_block(text, place.value, message, secret_keys_);
  // The record kit already leaves secret values out of its messages; the date-time text added here
  // must not bring one back.
  const auto* top_key = path.empty() ? nullptr : std::get_if<std::string>(&path.front());
  const bool is_secret =
      top_key && std::find(secret_keys_.begin(), secret_keys_.end(), *top_key) != secret_keys_.end();
  const bool names_key = message.starts_with("unknown field `") && place.key.has_value();
  constexpr std::string_view kFoundMap = "invalid type: map, ";
  if (place.date_time && message.starts_with(kFoundMap)) {
    const std::string shown = is_secret ? "date-time" : fmt::format("date-time `{}`", *place.date_time);
    message = fmt::format("invalid type: {}, {}", shown, message.substr(kFoundMap.size()));
  }
  return position_block(text, names_key ? *place.key : place.value, message, secret_keys_);
}

std::string position_block(std::string_view text, const SourceSpan& span, std::string_view message,
                           const std::vector<std::string>& secret_keys) {
  const std::string line = mask_secrets_in_line(line_of(text, span.line), secret_keys);
  // The marks stand under the span's characters; tabs before it are kept so that they line up.
  std::string indent;
  std::size_t chars_in_line = 0;
  for (std::size_t position = 0; position < line.size(); ++chars_in_line) {
    const text::DecodedChar decoded = text::decode_char(line, position);
    if (chars_in_line + 1 < span.column) indent += decoded.value == U'\t' ? '\t' : ' ';
    position += decoded.length;
  }
  const std::size_t start = span.column == 0 ? 0 : span.column - 1;
  std::size_t marks = 1;
  if (span.end_line == span.line && span.end_column > span.column) {
    marks = span.end_column - span.column;
  } else if (chars_in_line > start) {
    marks = chars_in_line - start;
  }
  const std::string number = std::to_string(span.line);
  const std::string gutter(number.size(), ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}{}\n{}", span.line,
                     span.column, gutter, number, line, gutter, indent, std::string(marks, '^'), message);
}

}  // namespace tav::agent::config
