/*
 * Tests names by ASCII character class and a short list of reserved words; a tag name has to pass
 * both.
 */
#include "spec/rules/label_names.h"

#include <algorithm>

namespace tav::spec {
namespace {

bool is_letter_or_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

bool is_metric_label_name(std::string_view name) {
  if (name.empty() || !is_letter_or_underscore(name.front())) return false;
  if (name.size() > 1 && name.starts_with("__")) return false;
  // Digits may be allowed here because the first character has already been checked: "a1" passes,
  // "1a" does not.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_letter_or_underscore(c) || (c >= '0' && c <= '9'); });
}

bool is_reserved_tag(std::string_view name) {
  return name == "template_version" || name == "template" || name == "host";
}

bool is_tag_name(std::string_view name) { return is_metric_label_name(name) && !is_reserved_tag(name); }

}  // namespace tav::spec
