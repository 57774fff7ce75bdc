#include "spec/parse/spec_text.h"

#include <fmt/core.h>

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json/value.h"
#include "spec/parse/toml_depth_scan.h"

namespace tav::spec {
namespace {

// Dotted keys and headers deeper than this are refused before the TOML reader runs. The reader
// itself stops nested arrays and inline tables at 256 levels; this keeps keys within the same
// bound, far above the document limit (so a text it refuses would fail on its nesting anyway).
constexpr std::size_t kMaxScannedDepth = 256;

std::string nesting_message() { return fmt::format("nesting deeper than {}", kMaxSpecDepth); }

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

std::string datetime_text(const toml::node& node) {
  if (const auto* date = node.as_date()) return date_text(date->get());
  if (const auto* time = node.as_time()) return time_text(time->get());
  const toml::date_time& value = node.as_date_time()->get();
  std::string text = date_text(value.date) + "T" + time_text(value.time);
  if (value.offset) text += offset_text(*value.offset);
  return text;
}

// Converts the reader's tree into the document value within the limits, depth first.
class Converter {
 public:
  Result<json::Value> convert(const toml::node& node, std::size_t depth) {
    if (depth > kMaxSpecDepth) return Error(nesting_message());
    switch (node.type()) {
      case toml::node_type::table:
        return convert_table(*node.as_table(), depth);
      case toml::node_type::array:
        return convert_array(*node.as_array(), depth);
      case toml::node_type::string: {
        const std::string& text = node.as_string()->get();
        if (text.size() > kMaxSpecStringBytes) {
          return make_error("string of {} bytes, the limit is {}", text.size(), kMaxSpecStringBytes);
        }
        return json::Value(text);
      }
      case toml::node_type::integer: {
        const std::int64_t value = node.as_integer()->get();
        // Non-negative integers are held unsigned, as everywhere in the project's JSON values.
        if (value >= 0) return json::Value(static_cast<std::uint64_t>(value));
        return json::Value(value);
      }
      case toml::node_type::floating_point: {
        const double value = node.as_floating_point()->get();
        if (!std::isfinite(value)) return Error("nan and inf are not allowed");
        return json::Value(value);
      }
      case toml::node_type::boolean:
        return json::Value(node.as_boolean()->get());
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time:
        return make_error("datetime {} is not supported; quote it as a string", datetime_text(node));
      case toml::node_type::none:
        break;
    }
    return Error("a TOML value of no known type");
  }

 private:
  Result<json::Value> convert_table(const toml::table& table, std::size_t depth) {
    json::Value object = json::Value::object();
    // The table's map orders keys by their bytes, as the document value does.
    for (const auto& [key, child] : table) {
      if (++keys_ > kMaxSpecKeys) return make_error("more than {} keys", kMaxSpecKeys);
      TAV_TRY(json::Value value, convert(child, depth + 1));
      object.emplace(std::string(key.str()), std::move(value));
    }
    return object;
  }

  Result<json::Value> convert_array(const toml::array& array, std::size_t depth) {
    json::Value elements = json::Value::array();
    for (const toml::node& element : array) {
      TAV_TRY(json::Value value, convert(element, depth + 1));
      elements.push_back(std::move(value));
    }
    return elements;
  }

  std::uint64_t keys_ = 0;  // over the whole document
};

SpecTextError syntax_error(std::string_view text, const toml::parse_error& error) {
  SpecTextError result{.message = std::string(error.description()), .line = std::nullopt};
  const toml::source_position begin = error.source().begin;
  // The reader counts lines by their line feeds, as the message's line does; a position past the
  // end of the text still lies on the last line.
  if (begin.line > 0) {
    const auto line_feeds = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
    result.line = std::min<std::uint32_t>(begin.line, line_feeds + 1);
  }
  return result;
}

}  // namespace

Result<json::Value, SpecTextError> parse_spec_text(std::string_view text) {
  if (text.size() > kMaxSpecTextBytes) {
    return SpecTextError{fmt::format("file is {} bytes, the limit is {}", text.size(), kMaxSpecTextBytes),
                         std::nullopt};
  }
  if (internal::toml_nesting_depth(text, kMaxScannedDepth) > kMaxScannedDepth) {
    return SpecTextError{nesting_message(), std::nullopt};
  }
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return syntax_error(text, error);
  }
  Converter converter;
  auto value = converter.convert(root, 0);
  if (!value) return SpecTextError{value.error().text(), std::nullopt};
  return std::move(value).value();
}

}  // namespace tav::spec
