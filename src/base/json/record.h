// Records: C++ structs read from and written to JSON by a declaration of their members.
//
// A record declares its members once, in writing order, by specializing `tav::json::Record`:
//
//   struct FileRef {
//     std::uint64_t size = 0;
//     std::string sha256;
//   };
//   template <>
//   struct tav::json::Record<FileRef> {
//     static constexpr std::string_view name = "FileRef";
//     static constexpr auto members = std::tuple{
//         required("size", &FileRef::size),
//         required("sha256", &FileRef::sha256),
//     };
//   };
//
// and then reads and writes with
//   read_text<FileRef>(text)    -> Result<FileRef>             wire text; "… at line L column C"
//   read_value<FileRef>(value)  -> Result<FileRef, ReadError>  a JSON value; message and path
//   write_compact(ref), write_pretty(ref), to_value(ref) ("base/json/value.h")
//
// Members (the field's type decides how its value is read and written):
//   required(name, &R::field)   the record is refused without it ("missing field `name`")
//   optional(name, &R::field)   a std::optional<T>; absent or null gives none
//   defaulted(name, &R::field)  absent keeps the field's value in `R{}` (its default member
//                               initializer); null is a type error as for any non-optional member
// and how a member is left out when written (otherwise it is always written, none as null):
//   .omit_if_none()  .omit_if_empty()  .omit_if_false()  .omit_if_default() (equal to `R{}`'s)
//   .omit_if(+[](const T& value) { return …; })
// and, for a member whose value is a secret (a token, a password, a map of secret values):
//   .secret()   a failure to read it names what was found by its kind alone ("invalid type:
//               string, expected u32", "invalid value: integer, expected u16"), never its content;
//               this covers the kit's own messages for strings, numbers, booleans and whatever
//               nests in them, not the names of enumerations or the messages of custom forms
//   secret_member_names<R>()  the names of R's secret members, for readers that show the source
// Optionally `static constexpr RecordOptions options{…}`; spec objects, for example, take
// `{.refuse_unknown = true, .omit_none = true}`, and records that the desktop worker reads from a
// buffered request take `{.overlong_array = OverlongArray::ElementsInSequence}`.
//
// Field types: bool; integers of every width (the range is checked: "invalid value: integer
// `-1`, expected u32"; a fraction or an exponent is "invalid type: floating point `1.0`, …");
// double; std::string; `Value` (any JSON; include "base/json/value.h"); std::optional, std::vector
// and std::map<std::string, T> of these; other records; enumerations declared with `Enum`;
// internally tagged unions declared with `Tagged`; and types with a `Form` of their own, among
// them `Uuid` ("base/json/uuid_form.h") and `time::Timestamp` ("base/json/timestamp_form.h").
//
// Reading, in both the object and the positional (array) form:
//   - object: members in any order; an unknown member is skipped (its value need only be
//     well-formed) or, with `refuse_unknown`, refused ("unknown field `x`, expected one of …"); a
//     member given twice is refused ("duplicate field `x`"); after the object, the first absent
//     required member in writing order is refused, absent optional members are none.
//   - array: the members' values in writing order; the array may end early only where every
//     remaining member is optional or defaulted ("invalid length 1, expected struct FileRef with 2
//     elements" names the first required member's position); a longer array is refused ("invalid
//     length 3, expected fewer elements in array", or with `OverlongArray::ElementsInSequence`
//     "invalid length 3, expected 2 elements in sequence").
//   - anything else: "invalid type: <found>, expected struct FileRef".
// A failure leaves nothing read: the whole read fails. Paths (value reads only) name the failing
// member or element, or the record itself for a missing member or a wrong length; a caller that
// reports a value read the way wire text reads are reported uses `error().message` alone.
//
// Enumerations list their wire names in the order of their enumerators, which must be 0, 1, 2, …:
//
//   enum class Charset { any, printable };
//   template <>
//   struct tav::json::Enum<Charset> {
//     static constexpr std::string_view name = "Charset";
//     static constexpr std::string_view names[] = {"any", "printable"};
//     static constexpr bool one_key_table = true;  // optional: {"any": null} reads as well
//     static constexpr bool empty_map_as_unit = true;  // optional, with a table: {"any": {}} too
//   };
//
// They are written as their name and read from it ("unknown variant `x`, expected `any` or
// `printable`"; another kind of value: "invalid type: …, expected enum Charset", or "expected
// string or map" with `one_key_table`; a table of another size: "invalid value: map, expected map
// with a single key"; a table value other than null: "invalid type: …, expected unit" at the
// name's path).
//
// Internally tagged unions: a std::variant of case structs, written as one object whose tag member
// holds the case's wire name, with the case's members beside it (`{"state": "covered", "by": "x"}`):
//
//   using Readiness = std::variant<Ready, Covered>;  // Covered declares a Record; Ready has none
//   template <>
//   struct tav::json::Tagged<Readiness> {
//     static constexpr std::string_view name = "Readiness";
//     static constexpr std::string_view tag = "state";
//     static constexpr std::string_view cases[] = {"ready", "covered"};  // in alternative order
//     static constexpr std::string_view case_names[] = {"Ready", "Covered"};  // optional
//     static constexpr bool tag_may_be_index = true;  // optional: {"state": 1} names `covered`
//   };
//
// Reading takes an object (the tag must be a string naming a case exactly: "missing field
// `state`", "invalid type: …, expected variant identifier", "unknown variant `x`, expected …";
// with `tag_may_be_index` also its position, "invalid value: integer `2`, expected variant index
// 0 <= i < 2"; the case's members are read by name from the same object, so a case record that
// does not refuse unknown members ignores the tag) or an array of the case name and then exactly
// the case's members in declared order ("invalid length 0, expected struct variant
// Readiness::Covered with 1 element"; `case_names` default to the wire names); anything else is
// "invalid type: …, expected internally tagged enum Readiness". Writing puts the tag first, then
// the case's members as its record writes them. `case_name(value)` is the wire name of the case
// held.
//
// Custom value forms (several accepted shapes, or strings with a syntax of their own):
//
//   template <>
//   struct tav::json::Form<Version> {
//     static bool read(Input& in, Version& out) {
//       std::string text;
//       if (!json::read(in, text)) return false;  // "invalid type: …, expected a string"
//       auto parsed = parse_version(text);
//       if (!parsed) return in.fail(parsed.error().text());
//       out = parsed.value();
//       return true;
//     }
//     static void write(Output& out, const Version& version) { out.write_string(version.text()); }
//   };
//
// A form that judges the whole value takes it with `in.take_any(value)` (see input.h), fails with
// `in.fail(message)` at the key's path, and may read parts of it with `read_inside`.
//
// Custom forms that read or write around a record use the pieces of the kit directly:
//   read_record(in, out) / write_record(out, value)  the plain record (or tagged union) reading and
//                                                   writing of `Record<T>`, whatever `Form<T>` says
//   write_members(out, value)  a record's members, or a union's tag and case members, into an
//                              object the caller has opened (a request carries its operation's
//                              members beside its own)
#pragma once

