/*
 * Builds paths from the bytes unchanged; only the way back to text repairs invalid UTF-8.
 */
#include "base/path_text.h"
#include "base/text/utf8.h"

namespace tav {

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

}  // namespace tav
