// How the result records spell ids and instants, for the .cpp files of this folder only.
//
// A UUID is written as 36 lower-case hyphenated characters and read in the hyphenated, 32-digit,
// braced and URN forms, hexadecimal digits of either case. An instant is written as RFC 3339 text
// in UTC ending in "Z" (fraction digits only as many as it needs) and read with "Z" or a numeric
// offset, which is applied.
//
// The server messages spell them the same way and declare the same forms for themselves, so these
// stay out of every public header (one translation unit must never see both) and are defined
// inline, which lets the linker keep one copy of the identical functions.
#pragma once

#include <string_view>

#include "base/json/record.h"
#include "base/time/rfc3339.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"

namespace tav::runner::internal {

// Takes the string at the current place, or fails with the invalid-type message.
inline bool take_text(json::Input& in, std::string_view expecting, std::string_view& text) {
  json::Kind kind;
  if (!in.peek(kind)) return false;
  if (kind != json::Kind::string) return in.fail_invalid_type(expecting);
  return in.take_string(text);
}

}  // namespace tav::runner::internal

template <>
struct tav::json::Form<tav::Uuid> {
  static bool read(Input& in, Uuid& out) {
    std::string_view text;
    if (!runner::internal::take_text(in, "a UUID string", text)) return false;
    auto parsed = Uuid::parse_any_form(text);
    if (!parsed) return in.fail(parsed.error().text());
    out = parsed.value();
    return true;
  }
  static void write(Output& out, const Uuid& value) { out.write_string(value.to_string()); }
};

template <>
struct tav::json::Form<tav::time::Timestamp> {
  static bool read(Input& in, time::Timestamp& out) {
    std::string_view text;
    if (!runner::internal::take_text(in, "an RFC 3339 timestamp", text)) return false;
    auto parsed = time::parse_rfc3339(text);
    if (!parsed) return in.fail(parsed.error().text());
    out = parsed.value();
    return true;
  }
  static void write(Output& out, const time::Timestamp& value) {
    out.write_string(time::format_rfc3339(value));
  }
};