#include <array>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json/input.h"
#include "base/json/messages.h"
#include "base/json/output.h"

namespace tav::json {

// The declaration of a record type T: `name`, `members` and optionally `options`.
template <typename T>
struct Record {};

// The declaration of an enumeration E: `name` (for messages), `names` (the wire names, indexed by
// the enumerators' values) and optionally `static constexpr bool one_key_table = true`.
template <typename E>
struct Enum {};

// A custom reader and writer of T (see above).
template <typename T>
struct Form {};

// The declaration of an internally tagged union V, a std::variant of case structs (see above).
template <typename V>
struct Tagged {};

// How an array with more values than the record has members is refused.
enum class OverlongArray : std::uint8_t {
  FewerElementsInArray,  // "invalid length 3, expected fewer elements in array"
  ElementsInSequence,    // "invalid length 3, expected 2 elements in sequence"
};

struct RecordOptions {
  // Refuse members that the record does not declare (instead of skipping them).
  bool refuse_unknown = false;
  // Leave out every optional member that is none (instead of writing null).
  bool omit_none = false;
  // What type messages say is expected, in place of "struct <name>" (and of "struct <name> with
  // N elements" for a short array).
  std::string_view expecting = {};
  // The message for an array longer than the record.
  OverlongArray overlong_array = OverlongArray::FewerElementsInArray;
};

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

enum class Omit : std::uint8_t { Never, IfNone, IfEmpty, IfFalse, IfDefault, IfPredicate };

}  // namespace detail

