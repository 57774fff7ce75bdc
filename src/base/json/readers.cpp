// The non-template halves of the readers of record.h: plain values, enumerations, the two forms
// of a record and internally tagged unions. Kept out of the header so that the many record types share one
// copy.

#include <fmt/core.h>

#include <bitset>

#include "base/json/nlohmann.h"
#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::json::detail {
namespace {

// The largest `size_t`, which no position in a list of names can reach.
constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

// Compares byte for byte, so case matters, and the first match wins.
std::size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == name) return index;
  }
  return kNotFound;
}

// Peeks at the value here and fails with the invalid-type message unless it is of `wanted` kind.
bool expect_kind(Input& in, Kind wanted, std::string_view expecting) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != wanted) return in.fail_invalid_type(expecting);
  return true;
}

std::string record_expectation(const RecordInfo& info) {
  if (!info.options.expecting.empty()) return std::string(info.options.expecting);
  return fmt::format("struct {}", info.name);
}

// Used when an array is too short. One member gives "with 1 element", two give "with 2 elements".
std::string record_length_expectation(const RecordInfo& info) {
  if (!info.options.expecting.empty()) return std::string(info.options.expecting);
  const std::size_t count = info.names.size();
  return fmt::format("struct {} with {} element{}", info.name, count, count == 1 ? "" : "s");
}

// After the members that were given: the first absent required member fails; absent optional
// members are none and defaulted ones keep their default.
bool finish_absent_members(Input& in, const RecordInfo& info, void* record,
                           const std::bitset<kMaxMembers>& given, std::size_t from, bool positional) {
  // The object form starts at 0 and relies on `given`; the array form passes an empty set and
  // starts at the first position without an element.
  for (std::size_t index = from; index < info.names.size(); ++index) {
    if (given[index]) continue;
    switch (info.presences[index]) {
      case Presence::Required:
        // In an array an absent member shows as a length: [1, 2] for three required members gives
        // "invalid length 2, expected struct … with 3 elements".
        if (positional) return in.fail(invalid_length(index, record_length_expectation(info)));
        return in.fail(missing_field(info.names[index]));
      case Presence::Optional:
        info.clear_member(record, index);
        break;
      case Presence::Defaulted:
        break;
    }
  }
  return true;
}

bool read_record_object(Input& in, const RecordInfo& info, void* record) {
  if (!in.begin_object()) return false;
  // One bit per declared member. `given[index]` does no range check, so a record must not declare
  // more than `kMaxMembers` names.
  std::bitset<kMaxMembers> given;
  while (true) {
    std::string_view name;
    bool has_member = false;
    if (!in.next_member(name, has_member)) return false;
    if (!has_member) break;
    const std::size_t index = find_name(info.names, name);
    if (index == kNotFound) {
      if (info.options.refuse_unknown) {
        // Pushed before failing so that the reported path ends at the unknown member. The failing
        // returns leave the path as it is, since the input keeps its first failure and nothing
        // more is read.
        in.push_name(name);
        return in.fail(unknown_field(name, info.names));
      }
      // Unknown members are not tracked, so one that appears twice is skipped twice without a
      // failure.
      if (!in.skip()) return false;
      continue;
    }
    if (given[index]) return in.fail(duplicate_field(info.names[index]));
    given.set(index);
    // The path entry holds only a view of the name; it is popped once the member has been read,
    // before `next_member` is called again.
    in.push_name(name);
    if (!info.read_member(in, record, index)) return false;
    in.pop_path();
  }
  return finish_absent_members(in, info, record, given, 0, /*positional=*/false);
}

