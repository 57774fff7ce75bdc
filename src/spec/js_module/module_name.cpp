/*
 * Checks a name byte by byte against fixed ASCII ranges, so the locale plays no part.
 */
#include "spec/js_module/module_name.h"

#include <algorithm>

namespace tav::spec::js_module {
namespace {

constexpr std::size_t kMaxNameBytes = 253;

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_test_module_name(std::string_view name) {
  // The empty check comes first because front() and back() are undefined on an empty view.
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_lower_alnum(c) || c == '.' || c == '-'; });
}

}  // namespace tav::spec::js_module
