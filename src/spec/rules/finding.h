// One problem of one specification document, and the lines in which a local run prints them.
//
// Codes are stable and dotted: the kind's word and the field in snake case for a kind's own rules
// ("test.timeout", "monitor.params"), "spec." for codes several kinds share ("spec.invalid_name",
// "spec.syntax"). Messages are lower-case sentences for the author; where they show a text in quoted
// form it is `text::quoted` (a single character: `text::quoted_char`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tav::spec {

struct Finding {
  std::string code;
  std::string message;
  std::optional<std::string> file;    // the document path exactly as the loader was given it
  std::optional<std::string> field;   // the dotted place in the document; none for the whole document
  std::optional<std::uint32_t> line;  // 1-based; only on syntax findings the TOML reader placed
  friend bool operator==(const Finding&, const Finding&) = default;
};

// "line <n>: " when there is a line, the message, and " (<field>)" when there is a field. The code
// and the file are not part of the text.
std::string format_finding(const Finding& finding);

// One line per finding, in the order given.
std::vector<std::string> format_findings(std::span<const Finding> findings);

}  // namespace tav::spec
