// The conversion of a toml++ tree into a `toml_reader::Document`, written once for both
// configurations of toml++. It is included, after toml_1_0.h or toml_1_1.h, by the translation unit
// of that configuration only; everything here has internal linkage, so that the two copies, which
// differ in the toml++ types they name, never meet at link time.
#pragma once

#include <fmt/core.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "base/json/value.h"
#include "spec/parse/toml_reader.h"

namespace tav::toml_reader::internal {
namespace {

SourceSpan span_of(const toml::source_region& region) {
  return SourceSpan{.line = region.begin.line,
                    .column = region.begin.column,
                    .end_line = region.end.line,
                    .end_column = region.end.column};
}

Failure syntax_failure(std::string_view description, const toml::source_region& where) {
  const toml::source_position at = where.begin;
  return Failure{.kind = Failure::Kind::Syntax,
                 .message = std::string(description),
                 .at = SourceSpan{
                     .line = at.line, .column = at.column, .end_line = at.line, .end_column = at.column + 1}};
}

Failure limit_failure(std::string message) {
  return Failure{.kind = Failure::Kind::Limit, .message = std::move(message), .at = std::nullopt};
}

Failure value_failure(std::string message) {
  return Failure{.kind = Failure::Kind::Value, .message = std::move(message), .at = std::nullopt};
}

// The TOML text form of a time: seconds always, a fraction without trailing zeros.
std::string time_text(const toml::time& time) {
  std::string text = fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
  if (time.nanosecond != 0) {
    std::string fraction = fmt::format("{:09}", time.nanosecond);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

std::string date_text(const toml::date& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string offset_text(const toml::time_offset& offset) {
  if (offset.minutes == 0) return "Z";
  const int minutes = std::abs(static_cast<int>(offset.minutes));
  return fmt::format("{}{:02}:{:02}", offset.minutes < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string date_time_text(const toml::node& node) {
  if (const auto* date = node.as_date()) return date_text(date->get());
  if (const auto* time = node.as_time()) return time_text(time->get());
  const toml::date_time& value = node.as_date_time()->get();
  std::string text = date_text(value.date) + "T" + time_text(value.time);
  if (value.offset) text += offset_text(*value.offset);
  return text;
}

// Converts the reader's tree depth first, checking the limits on the way. The place of a node,
// when kept, is opened before its children and closed after them. The tree is the converter's to
// spend: its strings are moved into the value rather than copied.
class Converter {
 public:
  Converter(const Options& options, Places& places) : options_(options), places_(places) {}

  Result<json::Value, Failure> convert(toml::node& node, std::size_t depth, std::optional<std::string_view> key,
                                       const toml::source_region* key_source) {
    if (depth > options_.max_depth)
      return limit_failure(fmt::format("nesting deeper than {}", options_.max_depth));
    if (!options_.keep_places) return convert_node(node, depth, 0);
    Places::Place where{.key = std::nullopt, .value = span_of(node.source()), .date_time = std::nullopt};
    if (key_source != nullptr) where.key = span_of(*key_source);
    const std::size_t place =
        places_.open(key ? std::optional<std::string>(*key) : std::nullopt, std::move(where));
    auto value = convert_node(node, depth, place);
    places_.close(place);
    return value;
  }

 private:
  Result<json::Value, Failure> convert_node(toml::node& node, std::size_t depth, std::size_t place) {
    switch (node.type()) {
      case toml::node_type::table: {
        json::Value object(json::Value::value_t::object);
        auto& members = object.get_ref<json::Value::object_t&>();
        // The table's map orders keys by their bytes, as the JSON value does, so each member goes
        // in at the end.
        for (auto&& [key, child] : *node.as_table()) {
          if (++keys_ > options_.max_keys)
            return limit_failure(fmt::format("more than {} keys", options_.max_keys));
          TAV_TRY(json::Value value, convert(child, depth + 1, key.str(), &key.source()));
          members.emplace_hint(members.end(), key.str(), std::move(value));
        }
        return object;
      }
      case toml::node_type::array: {
        toml::array& array = *node.as_array();
        json::Value elements(json::Value::value_t::array);
        auto& items = elements.get_ref<json::Value::array_t&>();
        items.reserve(array.size());
        for (toml::node& element : array) {
          TAV_TRY(json::Value value, convert(element, depth + 1, std::nullopt, nullptr));
          items.push_back(std::move(value));
        }
        return elements;
      }
      case toml::node_type::string: {
        std::string& text = node.as_string()->get();
        if (text.size() > options_.max_string_bytes) {
          return limit_failure(
              fmt::format("string of {} bytes, the limit is {}", text.size(), options_.max_string_bytes));
        }
        return json::Value(std::move(text));
      }
      case toml::node_type::integer: {
        const std::int64_t value = node.as_integer()->get();
        if (options_.integers == IntegerForm::UnsignedWhenNotNegative && value >= 0) {
          return json::Value(static_cast<std::uint64_t>(value));
        }
        return json::Value(value);
      }
      case toml::node_type::floating_point: {
        const double value = node.as_floating_point()->get();
        if (options_.refuse_nan_and_inf && !std::isfinite(value)) {
          return value_failure("nan and inf are not allowed");
        }
        return json::Value(value);
      }
      case toml::node_type::boolean:
        return json::Value(node.as_boolean()->get());
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time: {
        std::string text = date_time_text(node);
        if (options_.date_times == DateTimePolicy::Refuse) {
          return value_failure(fmt::format("datetime {} is not supported; quote it as a string", text));
        }
        if (options_.keep_places) places_.at(place).date_time = text;
        return json::Value{{std::string(kDateTimeKey), std::move(text)}};
      }
      case toml::node_type::none:
        break;
    }
    return value_failure("a TOML value of no known type");
  }

  const Options& options_;
  Places& places_;
  std::uint64_t keys_ = 0;  // over the whole document
};

// Spends `root`: its strings end up in the value.
Result<Document, Failure> convert_document(toml::table& root, const Options& options) {
  Document document;
  TAV_TRY(json::Value value, Converter(options, document.places).convert(root, 0, std::nullopt, nullptr));
  document.value = std::move(value);
  return document;
}

// Parses with the toml++ of the including translation unit, which reports faults as values.
Result<Document, Failure> parse_document(std::string_view text, const Options& options) {
  toml::parse_result parsed = toml::parse(text);
  if (!parsed) return syntax_failure(parsed.error().description(), parsed.error().source());
  return convert_document(parsed.table(), options);
}

}  // namespace
}  // namespace tav::toml_reader::internal
