// The author's comments of a specification document, collected from its TOML text so that the
// canonical text can carry them over to the keys and tables they stood at.
//
// The TOML reader that turns the text into the document value drops comments, so the text is
// scanned a second time here. The scanner knows just enough TOML to find where each key line,
// table header and array-of-tables header begins and where its value ends: bare, quoted and
// dotted keys, basic and literal strings (multi-line ones too), arrays and inline tables that span
// lines with comments inside, and the element indexes of arrays of tables.
//
// What is kept, each comment line trimmed of white space at both ends:
//   - the comment lines above a key line, a table header or an array-of-tables header, under the
//     path of that key, table or array element (blank lines and indentation are dropped);
//   - a comment after a value on the value's (last) line, under the value's path;
//   - the comment lines after the last item of the document.
// Comments inside arrays and inline tables and after a header on the header's line are not kept.
// A comment above a dotted key line (a.b.c = 1) belongs to the whole path of the value.
//
// A text that is not TOML as far as the scanner can tell, or whose key paths are deeper than
// `kMaxCommentPathDepth`, yields no comments at all; the scan never fails otherwise. Time and
// memory are linear in the text.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tav::spec {

// A place in a document from its root: table keys, and the zero-based decimal index of an array
// of tables' element. Paths order element by element in byte order, a path before the longer
// paths it begins.
using KeyPath = std::vector<std::string>;

inline constexpr std::size_t kMaxCommentPathDepth = 64;

struct CommentIndex {
  std::vector<std::string> trailing;                    // after the last item, in text order
  std::map<KeyPath, std::vector<std::string>> leading;  // above a key, header or element
  std::map<KeyPath, std::string> inline_comments;       // after a value on its line
  friend bool operator==(const CommentIndex&, const CommentIndex&) = default;
};

// The comments of `text`, the same text that the document value was read from.
CommentIndex canonical_walk(std::string_view text);

}  // namespace tav::spec
