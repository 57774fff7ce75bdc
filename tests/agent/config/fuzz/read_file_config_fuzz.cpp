// libFuzzer entry point for reading `agent.toml`. Inputs that are not UTF-8 or exceed the file's
// size limit are passed over, as the file reader refuses them before the TOML reader runs.
// Properties: no crash, no hang; every refusal opens with the position block of its place, and the
// quoted line never shows the value of a secret key whose value is a plain string on that line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/config/file_config.h"
#include "base/text/utf8.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "%s:\n%.2000s\n", what, text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > tav::agent::config::kMaxConfigFileBytes) return 0;
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (!tav::text::is_valid_utf8(input)) return 0;
  const auto config = tav::agent::config::read_file_config(input);
  if (config) return 0;
  const std::string& message = config.error().text();
  if (!message.starts_with("TOML parse error at line ")) fail("a refusal without its place", message);
  // A one-line file that sets the enrollment token to a long string it uses nowhere else.
  constexpr std::string_view kToken = "enrollment_token = \"";
  if (input.starts_with(kToken) && input.find('\n') == std::string::npos) {
    const std::string_view rest = std::string_view(input).substr(kToken.size());
    const std::string_view token = rest.substr(0, rest.find('"'));
    if (token.size() >= 8 && input.find(token) == kToken.size() &&
        input.find(token, kToken.size() + 1) == std::string::npos &&
        message.substr(0, message.rfind('\n')).find(token) != std::string::npos) {
      fail("the quoted line shows a secret", message);
    }
  }
  return 0;
}
