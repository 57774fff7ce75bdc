// Loading one specification document: its path and text become either the loaded document or the
// list of everything wrong with it.
//
// Five stages run in order and the first that fails is the whole answer:
//   1. path       `spec_path_is_valid`, else one "spec.invalid_path" finding ("invalid spec path
//                 <path quoted>"); the text is not looked at
//   2. text       `parse_spec_text` (size, depth, key and string limits first), else one
//                 "spec.syntax" finding with the line of a TOML syntax error
//   3. top level  `read_spec_document`, else one "spec.schema" finding with the reader's message
//   4. rules      `spec_validate`; its findings, sorted by message (bytes; stable, so equal
//                 messages keep the validator's order), are the answer when there are any
//   5. canonical  the canonical text of the document value written back from the typed document,
//                 with the comments of the source text; at most 1048576 bytes, else one
//                 "spec.syntax" finding ("file is N bytes in canonical form, the limit is 1048576")
// Every finding carries the path exactly as given. Nothing else fails and nothing is logged; the
// path and text are only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "spec/objects/document.h"
#include "spec/rules/finding.h"

namespace tav::spec {

inline constexpr std::size_t kMaxSpecPathBytes = 1024;
inline constexpr std::size_t kMaxCanonicalBytes = 1048576;

// A document that passed every stage.
struct LoadedSpec {
  SpecDocument document;
  std::string path;       // as the caller gave it
  std::string canonical;  // the canonical text
};

// The loaded document, or its findings (never an empty list).
Result<LoadedSpec, std::vector<Finding>> load_spec_file(std::string_view path, std::string_view text);

// The path rule of documents: relative, at most 1024 bytes, ending in ".toml" (exact case), segments
// between "/" non-empty and not beginning with "." (so no "..", no hidden names, no bare ".toml"),
// and no backslash, C0 control, DEL or C1 control anywhere. Spaces, ":" and other printable
// characters are allowed; nothing is resolved against the file system.
bool spec_path_is_valid(std::string_view path);

}  // namespace tav::spec