// One member of a record R whose field has type M. Made by `required`, `optional`, `defaulted`.
template <typename R, typename M>
struct Member {
  std::string_view name;
  M R::*field;
  Presence presence;
  detail::Omit omit = detail::Omit::Never;
  bool (*omit_predicate)(const M&) = nullptr;
  bool carries_secret = false;

  // The value is a secret: a failure to read it describes what was found by its kind alone
  // ("invalid type: integer, expected a string"), here and in everything nested in it.
  constexpr Member secret() const {
    Member result = *this;
    result.carries_secret = true;
    return result;
  }

  // Left out when none.
  constexpr Member omit_if_none() const
    requires detail::IsOptional<M>::value
  {
    return with(detail::Omit::IfNone);
  }
  // Left out when the list, map or text is empty.
  constexpr Member omit_if_empty() const
    requires requires(const M& value) { value.empty(); }
  {
    return with(detail::Omit::IfEmpty);
  }
  // Left out when false.
  constexpr Member omit_if_false() const
    requires std::same_as<M, bool>
  {
    return with(detail::Omit::IfFalse);
  }
  // Left out when equal to the member's value in `R{}`.
  constexpr Member omit_if_default() const
    requires std::equality_comparable<M>
  {
    return with(detail::Omit::IfDefault);
  }
  // Left out when `predicate` holds for the value.
  constexpr Member omit_if(bool (*predicate)(const M&)) const {
    Member result = with(detail::Omit::IfPredicate);
    result.omit_predicate = predicate;
    return result;
  }

 private:
  constexpr Member with(detail::Omit how) const {
    Member result = *this;
    result.omit = how;
    return result;
  }
};

template <typename R, typename M>
constexpr Member<R, M> required(std::string_view name, M R::*field) {
  return Member<R, M>{name, field, Presence::Required};
}

template <typename R, typename M>
constexpr Member<R, std::optional<M>> optional(std::string_view name, std::optional<M> R::*field) {
  return Member<R, std::optional<M>>{name, field, Presence::Optional};
}

template <typename R, typename M>
constexpr Member<R, M> defaulted(std::string_view name, M R::*field) {
  return Member<R, M>{name, field, Presence::Defaulted};
}

template <typename T>
concept DeclaredRecord = requires {
  Record<T>::name;
  Record<T>::members;
};

template <typename E>
concept DeclaredEnum = std::is_enum_v<E> && requires {
  Enum<E>::name;
  Enum<E>::names;
};

template <typename V>
concept DeclaredTagged = requires {
  Tagged<V>::name;
  Tagged<V>::tag;
  Tagged<V>::cases;
};

template <typename T>
concept HasForm = requires(Input& in, Output& out, T& value) {
  { Form<T>::read(in, value) } -> std::same_as<bool>;
  Form<T>::write(out, std::as_const(value));
};

// Reads the value at the current place of `in` into `out` (a freshly value-initialized T).
template <typename T>
[[nodiscard]] bool read(Input& in, T& out);

// Writes `value` to `out`.
template <typename T>
void write(Output& out, const T& value);

// Reads and writes T as its `Record` (or `Tagged`) declaration says, passing over any `Form<T>`:
// for custom forms that add to the plain record's reading or writing.
template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
[[nodiscard]] bool read_record(Input& in, T& out);
template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
void write_record(Output& out, const T& value);

// Writes the members of a record, or the tag and the case's members of a tagged union, into the
// object open on `out`.
template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
void write_members(Output& out, const T& value);