bool read_record_array(Input& in, const RecordInfo& info, void* record) {
  if (!in.begin_array()) return false;
  const std::size_t count = info.names.size();
  for (std::size_t index = 0; index < count; ++index) {
    bool has_element = false;
    if (!in.next_element(has_element)) return false;
    // A short array is accepted when the members left over are all optional or defaulted.
    if (!has_element) return finish_absent_members(in, info, record, {}, index, /*positional=*/true);
    in.push_index(index);
    if (!info.read_member(in, record, index)) return false;
    in.pop_path();
  }
  // Values beyond the last member: the message names the whole length of the array.
  std::size_t length = count;
  // Also runs for an array of the right length: its first `next_element` consumes the closing
  // bracket. With 2 members and 4 elements, two are skipped and the message says 4.
  while (true) {
    bool has_element = false;
    if (!in.next_element(has_element)) return false;
    if (!has_element) break;
    if (!in.skip()) return false;
    ++length;
  }
  if (length == count) return true;
  if (info.options.overlong_array == OverlongArray::ElementsInSequence) {
    return in.fail(
        invalid_length(length, fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s")));
  }
  return in.fail(invalid_length(length, "fewer elements in array"));
}

// The table form of an enumeration value: exactly one key, a name, whose value is null (or, where
// the enumeration allows it, an empty map).
bool read_enum_table(Input& in, const EnumInfo& info, std::size_t& index) {
  // The caller has peeked an object, so `get_ref` below matches the kind. Reading the whole table
  // first means a key given twice in text counts as one.
  Value table;
  if (!in.take_any(table)) return false;
  const auto& members = table.get_ref<const Value::object_t&>();
  if (members.size() != 1) return in.fail(invalid_value(describe_map(), "map with a single key"));
  const auto& [name, value] = *members.begin();
  index = find_name(info.names, name);
  if (index == kNotFound) return in.fail(unknown_variant(name, info.names));
  // {"name": null} passes; {"name": {}} passes only with `empty_map_as_unit`. The `is_object` test
  // matters because `empty()` is also true for an empty array.
  const bool is_unit = value.is_null() || (info.empty_map_as_unit && value.is_object() && value.empty());
  if (!is_unit) {
    // The table is already consumed, so the input's own path stops at it; the key is handed over
    // separately to make the path end at the offending value.
    const PathSegment segment{name};
    return in.fail(invalid_type(in.describe_found(value), "unit"), std::span(&segment, 1));
  }
  return true;
}

std::string case_length_expectation(const TaggedInfo& info, std::size_t index) {
  const std::size_t count = info.member_counts[index];
  return fmt::format("struct variant {}::{} with {} element{}", info.name, info.case_names[index], count,
                     count == 1 ? "" : "s");
}

// Reads the case that `tag` names from `source`: the whole object, or the array of the members.
bool read_tagged_case(Input& in, const TaggedInfo& info, const Value& tag, const Value& source, void* out) {
  std::size_t index = 0;
  if (tag.is_string()) {
    const auto& name = tag.get_ref<const std::string&>();
    index = find_name(info.cases, name);
    if (index == kNotFound) return in.fail(unknown_variant(name, info.cases));
  } else if (info.tag_may_be_index && tag.is_number_unsigned()) {
    // Only an unsigned number counts as an index. With three cases 0 to 2 are accepted and 3 is an
    // invalid value, while a negative or floating tag is an invalid type.
    const auto number = tag.get<std::uint64_t>();
    if (number >= info.cases.size()) {
      return in.fail(
          invalid_value(describe(tag), fmt::format("variant index 0 <= i < {}", info.cases.size())));
    }
    index = static_cast<std::size_t>(number);
  } else {
    return in.fail(invalid_type(describe(tag), "variant identifier"));
  }
  // An array source no longer holds the tag, so its size must equal the member count exactly;
  // unlike in `read_record_array`, no trailing member may be left out. An object is passed on
  // whole, with the tag still in it.
  if (source.is_array() && source.size() != info.member_counts[index]) {
    return in.fail(invalid_length(source.size(), case_length_expectation(info, index)));
  }
  return info.read_case(in, source, index, out);
}

}  // namespace

bool read_bool(Input& in, bool& out) {
  if (!expect_kind(in, Kind::Boolean, "a boolean")) return false;
  return in.take_bool(out);
}

// `out` is written only on success. With a `max` of 255, 256 is an invalid value, whereas 5.0 is
// an invalid type, as is an integer beyond the 64-bit range, because both arrive as floating.
bool read_unsigned(Input& in, std::uint64_t max, std::string_view expecting, std::uint64_t& out) {
  if (!expect_kind(in, Kind::Number, expecting)) return false;
  Number number;
  if (!in.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      if (number.unsigned_value > max) return in.fail(invalid_value(in.describe_found(number), expecting));
      out = number.unsigned_value;
      return true;
    case Number::Type::NegativeInteger:
      return in.fail(invalid_value(in.describe_found(number), expecting));
    case Number::Type::Floating:
      return in.fail(invalid_type(in.describe_found(number), expecting));
  }
  return false;
}

bool read_signed(Input& in, std::int64_t min, std::int64_t max, std::string_view expecting,
                 std::int64_t& out) {
  if (!expect_kind(in, Kind::Number, expecting)) return false;
  Number number;
  if (!in.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      // `max` must not be negative: the cast would turn -1 into the largest unsigned number and
      // let everything through. Numbers below zero are compared with `min` alone, in the next
      // case.
      if (number.unsigned_value > static_cast<std::uint64_t>(max)) {
        return in.fail(invalid_value(in.describe_found(number), expecting));
      }
      out = static_cast<std::int64_t>(number.unsigned_value);
      return true;
    case Number::Type::NegativeInteger:
      if (number.negative_value < min) return in.fail(invalid_value(in.describe_found(number), expecting));
      out = number.negative_value;
      return true;
    case Number::Type::Floating:
      return in.fail(invalid_type(in.describe_found(number), expecting));
  }
  return false;
}

bool read_double(Input& in, double& out) {
  if (!expect_kind(in, Kind::Number, "f64")) return false;
  Number number;
  if (!in.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(number.unsigned_value);
      return true;
    case Number::Type::NegativeInteger:
      out = static_cast<double>(number.negative_value);
      return true;
    case Number::Type::Floating:
      out = number.floating_value;
      return true;
  }
  return false;
}

bool read_string(Input& in, std::string& out) {
  std::string_view value;
  if (!take_string(in, "a string", value)) return false;
  // Copied at once, because the view lasts only until the next call on the input.
  out.assign(value);
  return true;
}

bool take_string(Input& in, std::string_view expecting, std::string_view& out) {
  return expect_kind(in, Kind::String, expecting) && in.take_string(out);
}

bool read_enum(Input& in, const EnumInfo& info, std::size_t& index) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::String) {
    std::string_view name;
    if (!in.take_string(name)) return false;
    index = find_name(info.names, name);
    // The message is built in full before `fail` runs, so `name` is still valid while it is used.
    if (index == kNotFound) return in.fail(unknown_variant(name, info.names));
    return true;
  }
  // Without the table form an object is refused like any other kind; with it, the message for the
  // remaining kinds names both accepted shapes.
  if (!info.one_key_table) return in.fail_invalid_type(fmt::format("enum {}", info.name));
  if (kind == Kind::Object) return read_enum_table(in, info, index);
  return in.fail_invalid_type("string or map");
}

