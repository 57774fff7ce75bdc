// The first step of loading a specification document: its TOML text becomes a JSON value.
//
// Limits, all checked before anything else looks at the document (each failure is the one message
// of the document, reported as a syntax finding):
//   - text:    at most `kMaxSpecTextBytes` bytes, checked before the TOML reader runs;
//   - nesting: values at most `kMaxSpecDepth` levels below the root table (the root is level 0);
//   - keys:    at most `kMaxSpecKeys` keys over all tables of the document together;
//   - strings: each string value at most `kMaxSpecStringBytes` bytes (keys are not measured).
// TOML datetimes, NaN and infinities have no place in a document and are refused. In the value,
// tables are JSON objects (keys in ascending byte order, whatever order the text wrote them in),
// integers keep their exact 64-bit value apart from floats (1.0 stays a float), and there is no null.
//
// The text is read as TOML 1.0 by the project's TOML adapter (toml_reader.h), which measures the
// nesting of dotted keys and table headers before the TOML reader runs, so that a hostile text
// cannot exhaust the stack with a key of half a million segments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json/input.h"

namespace tav::spec {

inline constexpr std::size_t kMaxSpecTextBytes = 1048576;
inline constexpr std::size_t kMaxSpecDepth = 32;
inline constexpr std::uint64_t kMaxSpecKeys = 10000;
inline constexpr std::size_t kMaxSpecStringBytes = 262144;

// Why a text is not a document value: the whole message, and the 1-based line of a TOML syntax
// error when the reader placed it (never for a limit or a refused value).
struct SpecTextError {
  std::string message;
  std::optional<std::uint32_t> line;
  friend bool operator==(const SpecTextError&, const SpecTextError&) = default;
};

// The document value of `text`, or the first problem: "file is N bytes, the limit is 1048576", the
// TOML reader's own description of a syntax error (with its line), "nesting deeper than 32",
// "more than 10000 keys", "string of N bytes, the limit is 262144", "datetime <text> is not
// supported; quote it as a string" or "nan and inf are not allowed". Conversion faults are found
// depth first (table keys in ascending order, array elements in order); the first one is reported.
Result<json::Value, SpecTextError> parse_spec_text(std::string_view text);

}  // namespace tav::spec
