#include "agent/config/toml_value.h"

#include <fmt/core.h>

#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::agent {
namespace {

SourceSpan span_of(const toml::source_region& region) {
  return SourceSpan{.line = region.begin.line,
                    .column = region.begin.column,
                    .end_line = region.end.line,
                    .end_column = region.end.column};
}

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
  for (std::size_t scheme = masked.find("://"); scheme != std::string::npos;
       scheme = masked.find("://", scheme + 3)) {
    const std::size_t authority = scheme + 3;
    const std::size_t end = masked.find_first_of("/?#\"' \t", authority);
    const std::size_t at = masked.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at == std::string::npos || at < authority) continue;
    const std::size_t colon = masked.find(':', authority);
    if (colon == std::string::npos || colon > at) continue;
    for (std::size_t index = colon + 1; index < at; ++index) masked[index] = '*';
  }
  return masked;
}

template <typename T>
std::string date_time_text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

// Turns a toml++ tree into the JSON value of a `TomlValue` and records the place of each node.
class TomlConverter {
 public:
  explicit TomlConverter(TomlValue& target) : target_(target) {}

  json::Value convert(const toml::node& node, std::optional<SourceSpan> key_span) {
    TomlValue::Place& place = target_.places_[path_];
    place.key = key_span;
    place.value = span_of(node.source());
    switch (node.type()) {
      case toml::node_type::table: {
        json::Value object = json::Value::object();
        for (const auto& [key, child] : *node.as_table()) {
          path_.emplace_back(std::string(key.str()));
          object[std::string(key.str())] = convert(child, span_of(key.source()));
          path_.pop_back();
        }
        return object;
      }
      case toml::node_type::array: {
        json::Value array = json::Value::array();
        std::size_t index = 0;
        for (const toml::node& element : *node.as_array()) {
          path_.emplace_back(index++);
          array.push_back(convert(element, std::nullopt));
          path_.pop_back();
        }
        return array;
      }
      case toml::node_type::string:
        return json::Value(node.as_string()->get());
      case toml::node_type::integer:
        return json::Value(node.as_integer()->get());
      case toml::node_type::floating_point:
        return json::Value(node.as_floating_point()->get());
      case toml::node_type::boolean:
        return json::Value(node.as_boolean()->get());
      case toml::node_type::date:
        return date_time(date_time_text(node.as_date()->get()));
      case toml::node_type::time:
        return date_time(date_time_text(node.as_time()->get()));
      case toml::node_type::date_time:
        return date_time(date_time_text(node.as_date_time()->get()));
      case toml::node_type::none:
        break;
    }
    return json::Value();
  }

 private:
  json::Value date_time(std::string text) {
    target_.places_[path_].date_time = text;
    return json::Value{{std::string(TomlValue::kDateTimeKey), std::move(text)}};
  }

  TomlValue& target_;
  TomlValue::Path path_;
};

Result<TomlValue> TomlValue::parse(std::string_view text, std::vector<std::string> secret_keys) {
  TomlValue result;
  result.secret_keys_ = std::move(secret_keys);
  try {
    const toml::table table = toml::parse(text);
    result.value_ = TomlConverter(result).convert(table, std::nullopt);
  } catch (const toml::parse_error& error) {
    const toml::source_position at = error.source().begin;
    const SourceSpan span{
        .line = at.line, .column = at.column, .end_line = at.line, .end_column = at.column + 1};
    return Error(position_block(text, span, error.description(), result.secret_keys_));
  }
  return result;
}

std::string TomlValue::describe_failure(std::string_view text, const json::ReadError& error) const {
  Path path = error.path.segments();
  std::string message = error.message;
  // The record kit already leaves secret values out of its messages; the date-time text added here
  // must not bring one back.
  const auto* top_key = path.empty() ? nullptr : std::get_if<std::string>(&path.front());
  const bool is_secret =
      top_key && std::find(secret_keys_.begin(), secret_keys_.end(), *top_key) != secret_keys_.end();
  const auto exact = places_.find(path);
  if (exact != places_.end()) {
    const Place& place = exact->second;
    const bool names_key = message.starts_with("unknown field `") && place.key.has_value();
    constexpr std::string_view kFoundMap = "invalid type: map, ";
    if (place.date_time && message.starts_with(kFoundMap)) {
      const std::string shown = is_secret ? "date-time" : fmt::format("date-time `{}`", *place.date_time);
      message = fmt::format("invalid type: {}, {}", shown, message.substr(kFoundMap.size()));
    }
    return position_block(text, names_key ? *place.key : place.value, message, secret_keys_);
  }
  while (!path.empty()) {
    path.pop_back();
    const auto enclosing = places_.find(path);
    if (enclosing != places_.end())
      return position_block(text, enclosing->second.value, message, secret_keys_);
  }
  return message;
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

}  // namespace tav::agent
