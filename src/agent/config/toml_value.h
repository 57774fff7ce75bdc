// A TOML document read into a JSON value, with the place of every key and value kept for messages.
//
// The configuration records are declared once for the JSON record kit; reading `agent.toml` turns
// the document into a JSON value (tables into objects, in byte order of their keys) and reads the
// records from that, then maps the failing path back to the place in the file. TOML date-times
// have no JSON kind: each becomes an object whose one member is `kDateTimeKey`, so that every
// member refuses it as the wrong kind and a record refuses it as carrying an unknown key; messages
// then name the date-time instead of the object.
//
// Secrets never reach a message: the value of a key named as secret is shown as stars in the quoted
// line, and so is the password of every URL in the quoted line; the records declare those members
// `.secret()`, so the record kit's own message leaves their values out as well.
//
// The reader follows TOML 1.1 (the project's TOML adapter, toml_reader.h). Keys, headers, arrays and
// inline tables nest at most `toml_reader::kMaxScannedDepth` levels, measured before the TOML
// reader runs; the conversion and the places are linear in the document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/parse/toml_reader.h"

namespace tav::agent::config {

// A stretch of the document: the first character and the one after the last, counted from 1, the
// columns in characters.
using SourceSpan = toml_reader::SourceSpan;

class TomlValue {
 public:
  // The member name that stands for a date-time.
  static constexpr std::string_view kDateTimeKey = toml_reader::kDateTimeKey;

  // Reads `text`. Fails with the position block of the syntax error and the TOML reader's message
  // (or "nesting deeper than 256" at the key, header or value that nests too deep).
  // `secret_keys` are the top-level keys whose values are secrets.
  static Result<TomlValue> parse(std::string_view text, std::vector<std::string> secret_keys = {});

  const json::Value& value() const { return value_; }

  // The message and place for a failure of reading a record from `value()` at `path`: the key for
  // an unknown member, the value otherwise (the nearest enclosing value when `path` names no place
  // in the document, as for a date-time's stand-in key).
  std::string describe_failure(std::string_view text, const json::ReadError& error) const;

 private:
  json::Value value_;
  toml_reader::Places places_;
  std::vector<std::string> secret_keys_;
};

// The block that shows where a fault is:
//   TOML parse error at line 3, column 15
//     |
//   3 | concurrency = -1
//     |               ^^
//   <message>
// The quoted line is shown with the values of `secret_keys` and URL passwords as stars.
std::string position_block(std::string_view text, const SourceSpan& span, std::string_view message,
                           const std::vector<std::string>& secret_keys = {});

}  // namespace tav::agent::config
