// Where a JSON value is written to, behind one interface: compact text, pretty text or a `Value`.
//
// Every writer of the record kit is written once against `Output`. The text forms write what they
// are given in the order given (records in their declared order; `Value` objects in ascending byte
// order of their names), strings as serde_json escapes them (invalid UTF-8 replaced by U+FFFD, so
// writing never fails), and numbers as serde_json prints them: integers in plain decimal, floats
// in their shortest round-trip form ("1.0", "1e20", "1.5e-7"), a NaN or infinite float as null.
// The value form keeps objects in byte order of their names, whatever order they were written in.
//
// Protocol of the calls: one value at the top; inside an object, `write_key` before each value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/input.h"

namespace tav::json {

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  virtual ~Output() = default;

  virtual void write_null() = 0;
  virtual void write_bool(bool value) = 0;
  virtual void write_unsigned(std::uint64_t value) = 0;
  virtual void write_signed(std::int64_t value) = 0;
  virtual void write_double(double value) = 0;
  virtual void write_string(std::string_view value) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void write_key(std::string_view name) = 0;
  virtual void end_object() = 0;
  // A whole value; its objects' members in their byte order.
  virtual void write_value(const Value& value) = 0;
};

// Whether pretty text ends with a line feed.
enum class FinalNewline : bool { No, Yes };

namespace detail {

// A writer of one value, type-erased so that the back ends live in .cpp files.
using WriteFn = void (*)(Output& out, const void* value);

// Compact text: no white space between tokens.
std::string write_compact_text(WriteFn write, const void* value);

// Pretty text: each element and member on its own line, indented two spaces per level; ": "
// between a name and its value; "[]" and "{}" for empty containers.
std::string write_pretty_text(WriteFn write, const void* value, FinalNewline final_newline);

// The value that `write` writes, built in memory.
void write_to_value(WriteFn write, const void* value, Value& result);

}  // namespace detail

}  // namespace tav::json
