/*
 * Parses and writes whole JSON values through the type-erased functions of `detail`, compares them
 * and words them for messages. The two adapters at the top cast a `void` pointer back to `Value`,
 * so they must be paired with the address of a `Value`. Comparison keeps integers and floats apart
 * at every depth.
 */
#include "base/json/value.h"

#include "base/json/messages.h"

namespace tav::json {
namespace {

bool read_whole_value(Input& in, void* out) { return in.take_any(*static_cast<Value*>(out)); }

void write_whole_value(Output& out, const void* value) { out.write_value(*static_cast<const Value*>(value)); }

bool is_integer(const Value& value) { return value.is_number_integer(); }

// A non-negative integer may be stored as signed or unsigned, so signs are compared before
// magnitudes: otherwise -1 converted to unsigned would be 18446744073709551615 and equal that
// number.
bool integers_equal(const Value& left, const Value& right) {
  const bool left_negative =
      left.is_number_integer() && !left.is_number_unsigned() && left.get<std::int64_t>() < 0;
  const bool right_negative =
      right.is_number_integer() && !right.is_number_unsigned() && right.get<std::int64_t>() < 0;
  if (left_negative != right_negative) return false;
  if (left_negative) return left.get<std::int64_t>() == right.get<std::int64_t>();
  return left.get<std::uint64_t>() == right.get<std::uint64_t>();
}

}  // namespace

Result<Value> parse(std::string_view text) {
  Value value;
  // Anything but white space after the value also fails, because `read_text_document` calls
  // `finish` once the reader succeeds.
  TAV_TRY(detail::read_text_document(text, &read_whole_value, &value));
  return value;
}

std::string write_compact(const Value& value) {
  return detail::write_compact_text(&write_whole_value, &value);
}

std::string write_pretty(const Value& value, FinalNewline final_newline) {
  return detail::write_pretty_text(&write_whole_value, &value, final_newline);
}

bool strictly_equal(const Value& left, const Value& right) {
  if (left.is_number() && right.is_number()) {
    // 1 and 1.0 differ here, although the library's own `==` converts them and finds them equal.
    if (is_integer(left) != is_integer(right)) return false;
    if (is_integer(left)) return integers_equal(left, right);
    return left.get<double>() == right.get<double>();
  }
  // Numbers are settled before this check because a signed 5 and an unsigned 5 have different type
  // tags yet count as equal.
  if (left.type() != right.type()) return false;
  if (left.is_array()) {
    const auto& left_elements = left.get_ref<const Value::array_t&>();
    const auto& right_elements = right.get_ref<const Value::array_t&>();
    if (left_elements.size() != right_elements.size()) return false;
    for (std::size_t index = 0; index < left_elements.size(); ++index) {
      if (!strictly_equal(left_elements[index], right_elements[index])) return false;
    }
    return true;
  }
  if (left.is_object()) {
    const auto& left_members = left.get_ref<const Value::object_t&>();
    const auto& right_members = right.get_ref<const Value::object_t&>();
    if (left_members.size() != right_members.size()) return false;
    // Members are paired by iteration position; the size check above keeps `right_it` from running
    // past its end.
    for (auto left_it = left_members.begin(), right_it = right_members.begin(); left_it != left_members.end();
         ++left_it, ++right_it) {
      if (left_it->first != right_it->first || !strictly_equal(left_it->second, right_it->second))
        return false;
    }
    return true;
  }
  return left == right;
}

std::string describe(const Value& value) {
  switch (value.type()) {
    case Value::value_t::boolean:
      return describe_bool(value.get<bool>());
    case Value::value_t::number_unsigned:
      return describe_unsigned(value.get<std::uint64_t>());
    case Value::value_t::number_integer:
      return describe_signed(value.get<std::int64_t>());
    case Value::value_t::number_float:
      return describe_float(value.get<double>());
    case Value::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case Value::value_t::array:
      return describe_sequence();
    case Value::value_t::object:
      return describe_map();
    // Null ends up here, as would the library's binary and discarded kinds.
    default:
      return describe_null();
  }
}

}  // namespace tav::json
