// The texts of the messages that checkpoints, steps and the surface give a script: long texts cut,
// white space folded, lists quoted, and the text comparison of `expectText`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tav::runner::api {

// How many characters of a text the checkpoints and the dispatcher show in a message.
inline constexpr std::size_t kMessageTextChars = 200;

// The quoted forms of `texts` between brackets, joined by ", ": ["a", "b"].
std::string quoted_list(std::span<const std::string> texts);

// `text` with white space folded (`text::normalize_whitespace`), cut to `max_chars` characters with "…" after
// a cut.
std::string truncate_text(std::string_view text, std::size_t max_chars);

// Whether `actual` matches `expected`: with `exact`, equal after folding white space; without, when
// it contains `expected` as it is, or (unless `expected` is only white space) once both are folded.
bool texts_match(std::string_view actual, std::string_view expected, bool exact);

}  // namespace tav::runner::api