bool read_record(Input& in, const RecordInfo& info, void* record) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == Kind::Object) return read_record_object(in, info, record);
  if (kind == Kind::Array) return read_record_array(in, info, record);
  return in.fail_invalid_type(record_expectation(info));
}

bool read_tagged(Input& in, const TaggedInfo& info, void* out) {
  Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != Kind::Object && kind != Kind::Array) {
    return in.fail_invalid_type(fmt::format("internally tagged enum {}", info.name));
  }
  Value value;
  // The tag may stand anywhere in an object and decides how the other members are read, so the
  // whole value is held in memory first. For text this means that a repeated member, the tag
  // included, counts with its last value instead of failing as a duplicate.
  if (!in.take_any(value)) return false;
  if (value.is_object()) {
    const auto tag = value.find(info.tag);
    if (tag == value.end()) return in.fail(missing_field(info.tag));
    return read_tagged_case(in, info, *tag, value, out);
  }
  // Has to come before `front()` and `begin() + 1`, which both need a first element.
  if (value.empty()) return in.fail(missing_field(info.tag));
  // Copies the elements after the tag into a new array: ["a", 1, 2] gives the tag "a" and the
  // members [1, 2], and ["a"] gives an empty array. The parentheses select the iterator-range
  // constructor; braces would build a list of the two iterators' values.
  const Value members(value.begin() + 1, value.end());
  return read_tagged_case(in, info, value.front(), members, out);
}

// On success the caller is inside the array and must go on with `next_element` until it reports
// the end.
bool begin_list(Input& in) { return expect_kind(in, Kind::Array, "a sequence") && in.begin_array(); }

bool begin_map(Input& in) { return expect_kind(in, Kind::Object, "a map") && in.begin_object(); }

}  // namespace tav::json::detail
