// libFuzzer entry point for the worker client's reading of the worker's lines as the bytes arrive:
// an answer line bounded and read as a `Response`, a status line read as bytes, and the texts the
// log quotes of either. The input's first byte picks the stream. Properties: no crash; a refused
// answer line holds more values than the bound; a status line's text is UTF-8; a logged text is
// one line of bounded length, without control characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "desktop/client/internal/worker_core.h"

namespace tav::desktop::client::internal {
namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(std::min<std::size_t>(detail.size(), 200)),
               detail.data());
  std::abort();
}

void check_logged(std::string_view text) {
  const std::string logged = logged_worker_text(text);
  // The quoted form takes at most 12 bytes per byte of the text (\u{xxxxxx} of a character).
  if (logged.size() > 12 * kMaxLoggedWorkerText + 64) fail("a logged text outgrows its cut", logged);
  for (const char byte : logged) {
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f)
      fail("a logged text holds a control", logged);
  }
  if (!text::is_valid_utf8(logged)) fail("a logged text is not UTF-8", logged);
}

void check(std::string_view input) {
  if (input.empty()) return;
  const bool status = (static_cast<unsigned char>(input[0]) & 1) != 0;
  const std::string_view line = input.substr(1);
  if (status) {
    const std::string text = status_line_text(line);
    if (!text::is_valid_utf8(text)) fail("a status line is not UTF-8", text);
    check_logged(text);
    return;
  }
  const auto response = read_answer_line(line);
  if (!response) {
    check_logged(response.error().text());
    return;
  }
  if (protocol::line_has_too_many_values(line)) fail("an answer line past the bound was read", line);
}

}  // namespace
}  // namespace tav::desktop::client::internal

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  tav::desktop::client::internal::check(input);
  return 0;
}