// The names of the members of R declared `.secret()`, in writing order.
template <DeclaredRecord R>
std::vector<std::string> secret_member_names() {
  std::vector<std::string> names;
  const auto add = [&](const auto& member) {
    if (member.carries_secret) names.emplace_back(member.name);
  };
  std::apply([&](const auto&... member) { (add(member), ...); }, Record<R>::members);
  return names;
}

// The wire name of the case that `value` holds.
template <DeclaredTagged V>
std::string_view case_name(const V& value) {
  return Tagged<V>::cases[value.index()];
}

// The wire name of an enumerator.
template <DeclaredEnum E>
std::string_view enum_name(E value) {
  const auto index = static_cast<std::size_t>(value);
  assert(index < std::size(Enum<E>::names) && "an enumerator without a wire name");
  return Enum<E>::names[index];
}

// The enumerator of a wire name (exact, case-sensitive match).
template <DeclaredEnum E>
std::optional<E> enum_from_name(std::string_view name) {
  const auto& names = Enum<E>::names;
  for (std::size_t index = 0; index < std::size(names); ++index) {
    if (names[index] == name) return static_cast<E>(index);
  }
  return std::nullopt;
}

namespace detail {

inline constexpr std::size_t kMaxMembers = 256;

struct RecordInfo {
  std::string_view name;
  std::span<const std::string_view> names;
  std::span<const Presence> presences;
  RecordOptions options;
  bool (*read_member)(Input& in, void* record, std::size_t index);
  void (*clear_member)(void* record, std::size_t index);
};

struct EnumInfo {
  std::string_view name;
  std::span<const std::string_view> names;
  bool one_key_table;
  bool empty_map_as_unit;
};

struct TaggedInfo {
  std::string_view name;
  std::string_view tag;
  std::span<const std::string_view> cases;
  std::span<const std::string_view> case_names;
  std::span<const std::size_t> member_counts;  // 0 for a case without a `Record`
  bool tag_may_be_index;
  // Reads case `index` from `source` (the whole object, or the array of the members) into `out`.
  bool (*read_case)(Input& in, const Value& source, std::size_t index, void* out);
};

// The non-template halves of the readers (base/json/readers.cpp).
[[nodiscard]] bool read_bool(Input& in, bool& out);
[[nodiscard]] bool read_unsigned(Input& in, std::uint64_t max, std::string_view expecting,
                                 std::uint64_t& out);
[[nodiscard]] bool read_signed(Input& in, std::int64_t min, std::int64_t max, std::string_view expecting,
                               std::int64_t& out);
[[nodiscard]] bool read_double(Input& in, double& out);
[[nodiscard]] bool read_string(Input& in, std::string& out);
// Takes the string here (the view is valid until the next call on `in`), or fails with
// "invalid type: …, expected <expecting>": for forms of strings with a syntax of their own.
[[nodiscard]] bool take_string(Input& in, std::string_view expecting, std::string_view& out);
[[nodiscard]] bool read_enum(Input& in, const EnumInfo& info, std::size_t& index);
[[nodiscard]] bool read_record(Input& in, const RecordInfo& info, void* record);
[[nodiscard]] bool read_tagged(Input& in, const TaggedInfo& info, void* out);
// Checks that an array (a map) stands here and opens it.
[[nodiscard]] bool begin_list(Input& in);
[[nodiscard]] bool begin_map(Input& in);

template <typename T>
constexpr std::string_view integer_expectation() {
  constexpr bool is_signed = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return is_signed ? "i8" : "u8";
    case 2:
      return is_signed ? "i16" : "u16";
    case 4:
      return is_signed ? "i32" : "u32";
    default:
      return is_signed ? "i64" : "u64";
  }
}

