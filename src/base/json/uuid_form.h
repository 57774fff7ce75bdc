// How records spell a `Uuid`: written as its 36 lower-case hyphenated characters, read in the
// hyphenated, 32-digit, braced and URN forms with hexadecimal digits of either case.
//
// Another kind of value fails with "invalid type: …, expected a UUID string"; a string in none of
// the forms fails with the UUID reader's own message.
#pragma once

#include "base/json/record.h"
#include "base/uuid.h"

template <>
struct tav::json::Form<tav::Uuid> {
  static bool read(Input& in, Uuid& out);
  static void write(Output& out, const Uuid& value);
};
