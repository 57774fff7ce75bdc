// Internally tagged records: a `std::variant` of case structs written as one object whose tag
// member holds the case's wire name, with the case's members beside it.
//
// Reading takes
//   - an object: the tag must be a string naming a case exactly ("missing field `<tag>`",
//     "invalid type: …, expected variant identifier", "unknown variant `x`, expected one of …");
//     the case's members are read by name from the same object, others are ignored;
//   - an array: the case name, then the case's members in declared order, exactly as many as the
//     case has ("invalid length <n>, expected struct variant <Type>::<Case> with <m> elements");
//   - nothing else ("invalid type: …, expected internally tagged enum <Type>").
// A case struct with members has a `json::Record`; one without has none.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "base/json/messages.h"
#include "base/json/record.h"
#include "base/json/value.h"
#include "desktop/protocol/flat_output_internal.h"

namespace tav::desktop::internal {

struct TaggedInfo {
  std::string_view type;  // "Readiness"
  std::string_view tag;   // "state"
  std::span<const std::string_view> cases;
  std::span<const std::string_view> case_types;  // "Ready", "Covered", … for messages
};

template <typename Case>
constexpr std::size_t member_count() {
  if constexpr (json::DeclaredRecord<Case>) {
    return std::tuple_size_v<std::remove_cvref_t<decltype(json::Record<Case>::members)>>;
  } else {
    return 0;
  }
}

// Reads case `I` of `Variant` from `source`: the whole object, or the array of the members.
template <typename Variant, std::size_t I>
bool read_case(json::Input& in, const TaggedInfo& info, const json::Value& source, Variant& out) {
  using Case = std::variant_alternative_t<I, Variant>;
  constexpr std::size_t count = member_count<Case>();
  Case value{};
  if (source.is_array() && source.size() != count) {
    return in.fail(
        json::invalid_length(source.size(), fmt::format("struct variant {}::{} with {} element{}", info.type,
                                                        info.case_types[I], count, count == 1 ? "" : "s")));
  }
  if constexpr (count > 0) {
    if (!json::read_inside(in, source, value)) return false;
  }
  out = std::move(value);
  return true;
}

template <typename Variant>
bool read_tagged_case(json::Input& in, const TaggedInfo& info, const json::Value& tag,
                      const json::Value& source, Variant& out) {
  if (!tag.is_string()) return in.fail(json::invalid_type(json::describe(tag), "variant identifier"));
  const auto& name = tag.get_ref<const std::string&>();
  std::size_t index = 0;
  while (index < info.cases.size() && info.cases[index] != name) ++index;
  if (index == info.cases.size()) return in.fail(json::unknown_variant(name, info.cases));
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool result = false;
    (void)((index == I && (result = read_case<Variant, I>(in, info, source, out), true)) || ...);
    return result;
  }
  (std::make_index_sequence<std::variant_size_v<Variant>>());
}

template <typename Variant>
bool read_tagged(json::Input& in, const TaggedInfo& info, Variant& out) {
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::object && kind != json::Kind::array) {
    return in.fail_invalid_type(fmt::format("internally tagged enum {}", info.type));
  }
  json::Value value;
  if (!in.take_any(value)) return false;
  if (value.is_object()) {
    const auto tag = value.find(info.tag);
    if (tag == value.end()) return in.fail(json::missing_field(info.tag));
    return read_tagged_case(in, info, *tag, value, out);
  }
  if (value.empty()) return in.fail(json::missing_field(info.tag));
  const json::Value members(value.begin() + 1, value.end());
  return read_tagged_case(in, info, value.front(), members, out);
}

template <typename Variant>
void write_tagged(json::Output& out, const TaggedInfo& info, const Variant& value) {
  out.begin_object();
  out.write_key(info.tag);
  out.write_string(info.cases[value.index()]);
  std::visit(
      [&](const auto& selected) {
        if constexpr (json::DeclaredRecord<std::remove_cvref_t<decltype(selected)>>) {
          write_flat_members(out, selected);
        }
      },
      value);
  out.end_object();
}

}  // namespace tav::desktop::internal
