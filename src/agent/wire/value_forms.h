// How the server messages spell their ids and instants.
//
// A UUID is written as 36 lower-case hyphenated characters and read in the hyphenated, 32-digit,
// braced and URN forms with hexadecimal digits in either case. An instant is written as RFC 3339
// text in UTC ending in "Z" (as many fraction digits as it needs, at most nine) and read with "Z"
// or a numeric offset.
#pragma once

#include "base/json/record.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"

template <>
struct tav::json::Form<tav::Uuid> {
  static bool read(Input& in, Uuid& out);
  static void write(Output& out, const Uuid& value);
};

template <>
struct tav::json::Form<tav::time::Timestamp> {
  static bool read(Input& in, time::Timestamp& out);
  static void write(Output& out, const time::Timestamp& value);
};
