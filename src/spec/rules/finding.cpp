/*
 * Renders findings as text lines, adding the line prefix and the field suffix only where those are
 * set.
 */
#include "spec/rules/finding.h"

#include <fmt/core.h>

namespace tav::spec {

std::string format_finding(const Finding& finding) {
  std::string text;
  if (finding.line) text = fmt::format("line {}: ", *finding.line);
  text += finding.message;
  if (finding.field) text += fmt::format(" ({})", *finding.field);
  return text;
}

std::vector<std::string> format_findings(std::span<const Finding> findings) {
  std::vector<std::string> lines;
  lines.reserve(findings.size());
  for (const Finding& finding : findings) lines.push_back(format_finding(finding));
  return lines;
}

}  // namespace tav::spec
