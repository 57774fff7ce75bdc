#include "spec/template/param_text.h"

#include <cassert>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json/value.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/unicode.h"
#include "spec/rules/param_value.h"

namespace tav::spec {
namespace {

// A float in decimal notation as Rust reads one: an optional sign, digits with an optional
// fraction and exponent, or inf/infinity/nan; a value too small to represent reads as zero.
std::optional<double> read_float(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // strtod tells overflow (an infinity) from underflow (zero or a subnormal).
    return std::strtod(std::string(digits).c_str(), nullptr);
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

Result<json::Value> convert(const Param& param, std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  switch (param.type) {
    case ParamType::String:
    case ParamType::Duration:
      return json::Value(std::string(text));
    case ParamType::Integer: {
      const auto value = text::parse_integer<std::int64_t>(trimmed);
      if (!value) return make_error("{} is not an integer", text::quoted(text));
      return json::Value(*value);
    }
    case ParamType::Number: {
      const auto value = read_float(trimmed);
      if (!value || !std::isfinite(*value)) return make_error("{} is not a number", text::quoted(text));
      return json::Value(*value);
    }
    case ParamType::Boolean:
      if (trimmed == "true") return json::Value(true);
      if (trimmed == "false") return json::Value(false);
      return make_error("{} is not true or false", text::quoted(text));
    case ParamType::List: {
      if (trimmed.starts_with('[')) {
        auto value = json::parse(trimmed);
        if (!value || !value.value().is_array())
          return make_error("{} is not a valid JSON array", text::quoted(text));
        return std::move(value).value();
      }
      json::Value list = json::Value::array();
      for (const std::string_view piece : text::split_trimmed(text, ',', text::EmptyPieces::Drop)) {
        list.push_back(std::string(piece));
      }
      return list;
    }
    case ParamType::Table:
    case ParamType::Secret:
      return make_error("a {} parameter cannot come from a label", json::enum_name(param.type));
  }
  assert(false && "a parameter type outside the enumeration");
  return make_error("a parameter of an unknown type cannot come from a label");
}

}  // namespace

Result<json::Value> param_value_from_text(const Param& param, std::string_view text) {
  TAV_TRY(json::Value value, convert(param, text));
  if (auto message = check_param_type(param, value)) return Error(std::move(*message));
  return value;
}

}  // namespace tav::spec
