/*
 * Formats durations for messages and replaces the characters a file name may not hold, going byte
 * by byte over valid UTF-8.
 */
#include "runner/page/page_texts.h"

#include <fmt/format.h>

#include "base/text/utf8.h"

namespace tav::runner::page {

std::string seconds_text(std::chrono::nanoseconds elapsed) {
  return fmt::format("{:.1f}s", std::chrono::duration<double>(elapsed).count());
}

std::string file_name_chars(std::string_view text) {
  const std::string valid = text::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const auto byte = static_cast<unsigned char>(valid[at]);
    // U+0080–U+009F are written C2 80 – C2 9F.
    if (byte == 0xC2 && at + 1 < valid.size()) {
      const auto next = static_cast<unsigned char>(valid[at + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out.push_back('_');
        // Skips the second byte too, so that the pair gives one "_": C2 85 becomes "_", while C2
        // A9 falls through and keeps both its bytes.
        ++at;
        continue;
      }
    }
    const bool forbidden = byte < 0x20 || byte == 0x7F ||
                           std::string_view("/\\:*?\"<>|").find(valid[at]) != std::string_view::npos;
    out.push_back(forbidden ? '_' : valid[at]);
  }
  return out;
}

}  // namespace tav::runner::page
