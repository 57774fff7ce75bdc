// How the desktop worker reads the records nested in a request (`AppProfile`, `DismissRule`,
// `Query`, `Need`) from its buffered request value.
//
// The member tables are the records' `json::Record` declarations; the rules are the record kit's,
// with one difference: an array with more values than the record has members is refused with
// "invalid length <n>, expected <m> elements in sequence" (the buffered reading's text), where the
// kit's readers of answer values say "fewer elements in array". The records that use this reader
// route it through their `json::Form`, whose writer is written out by hand.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

#include "base/json/input.h"
#include "base/json/messages.h"
#include "base/json/record.h"

namespace tav::desktop::internal {

template <typename T>
struct RequestRecordTable {
  using Traits = json::Record<T>;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::members)>>;
  static constexpr auto names =
      std::apply([](const auto&... member) { return std::array<std::string_view, count>{member.name...}; },
                 Traits::members);

  static constexpr bool refuses_unknown() {
    if constexpr (requires { Traits::options; }) {
      return Traits::options.refuse_unknown;
    } else {
      return false;
    }
  }

  static constexpr std::size_t find(std::string_view name) {
    for (std::size_t index = 0; index < count; ++index) {
      if (names[index] == name) return index;
    }
    return count;
  }

  // Reads member `index` of `record` from the value at the current place of `in`.
  static bool read_member(json::Input& in, T& record, std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool result = false;
      (void)((index == I && (result = json::read(in, record.*(std::get<I>(Traits::members).field)), true)) ||
             ...);
      return result;
    }
    (std::make_index_sequence<count>());
  }

  static json::Presence presence(std::size_t index) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      json::Presence result = json::Presence::required;
      (void)((index == I && (result = std::get<I>(Traits::members).presence, true)) || ...);
      return result;
    }
    (std::make_index_sequence<count>());
  }

  // Members that were not given: the first required one fails (as a missing member in the object
  // form, as a short array in the positional form); the others keep `T{}`'s values.
  static bool finish(json::Input& in, const std::bitset<count>& given, std::size_t from, bool positional) {
    for (std::size_t index = from; index < count; ++index) {
      if (given[index] || presence(index) != json::Presence::required) continue;
      if (!positional) return in.fail(json::missing_field(names[index]));
      return in.fail(json::invalid_length(
          index, fmt::format("struct {} with {} element{}", Traits::name, count, count == 1 ? "" : "s")));
    }
    return true;
  }

  static bool read_object(json::Input& in, T& record) {
    if (!in.begin_object()) return false;
    std::bitset<count> given;
    while (true) {
      std::string_view name;
      bool has_member = false;
      if (!in.next_member(name, has_member)) return false;
      if (!has_member) break;
      const std::size_t index = find(name);
      if (index == count) {
        if (!refuses_unknown()) {
          if (!in.skip()) return false;
          continue;
        }
        in.push_name(name);
        return in.fail(json::unknown_field(name, names));
      }
      if (given[index]) return in.fail(json::duplicate_field(names[index]));
      given.set(index);
      in.push_name(name);
      if (!read_member(in, record, index)) return false;
      in.pop_path();
    }
    return finish(in, given, 0, /*positional=*/false);
  }

  static bool read_array(json::Input& in, T& record) {
    if (!in.begin_array()) return false;
    std::bitset<count> given;
    for (std::size_t index = 0; index < count; ++index) {
      bool has_element = false;
      if (!in.next_element(has_element)) return false;
      if (!has_element) return finish(in, given, index, /*positional=*/true);
      in.push_index(index);
      if (!read_member(in, record, index)) return false;
      in.pop_path();
      given.set(index);
    }
    std::size_t length = count;
    while (true) {
      bool has_element = false;
      if (!in.next_element(has_element)) return false;
      if (!has_element) break;
      if (!in.skip()) return false;
      ++length;
    }
    if (length == count) return true;
    return in.fail(
        json::invalid_length(length, fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s")));
  }
};

// Reads a request record `T` (declared with `json::Record<T>`) in its object or array form.
template <typename T>
bool read_request_record(json::Input& in, T& record) {
  using Table = RequestRecordTable<T>;
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind == json::Kind::object) return Table::read_object(in, record);
  if (kind == json::Kind::array) return Table::read_array(in, record);
  return in.fail_invalid_type(fmt::format("struct {}", Table::Traits::name));
}

}  // namespace tav::desktop::internal