template <typename T>
struct RecordCodec {
  using Traits = Record<T>;
  static constexpr const auto& members = Traits::members;
  static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Traits::members)>>;
  static_assert(count <= kMaxMembers, "a record has at most 256 members");

  static constexpr auto names = std::apply(
      [](const auto&... member) { return std::array<std::string_view, count>{member.name...}; }, members);
  static constexpr auto presences = std::apply(
      [](const auto&... member) { return std::array<Presence, count>{member.presence...}; }, members);

  static constexpr RecordOptions options() {
    if constexpr (requires { Traits::options; }) {
      return Traits::options;
    } else {
      return RecordOptions{};
    }
  }

  template <std::size_t I>
  static bool read_member_at(Input& in, T& record) {
    constexpr const auto& member = std::get<I>(members);
    if constexpr (member.carries_secret) {
      in.begin_secret();
      const bool read = json::read(in, record.*(member.field));
      in.end_secret();
      return read;
    } else {
      return json::read(in, record.*(member.field));
    }
  }

  template <std::size_t I>
  static void clear_member_at(T& record) {
    using Field = std::remove_cvref_t<decltype(record.*(std::get<I>(members).field))>;
    if constexpr (IsOptional<Field>::value) (record.*(std::get<I>(members).field)).reset();
  }

  // One reader and one clearer per member, indexed by the member's position.
  static constexpr auto member_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Input&, T&), count>{&read_member_at<I>...};
  }(std::make_index_sequence<count>());
  static constexpr auto member_clearers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<void (*)(T&), count>{&clear_member_at<I>...};
  }(std::make_index_sequence<count>());

  static bool read_member(Input& in, void* record, std::size_t index) {
    return member_readers[index](in, *static_cast<T*>(record));
  }

  static void clear_member(void* record, std::size_t index) {
    member_clearers[index](*static_cast<T*>(record));
  }

  static constexpr RecordInfo info{Traits::name, names, presences, options(), &read_member, &clear_member};

  // Writes the member at I unless its omission rule says to leave it out. The rule is known at
  // compile time, so each member compiles only the test it declares.
  template <std::size_t I>
  static void write_member(Output& out, const T& record) {
    constexpr const auto& member = std::get<I>(members);
    const auto& value = record.*(member.field);
    using Field = std::remove_cvref_t<decltype(value)>;
    if constexpr (IsOptional<Field>::value && options().omit_none) {
      if (!value.has_value()) return;
    }
    if constexpr (member.omit == Omit::IfNone) {
      if (!value.has_value()) return;
    } else if constexpr (member.omit == Omit::IfEmpty) {
      if (value.empty()) return;
    } else if constexpr (member.omit == Omit::IfFalse) {
      if (!value) return;
    } else if constexpr (member.omit == Omit::IfDefault) {
      static const T defaults{};
      if (value == defaults.*(member.field)) return;
    } else if constexpr (member.omit == Omit::IfPredicate) {
      if (member.omit_predicate(value)) return;
    }
    out.write_key(member.name);
    json::write(out, value);
  }

  static void write_members(Output& out, const T& record) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (write_member<I>(out, record), ...);
    }(std::make_index_sequence<count>());
  }

  static void write(Output& out, const T& record) {
    out.begin_object();
    write_members(out, record);
    out.end_object();
  }
};

template <typename E>
struct EnumCodec {
  static constexpr bool one_key_table() {
    if constexpr (requires { Enum<E>::one_key_table; }) {
      return Enum<E>::one_key_table;
    } else {
      return false;
    }
  }
  static constexpr bool empty_map_as_unit() {
    if constexpr (requires { Enum<E>::empty_map_as_unit; }) {
      return Enum<E>::empty_map_as_unit;
    } else {
      return false;
    }
  }
  static constexpr EnumInfo info{Enum<E>::name, Enum<E>::names, one_key_table(), empty_map_as_unit()};
};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename Compare, typename Allocator>
struct IsStringMap<std::map<std::string, T, Compare, Allocator>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
bool read_erased(Input& in, void* out) {
  return json::read(in, *static_cast<T*>(out));
}

template <typename T>
void write_erased(Output& out, const void* value) {
  json::write(out, *static_cast<const T*>(value));
}

template <typename T>
inline constexpr bool kAlwaysFalse = false;

template <typename Case>
constexpr std::size_t member_count() {
  if constexpr (DeclaredRecord<Case>) {
    return RecordCodec<Case>::count;
  } else {
    return 0;
  }
}

