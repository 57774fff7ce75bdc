/*
 * Collects parameter names by searching for the prefix, and separately quotes texts for PromQL.
 */
#include "spec/rules/param_references.h"

namespace tav::spec {
namespace {

constexpr std::string_view kPrefix = "$param.";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> param_references(std::string_view text) {
  std::vector<std::string> names;
  // The search resumes right after the prefix, so "$param.$param.x" gives "" and then "x".
  for (std::size_t found = text.find(kPrefix); found != std::string_view::npos;
       found = text.find(kPrefix, found + kPrefix.size())) {
    const std::size_t start = found + kPrefix.size();
    std::size_t end = start;
    while (end < text.size() && is_name_char(text[end])) ++end;
    names.emplace_back(text.substr(start, end - start));
  }
  return names;
}

std::string promql_string(std::string_view text) {
  std::string literal = "\"";
  // Each source character is handled once, so added backslashes are not escaped again: a"b becomes
  // "a\"b".
  for (char c : text) {
    if (c == '\\') {
      literal += "\\\\";
    } else if (c == '"') {
      literal += "\\\"";
    } else {
      literal += c;
    }
  }
  literal += '"';
  return literal;
}

}  // namespace tav::spec
