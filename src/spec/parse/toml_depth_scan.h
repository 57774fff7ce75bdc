// How deep the tables and values of a TOML text nest, measured on the text alone.
//
// The TOML reader bounds nested arrays and inline tables itself, but not dotted keys and table
// headers: `a.a.a.… = 1` with half a million segments fits in a document and makes the reader
// recurse until the stack runs out. This scan runs first and needs no stack of its own beyond one
// entry per open array or inline table (and stops as soon as the depth passes the limit given).
//
// It follows the shapes of TOML closely enough to measure every well-formed text exactly: a value's
// depth is that of its table (from the last header: one level per key segment, one more for an
// array of tables) plus its dotted key's segments, and arrays and inline tables add theirs. On a
// malformed text it keeps going leniently; the reader reports the fault afterwards.
#pragma once

#include <cstddef>
#include <string_view>

namespace tav::spec::internal {

// The deepest value of `text` (the root table is 0), or some depth above `limit` once one is met.
std::size_t toml_nesting_depth(std::string_view text, std::size_t limit);

// The same depth, and where it passed `limit`: the byte offset of the header, key or value that
// went deeper (the text's size when none did).
struct NestingScan {
  std::size_t depth = 0;
  std::size_t offset = 0;
};
NestingScan scan_toml_nesting(std::string_view text, std::size_t limit);

// A bound on that depth that needs no scan: one more than the number of ".", "[" and "{" in the
// text, wherever they stand. Each level below the first comes from one of them: a key segment
// after a dot, a header (two for an array of tables), an array or an inline table. Most texts are
// far below any limit by this count alone and need no scan.
std::size_t toml_nesting_bound(std::string_view text);

}  // namespace tav::spec::internal
