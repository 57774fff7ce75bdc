// Targets references: a parameter value in a layer's `with` table that names a target set instead
// of a literal, such as
//   { targets = "db-hosts", where = { env = "prod", zone = { label = "zone" } }, format = "{address}:5432" }
// and the format text whose fields (between braces) each target fills in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/input.h"

namespace tav::spec {

// One `where` condition: the attribute must equal `text`, or, for { label = "<key>" }, the value of
// the host's label `text`.
struct WhereCondition {
  std::string attribute;
  bool is_label = false;
  std::string text;
  friend bool operator==(const WhereCondition&, const WhereCondition&) = default;
};

// A literal piece of a format, or a field (`is_field`) named by `text`.
struct TargetFormatPiece {
  bool is_field = false;
  std::string text;
  friend bool operator==(const TargetFormatPiece&, const TargetFormatPiece&) = default;
};

// The pieces in text order; at least one is a field. "{{" and "}}" stand for braces.
using TargetFormat = std::vector<TargetFormatPiece>;

struct TargetsReference {
  std::string targets;                // a Targets name
  std::vector<WhereCondition> where;  // by attribute, ascending
  TargetFormat format;                // "{address}" when not given
  friend bool operator==(const TargetsReference&, const TargetsReference&) = default;
};

// Nothing when `value` is no targets reference (not a table, empty, or without "targets"); the
// reference; or the first fault: "unknown key <key> (targets, where, format)" (quoted), "targets
// names a target set", "where is a table of attribute = value", "where.<attribute> is a string or {
// label = \"<key>\" }", "format is a string", or the format's own fault.
Result<std::optional<TargetsReference>> parse_targets_reference(const json::Value& value);

// The pieces of a format text. Fails with "format <text>: unterminated {", "format <text>: {<name>}
// is not a field" (a field name is 1 to 63 of a-z, 0-9 and "_", beginning with a letter), "format
// <text>: a single } (write }})" or "format <text> names no field" (the text quoted).
Result<TargetFormat> parse_target_format(std::string_view text);

}  // namespace tav::spec
