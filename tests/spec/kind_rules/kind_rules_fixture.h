// Runs one kind's rules on a typed body, outside the kind table, and prints each finding the way
// the document case files do: "<code>: <message> (<field>)", in the order the rules made them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "spec/objects/document.h"
#include "spec/rules/finding.h"
#include "spec/rules/validator.h"

namespace tav::spec {

template <typename Body>
std::vector<std::string> kind_findings(void (*check)(Validation&, const Body&), Body body,
                                       std::string name = "nightly") {
  const SpecDocument document{.kind = spec_body_kind(SpecBody(body)),
                              .metadata = {.name = std::move(name), .owner = "qa-web"},
                              .body = body};
  Validation validation("case.toml", document);
  check(validation, body);
  std::vector<std::string> lines;
  for (const Finding& finding : validation.findings())
    lines.push_back(finding.code + ": " + format_finding(finding));
  return lines;
}

}  // namespace tav::spec
