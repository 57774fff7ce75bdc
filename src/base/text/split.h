// Splitting a text into trimmed pieces: the comma lists of options, environment variables and labels.
#pragma once

#include <string_view>
#include <vector>

namespace tav::text {

// Whether `split_trimmed` keeps the pieces that are empty after trimming.
enum class EmptyPieces : bool { Keep, Drop };

// The pieces of `text` between `separator`s, each trimmed as `trim_white_space` trims: "a, b ,c"
// gives a, b, c. With `EmptyPieces::Keep`, "a,,b" gives a, "", b and "" gives one empty piece; with
// `EmptyPieces::Drop` blank pieces are left out, so "" and " , " give none.
std::vector<std::string_view> split_trimmed(std::string_view text, char separator, EmptyPieces empty);

}  // namespace tav::text
