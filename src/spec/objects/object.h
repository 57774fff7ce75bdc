// Specification objects: the typed bodies of specification documents, read from the JSON value of a
// document and written back into one for the canonical form.
//
// Every object type is a plain struct declared once on the record kit ("base/json/record.h"). The
// declaration gives the keys in their declaration order (which is also the array form's order and
// the order of the unknown-key message), each key's presence, and when the writer leaves it out.
// Reading and writing are the kit's; this header adds the entry points and the shared options.
//
// How to declare a new object type (copy this shape; see test_browser.h for real ones):
//
//   // in namespace tav::spec:
//   struct Window {
//     std::string from;                        // required key: a plain member
//     std::vector<std::string> days;           // key with a default: the member's initializer
//     std::optional<std::string> note;         // optional key: std::optional (null reads as none)
//     bool strict = false;
//     friend bool operator==(const Window&, const Window&) = default;   // round trips compare
//   };
//
//   // after the struct, outside namespace tav::spec:
//   template <>
//   struct tav::json::Record<tav::spec::Window> {
//     static constexpr std::string_view name = "Window";           // "struct Window" in messages
//     static constexpr json::RecordOptions options = spec::kSpecObject;
//     static constexpr auto members = std::tuple{
//         required("from", &spec::Window::from),
//         defaulted("days", &spec::Window::days).omit_if_empty(),
//         optional("note", &spec::Window::note),                   // unset is never written
//         defaulted("strict", &spec::Window::strict).omit_if_false(),
//     };
//   };
//
// Presence: `required` (absent -> "missing field `k`"; a short array -> "invalid length N, …"),
// `defaulted` (absent keeps the member's initializer: write the stated default there), `optional`.
// Leaving out on write: only the conditions that the type's written form names, with
// `.omit_if_empty()`, `.omit_if_false()`, `.omit_if_default()` (equal to the initializer, e.g. a
// count of 0 or an enumeration's first name) or `.omit_if(+[](const T& v) { … })`; every other key
// is always written. `kSpecObject` refuses stray keys and leaves out every unset optional key.
//
// Value types of members: std::string (also every duration, pattern and time: kept as written),
// bool, std::uint16_t, std::uint32_t, double, `json::Value` (any JSON value; include
// "base/json/value.h"), std::vector / std::map<std::string, …> of these, other object types, the
// enumerations of enums.h, the value forms of value_forms.h (`ParamRef`, `FileContent`,
// `TestSecret`, `EvidenceMode`, and `core::Selector` read through `parse_selector`).
//
// A kind that is read whole as the `spec` of a document gets one line in the kind table of
// spec_body.cpp (a settings type one line in its settings table); its type joins the `SpecBody`
// variant in spec_body.h. Tests: one case table per group of types with tests/spec/objects/
// object_cases.h (`{object<Window>, R"({...})", writes, R"({...})"}` or `fails, "<error text>"`).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json/record.h"
#include "base/json/value.h"

namespace tav::spec {

// The options of every specification object: stray keys are refused and an unset optional key is
// left out when written (never written as null).
inline constexpr json::RecordOptions kSpecObject{.refuse_unknown = true, .omit_none = true};

// Reads one value of type T (an object type, a map or list of them, or a plain value) from a JSON
// value. A failure carries the message and the path from `value` down to the failing place; its
// `text()` is "<path>: <message>", or the message alone at the top.
template <typename T>
Result<T, json::ReadError> read_with_path(const json::Value& value) {
  return json::read_value<T>(value);
}

// The JSON table of an object (or the JSON form of any value of the object model): keys in byte
// order, the left-out keys of the type's declaration absent. Writing never fails.
template <typename T>
json::Value write_object(const T& object) {
  return json::to_value(object);
}

// The position of `key` among the keys of object type T in declaration order (exact,
// case-sensitive). Any other text fails with "unknown field `key`, expected …" at the path `key`.
template <json::DeclaredRecord T>
Result<std::size_t, json::ReadError> match_key(std::string_view key) {
  const auto names = std::apply(
      [](const auto&... member) { return std::array<std::string_view, sizeof...(member)>{member.name...}; },
      json::Record<T>::members);
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == key) return index;
  }
  return json::ReadError{json::unknown_field(key, names),
                         json::ReadPath({json::PathSegment{std::string(key)}})};
}

}  // namespace tav::spec
