#include "base/async/child_environment.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/text/utf8.h"

namespace tav::async {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  return std::equal(text.begin(), text.end(), upper.begin(), upper.end(),
                    [](char a, char b) { return ascii_upper(a) == b; });
}

// The name of a "NAME=value" entry. Windows keeps per-drive folders in names that start with '='
// ("=C:=C:\work"): the separator is the first '=' after the first character.
std::string_view entry_name(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

// `entry` in UTF-16; none when it is no valid UTF-8 or holds a NUL.
std::optional<std::u16string> utf16_entry(std::string_view entry) {
  std::u16string wide;
  wide.reserve(entry.size());
  for (std::size_t at = 0; at < entry.size();) {
    const text::DecodedChar decoded = text::decode_char(entry, at);
    if (!decoded.valid || decoded.value == 0) return std::nullopt;
    if (decoded.value >= 0x10000) {
      const char32_t above = decoded.value - 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (above >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (above & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(decoded.value));
    }
    at += decoded.length;
  }
  return wide;
}

char16_t upper_unit(char16_t unit) {
  return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
}

bool name_before(std::u16string_view left, std::u16string_view right) {
  return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                      [](char16_t a, char16_t b) { return upper_unit(a) < upper_unit(b); });
}

}  // namespace

bool is_withheld_from_children(std::string_view name) {
  constexpr std::string_view kSecretPrefix = "TAVOLIN_SECRET_";
  if (equals_upper(name, "TAVOLIN_AGENT_TOKEN") || equals_upper(name, "TAVOLIN_DESKTOP_PASSWORD"))
    return true;
  return name.size() >= kSecretPrefix.size() &&
         equals_upper(name.substr(0, kSecretPrefix.size()), kSecretPrefix);
}

std::vector<std::string> inheritable_environment(std::vector<std::string> entries) {
  std::erase_if(entries,
                [](const std::string& entry) { return is_withheld_from_children(entry_name(entry)); });
  return entries;
}

std::optional<std::u16string> environment_block(std::vector<std::string> entries) {
  std::vector<std::u16string> wide;
  for (const std::string& entry : inheritable_environment(std::move(entries))) {
    auto converted = utf16_entry(entry);
    if (!converted) return std::nullopt;
    wide.push_back(std::move(*converted));
  }
  std::stable_sort(wide.begin(), wide.end(), [](const std::u16string& left, const std::u16string& right) {
    const std::u16string_view left_view = left;
    const std::u16string_view right_view = right;
    return name_before(left_view.substr(0, left_view.find(u'=', 1)),
                       right_view.substr(0, right_view.find(u'=', 1)));
  });
  std::u16string block;
  for (const std::u16string& entry : wide) {
    block += entry;
    block.push_back(u'\0');
  }
  if (block.empty()) block.push_back(u'\0');
  block.push_back(u'\0');
  return block;
}

}  // namespace tav::async
