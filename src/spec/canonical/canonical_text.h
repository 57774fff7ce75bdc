// The canonical TOML text of a valid specification document: however the author ordered keys,
// quoted them, chose between inline tables and sections or spaced the file, the same document
// gives the same text, and the author's comments come back at the keys and tables they stood at.
//
// Layout: the `apiVersion` and `kind` lines; an empty line and "[metadata]" (name, owner,
// description, labels, then other keys); an empty line and the `spec` table, its keys in the
// fixed order of the document's kind and then in byte order. Inside a table every key line
// comes before the table's sections. A table becomes a section or stays an inline table on its
// key's line by fixed rules: reference forms ({ param = … }, { secretRef = … }, { label = … },
// { targets = … }, { each = true }), selectors, labels and other small tables by name stay inline,
// and below `with`, `tags`, `output` and `options` a table of at most 4 entries and 80 bytes does;
// parameter declarations up to 120 bytes are one line. Arrays of plain tables become
// `[[…]]` sections except under the inline array names (`matchExpressions`, `constraints`, …).
// A table whose entries all become sections has no header line of its own.
//
// Values: integers exactly, floats in their shortest round-trip digits (`toml_float`), texts as
// basic strings or, with line feeds, as multi-line literal strings (toml_text.h), null as "".
//
// Writing never fails and is linear in the value (times the nesting depth, which documents bound).
// The result ends with a line feed unless it is empty.
#pragma once

#include <string>
#include <string_view>

#include "base/json/input.h"
#include "core/spec_kind.h"
#include "spec/canonical/comments.h"

namespace tav::spec {

// The canonical text of `document` (a JSON object with apiVersion, kind, metadata and spec; a
// metadata or spec that is not a table is left out), with the comments of `comments` put back.
std::string write_canonical_text(const json::Value& document, core::SpecKind kind,
                                 const CommentIndex& comments);

// The canonical text of a document value with the comments of its source text: `canonical_walk`
// of `source`, then `write_canonical_text`.
std::string canonical_text(const json::Value& document, core::SpecKind kind, std::string_view source);

}  // namespace tav::spec
