#include "base/path_text.h"
#include "base/text/utf16_win32.h"
#include "base/text/utf8.h"

namespace tav {

std::filesystem::path path_from_utf8(std::string_view text) {
  if (auto wide = text::widen(text)) return std::filesystem::path(std::move(*wide));
  // Invalid UTF-8 (or a NUL, which no path holds): its readable form.
  auto wide = text::widen(text::to_valid_utf8(text));
  return std::filesystem::path(wide ? std::move(*wide) : std::wstring());
}

std::string path_to_utf8(const std::filesystem::path& path) { return text::narrow(path.native()); }

}  // namespace tav