template <typename V>
struct TaggedCodec {
  using Traits = Tagged<V>;
  static constexpr std::size_t count = std::variant_size_v<V>;
  static_assert(std::size(Traits::cases) == count, "a tagged union names every case");

  static constexpr auto member_counts = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<std::size_t, count>{member_count<std::variant_alternative_t<I, V>>()...};
  }(std::make_index_sequence<count>());

  static constexpr std::span<const std::string_view> case_names() {
    if constexpr (requires { Traits::case_names; }) {
      static_assert(std::size(Traits::case_names) == count, "a tagged union names every case type");
      return Traits::case_names;
    } else {
      return Traits::cases;
    }
  }

  static constexpr bool tag_may_be_index() {
    if constexpr (requires { Traits::tag_may_be_index; }) {
      return Traits::tag_may_be_index;
    } else {
      return false;
    }
  }

  template <std::size_t I>
  static bool read_case_at(Input& in, const Value& source, V& out) {
    using Case = std::variant_alternative_t<I, V>;
    Case value{};
    if constexpr (DeclaredRecord<Case>) {
      if (!read_value_inside(in, source, &read_erased<Case>, &value)) return false;
    }
    out.template emplace<I>(std::move(value));
    return true;
  }

  static constexpr auto case_readers = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<bool (*)(Input&, const Value&, V&), count>{&read_case_at<I>...};
  }(std::make_index_sequence<count>());

  static bool read_case(Input& in, const Value& source, std::size_t index, void* out) {
    return case_readers[index](in, source, *static_cast<V*>(out));
  }

  static constexpr TaggedInfo info{Traits::name,  Traits::tag,        Traits::cases, case_names(),
                                   member_counts, tag_may_be_index(), &read_case};

  static void write_members(Output& out, const V& value) {
    out.write_key(Traits::tag);
    out.write_string(Traits::cases[value.index()]);
    std::visit(
        [&](const auto& selected) {
          using Case = std::remove_cvref_t<decltype(selected)>;
          if constexpr (DeclaredRecord<Case>) RecordCodec<Case>::write_members(out, selected);
        },
        value);
  }
};

}  // namespace detail

template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
bool read_record(Input& in, T& out) {
  if constexpr (DeclaredRecord<T>) {
    return detail::read_record(in, detail::RecordCodec<T>::info, &out);
  } else {
    return detail::read_tagged(in, detail::TaggedCodec<T>::info, &out);
  }
}

template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
void write_members(Output& out, const T& value) {
  if constexpr (DeclaredRecord<T>) {
    detail::RecordCodec<T>::write_members(out, value);
  } else {
    detail::TaggedCodec<T>::write_members(out, value);
  }
}

template <typename T>
  requires DeclaredRecord<T> || DeclaredTagged<T>
void write_record(Output& out, const T& value) {
  out.begin_object();
  json::write_members(out, value);
  out.end_object();
}

