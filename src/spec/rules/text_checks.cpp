#include "spec/rules/text_checks.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxFileNameChars = 128;

bool is_forbidden_in_file_name(char32_t c) {
  static constexpr std::u32string_view kForbidden = U"/\\:*?\"<>|";
  return is_control_char(c) || kForbidden.find(c) != std::u32string_view::npos;
}

// Whether `stem` (the name before its first dot) names a Windows device. Windows ignores trailing
// spaces there and compares without case; the superscript digits count as digits for COM and LPT.
bool is_windows_device_name(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(), ascii_upper);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) return true;
  if (upper.size() < 4 || (upper.substr(0, 3) != "COM" && upper.substr(0, 3) != "LPT")) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
  return number == "\xc2\xb9" || number == "\xc2\xb2" || number == "\xc2\xb3";  // ¹ ² ³
}

}  // namespace

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_control_char(std::string_view text) {
  const std::u32string decoded = text::decode_utf8(text);
  return std::any_of(decoded.begin(), decoded.end(), is_control_char);
}

std::optional<std::string> check_file_name(std::string_view name) {
  const std::string quoted_name = text::quoted(name);
  const std::size_t chars = text::count_chars(name);
  if (chars < 1 || chars > kMaxFileNameChars) {
    return fmt::format("file name {} is not 1 to 128 characters", quoted_name);
  }
  const std::u32string decoded = text::decode_utf8(name);
  for (char32_t c : decoded) {
    if (is_forbidden_in_file_name(c)) {
      return fmt::format("file name {} has {}, which a file name cannot have", quoted_name,
                         text::quoted_char(c));
    }
  }
  const auto is_dot_or_space = [](char32_t c) { return c == U'.' || c == U' '; };
  if (is_dot_or_space(decoded.front()) || is_dot_or_space(decoded.back())) {
    return fmt::format("file name {} starts or ends with a dot or space", quoted_name);
  }
  const std::size_t first_dot = name.find('.');
  if (first_dot == std::string_view::npos) {
    return fmt::format("file name {} has no extension (orders.csv, logo.png)", quoted_name);
  }
  if (is_windows_device_name(name.substr(0, first_dot))) {
    return fmt::format("file name {} is reserved on Windows (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9)",
                       quoted_name);
  }
  return std::nullopt;
}

std::string_view url_host_part(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return text;
  std::string_view authority = text.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("#/?"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (!authority.empty() && authority.front() == '[') {
    authority.remove_prefix(1);
    return authority.substr(0, authority.find(']'));
  }
  return authority.substr(0, authority.find(':'));
}

std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

bool all_plain_segments(std::span<const std::string_view> segments) {
  return std::all_of(segments.begin(), segments.end(), [](std::string_view segment) {
    return !segment.empty() && std::all_of(segment.begin(), segment.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
  });
}

}  // namespace tav::spec
