#include "base/async/child_environment.h"

#include <algorithm>
#include <cstdlib>

namespace tav::async {
namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view text, std::string_view upper) {
  return std::equal(text.begin(), text.end(), upper.begin(), upper.end(),
                    [](char a, char b) { return ascii_upper(a) == b; });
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
  std::erase_if(entries, [](const std::string& entry) {
    // Windows keeps per-drive folders in names that start with '=' ("=C:=C:\work").
    const std::size_t equals = entry.find('=', 1);
    return is_withheld_from_children(std::string_view(entry).substr(0, equals));
  });
  return entries;
}

}  // namespace tav::async
