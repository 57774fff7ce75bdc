/*
 * Parses version texts into `SemVer`, strictly or leniently. The strict parser cuts the build part
 * off the end, then the pre-release, and finally splits what remains into three numbers. The
 * lenient one trims the text, tries the strict parser, and if that fails fills in missing numbers
 * and tries once more. Both answer bad input with an empty optional.
 */
#include "spec/objects/version.h"

#include <algorithm>
#include <charconv>

#include "base/text/unicode.h"

namespace tav::spec {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so callers rule that out themselves.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// A numeric identifier: "0" or digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone may still overflow: 18446744073709551616 is one past the 64-bit maximum and gives
  // no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros when `strict_numbers`.
bool are_identifiers(std::string_view text, bool strict_numbers) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
      return false;
    // With strict numbers "rc.01" fails, while "rc.0" and "rc.01a" pass, the last because it is
    // not purely digits.
    if (strict_numbers && all_digits(identifier) && identifier.size() > 1 && identifier.front() == '0') {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    // After a trailing dot `start` equals the text's length, which `substr` allows; the identifier
    // is then empty and the next round rejects it.
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build goes first because it may contain hyphens: in "1.0.0+a-b" the hyphen must not start
  // a pre-release.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = text.substr(plus + 1);
    if (!are_identifiers(build, /*strict_numbers=*/false)) return std::nullopt;
    version.build = std::string(build);
    text = text.substr(0, plus);
  }
  // The first hyphen splits, so later ones stay in the pre-release: "1.0.0-a-b" gives "a-b".
  const std::size_t minus = text.find('-');
  if (minus != std::string_view::npos) {
    const std::string_view pre_release = text.substr(minus + 1);
    if (!are_identifiers(pre_release, /*strict_numbers=*/true)) return std::nullopt;
    version.pre_release = std::string(pre_release);
    text = text.substr(0, minus);
  }
  const std::size_t first_dot = text.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const std::size_t second_dot = text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first_dot));
  const auto minor = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto patch = parse_number(text.substr(second_dot + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::optional<SemVer> parse_lenient_version(std::string_view text) {
  text = text::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (auto version = parse_semver(text)) return version;
  const std::size_t cut = text.find_first_of("+-");
  const std::string_view core = text.substr(0, cut);
  const std::string_view suffix = cut == std::string_view::npos ? std::string_view() : text.substr(cut);
  // Counts dots before the suffix only, so those in "1.2-rc.1" do not count as version parts.
  const auto dots = std::count(core.begin(), core.end(), '.');
  if (dots > 1) return std::nullopt;
  // The zeros go between core and suffix: "v1.2-rc1" becomes "1.2.0-rc1" and "1" becomes "1.0.0".
  // Empty input becomes ".0.0", which the strict parser refuses.
  const std::string completed = std::string(core) + (dots == 0 ? ".0.0" : ".0") + std::string(suffix);
  return parse_semver(completed);
}

}  // namespace tav::spec