template <typename T>
bool read(Input& in, T& out) {
  if constexpr (HasForm<T>) {
    return Form<T>::read(in, out);
  } else if constexpr (DeclaredRecord<T> || DeclaredTagged<T>) {
    return json::read_record(in, out);
  } else if constexpr (DeclaredEnum<T>) {
    std::size_t index = 0;
    if (!detail::read_enum(in, detail::EnumCodec<T>::info, index)) return false;
    out = static_cast<T>(index);
    return true;
  } else if constexpr (std::same_as<T, bool>) {
    return detail::read_bool(in, out);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    std::uint64_t value = 0;
    if (!detail::read_unsigned(in, std::numeric_limits<T>::max(), detail::integer_expectation<T>(), value)) {
      return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    std::int64_t value = 0;
    if (!detail::read_signed(in, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                             detail::integer_expectation<T>(), value)) {
      return false;
    }
    out = static_cast<T>(value);
    return true;
  } else if constexpr (std::same_as<T, double>) {
    return detail::read_double(in, out);
  } else if constexpr (std::same_as<T, std::string>) {
    return detail::read_string(in, out);
  } else if constexpr (std::same_as<T, Value>) {
    return in.take_any(out);
  } else if constexpr (detail::IsOptional<T>::value) {
    Kind kind;
    if (!in.peek(kind)) return false;
    if (kind == Kind::Null) {
      out.reset();
      return in.take_null();
    }
    return json::read(in, out.emplace());
  } else if constexpr (detail::IsVector<T>::value) {
    if (!detail::begin_list(in)) return false;
    for (std::size_t index = 0;; ++index) {
      bool has_element = false;
      if (!in.next_element(has_element)) return false;
      if (!has_element) return true;
      in.push_index(index);
      if (!json::read(in, out.emplace_back())) return false;
      in.pop_path();
    }
  } else if constexpr (detail::IsStringMap<T>::value) {
    if (!detail::begin_map(in)) return false;
    while (true) {
      std::string_view name;
      bool has_member = false;
      if (!in.next_member(name, has_member)) return false;
      if (!has_member) return true;
      std::string key(name);
      typename T::mapped_type entry{};
      in.push_name(name);
      if (!json::read(in, entry)) return false;
      in.pop_path();
      // A name given twice keeps its last value.
      out.insert_or_assign(std::move(key), std::move(entry));
    }
  } else {
    static_assert(detail::kAlwaysFalse<T>,
                  "no JSON reader for this type: declare a Record, Enum, Tagged or Form");
    return false;
  }
}

template <typename T>
void write(Output& out, const T& value) {
  if constexpr (HasForm<T>) {
    Form<T>::write(out, value);
  } else if constexpr (DeclaredRecord<T> || DeclaredTagged<T>) {
    json::write_record(out, value);
  } else if constexpr (DeclaredEnum<T>) {
    out.write_string(json::enum_name(value));
  } else if constexpr (std::same_as<T, bool>) {
    out.write_bool(value);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    out.write_unsigned(value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    out.write_signed(value);
  } else if constexpr (std::same_as<T, double>) {
    out.write_double(value);
  } else if constexpr (std::same_as<T, std::string>) {
    out.write_string(value);
  } else if constexpr (std::same_as<T, Value>) {
    out.write_value(value);
  } else if constexpr (detail::IsOptional<T>::value) {
    if (value.has_value()) return json::write(out, *value);
    out.write_null();
  } else if constexpr (detail::IsVector<T>::value) {
    out.begin_array();
    for (const auto& element : value) json::write(out, element);
    out.end_array();
  } else if constexpr (detail::IsStringMap<T>::value) {
    out.begin_object();
    for (const auto& [key, entry] : value) {
      out.write_key(key);
      json::write(out, entry);
    }
    out.end_object();
  } else {
    static_assert(detail::kAlwaysFalse<T>,
                  "no JSON writer for this type: declare a Record, Enum, Tagged or Form");
  }
}

// Reads a T from a JSON value (spec objects, decoded answer values): failures carry the path.
template <typename T>
Result<T, ReadError> read_value(const Value& value) {
  T result{};
  TAV_TRY(detail::read_value_document(value, &detail::read_erased<T>, &result));
  return result;
}

// Reads a T from one JSON document (wire text): failures end in " at line L column C".
template <typename T>
Result<T> read_text(std::string_view text) {
  T result{};
  TAV_TRY(detail::read_text_document(text, &detail::read_erased<T>, &result));
  return result;
}

// Reads a T from `value` for a custom form reading from `in`: a failure is `in`'s, at its place.
template <typename T>
[[nodiscard]] bool read_inside(Input& in, const Value& value, T& out) {
  return detail::read_value_inside(in, value, &detail::read_erased<T>, &out);
}

// The compact text of `value` (records' members in declared order).
template <typename T>
std::string write_compact(const T& value) {
  return detail::write_compact_text(&detail::write_erased<T>, &value);
}

// The pretty text of `value`: two-space indent, "[]"/"{}" when empty, no final newline unless asked.
template <typename T>
std::string write_pretty(const T& value, FinalNewline final_newline = FinalNewline::No) {
  return detail::write_pretty_text(&detail::write_erased<T>, &value, final_newline);
}

}  // namespace tav::json
