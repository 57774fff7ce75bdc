// How records spell an instant (`time::Timestamp`): written as RFC 3339 text in UTC ending in "Z"
// (as many fraction digits as it needs, at most nine), read with "Z" or a numeric offset, which is
// applied (base/time/rfc3339.h).
//
// Another kind of value fails with "invalid type: …, expected an RFC 3339 timestamp"; a string that
// is none fails with the RFC 3339 reader's own message.
#pragma once

#include "base/json/record.h"
#include "base/time/timestamp.h"

template <>
struct tav::json::Form<tav::time::Timestamp> {
  static bool read(Input& in, time::Timestamp& out);
  static void write(Output& out, const time::Timestamp& value);
};
