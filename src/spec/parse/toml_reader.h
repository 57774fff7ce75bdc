// Reading a TOML text into a JSON value: the one adapter between toml++ and the project's values,
// used by the document reader and by the `agent.toml` reader, each with its own options.
//
// Before the TOML reader runs, a scan of the text measures how deep dotted keys and table headers
// nest (toml_depth_scan.h), so that no text can exhaust the stack inside the reader. The conversion
// afterwards visits each node once and keeps no key path per node: time and memory are linear in
// the document.
//
// toml++ stays behind this header: two configurations of it are compiled into the program (TOML 1.0
// and TOML 1.1, each a header-only copy in a namespace of its own), each in a translation unit that
// includes nothing else of toml++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/input.h"
#include "base/json/value.h"

namespace tav::toml_reader {

enum class Version {
  V1Dot0,  // TOML 1.0.0
  V1Dot1,  // TOML 1.1: newlines and trailing commas in inline tables, "\e" and "\xHH", HH:MM times,
           // Unicode bare keys
};

// How an integer is held in the value.
enum class IntegerForm {
  SignedAlways,            // std::int64_t
  UnsignedWhenNotNegative  // std::uint64_t from 0 up, as the project's JSON values hold them
};

// What becomes of a date, time or date-time.
enum class DateTimePolicy {
  Refuse,   // "datetime <text> is not supported; quote it as a string"
  StandIn,  // an object whose one member `kDateTimeKey` holds the text
};

// The member name that stands for a date-time under `DateTimePolicy::StandIn`.
inline constexpr std::string_view kDateTimeKey = "$__toml_private_datetime";

// Dotted keys, headers, arrays and inline tables deeper than this are refused before the TOML
// reader runs. toml++ stops nested arrays and inline tables at 256 levels on its own; this keeps
// keys within the same bound.
inline constexpr std::size_t kMaxScannedDepth = 256;

struct Options {
  Version version = Version::V1Dot0;
  std::size_t max_text_bytes = std::numeric_limits<std::size_t>::max();
  // Values at most this many levels below the root table (the root is level 0); at most
  // `kMaxScannedDepth`.
  std::size_t max_depth = kMaxScannedDepth;
  std::uint64_t max_keys = std::numeric_limits<std::uint64_t>::max();      // over all tables together
  std::size_t max_string_bytes = std::numeric_limits<std::size_t>::max();  // keys are not measured
  bool refuse_nan_and_inf = false;
  IntegerForm integers = IntegerForm::SignedAlways;
  DateTimePolicy date_times = DateTimePolicy::Refuse;
  bool keep_places = false;  // record where each key and value stands (`Document::places`)
};

// A stretch of the text: the first character and the one after the last, counted from 1, the
// columns in characters.
struct SourceSpan {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
};

// Where the keys and values of a document stand, in a tree beside the value.
class Places {
 public:
  struct Place {
    std::optional<SourceSpan> key;  // for the members of a table
    SourceSpan value;
    std::optional<std::string> date_time;  // the text of a date-time value
  };

  // The place at the end of the longest beginning of `path` that names a value of the document
  // (the root when none does), and whether that beginning is the whole path. None when no places
  // were kept.
  struct Found {
    const Place* place = nullptr;
    bool exact = false;
  };
  Found find(std::span<const json::PathSegment> path) const;

  // Building, depth first: a node's children follow `open`, in the value's order (a table's by
  // the bytes of their keys), and end with `close`.
  std::size_t open(std::optional<std::string> key, Place place);
  void close(std::size_t node) { nodes_[node].end = nodes_.size(); }
  Place& at(std::size_t node) { return nodes_[node].place; }
  bool empty() const { return nodes_.empty(); }

 private:
  struct Node {
    std::optional<std::string> key;  // its key in a table; none for an array element or the root
    std::size_t end = 0;             // one past its last descendant
    Place place;
  };
  std::vector<Node> nodes_;
};

struct Document {
  json::Value value;
  Places places;  // empty unless `Options::keep_places`
};

struct Failure {
  enum class Kind {
    Syntax,  // the TOML reader's own description of the fault
    Limit,   // "file is N bytes, the limit is M", "nesting deeper than N", "more than N keys",
             // "string of N bytes, the limit is M"
    Value,   // "datetime … is not supported; quote it as a string", "nan and inf are not allowed"
  };
  Kind kind;
  std::string message;
  // Where a syntax fault is (as the TOML reader places it) or where the nesting passed its limit;
  // none for other faults.
  std::optional<SourceSpan> at;
};

// The value of `text`, or its first fault: the text's size, the nesting, a syntax error, then the
// faults of the conversion, depth first (table keys in ascending byte order, array elements in
// order).
Result<Document, Failure> read(std::string_view text, const Options& options);

}  // namespace tav::toml_reader
