// The validator of specification documents: the frame in which the rules of every kind run.
//
// `spec_validate` (spec/validate/validate.h) takes a document that has been read (the reader proved
// its shape) and decides whether its values make sense. It never stops at the first problem: four common
// checks run on every document (name, owner, directory, labels), then the rules of the document's kind, and
// every broken rule appends one `Finding`. The result is the list in the order the rules made it; the loader
// sorts it by message. Nothing here fails and nothing keeps state between calls.
//
// Writing the rules of a kind:
//
//   // suite_rules.h
//   void check_suite(Validation& check, const Suite& suite);
//
//   // suite_rules.cpp: one step after another, each broken rule one finding
//   void check_suite(Validation& check, const Suite& suite) {
//     if (suite.tests.empty() && !suite.test_selector) {
//       check.report("suite.tests", "spec.tests", "a suite names tests or a testSelector");
//     }
//     if (const auto retries = …) check.report("suite.retries", "spec.retries",
//                                              fmt::format("retries is at most {}", kMaxRetries));
//     for (const auto& [name, value] : suite.params) { … field_key("spec.params", name) … }
//     check_env_and_params(check, "suite", suite.environment, suite.params);  // shared checks
//   }
//
//   // spec/validate/validate.cpp: its line in the kind table, in kind order
//   &kind_rules<Suite, &check_suite>,
//
// A rule names the finding's code, its field (the dotted place in the document, built with
// `field_key` / `field_index` / `field_quoted_key`, or none through `report_document`) and its
// message; the context adds the document's path. Durations go through `Validation::duration`, which
// makes the shared "spec.invalid_duration" finding; a limit is then compared with
// `exceeds_seconds`. Rules of a kind read the typed body, and `check.metadata()` when they need the
// document's name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/duration.h"
#include "spec/objects/document.h"
#include "spec/rules/finding.h"

namespace tav::spec {

// The context of one document's validation: its path and metadata, and the findings so far.
class Validation {
 public:
  Validation(std::string_view path, const SpecDocument& document) : path_(path), document_(document) {}

  Validation(const Validation&) = delete;
  Validation& operator=(const Validation&) = delete;

  // The document path exactly as the loader was given it (possibly empty).
  const std::string& path() const { return path_; }
  const SpecDocument& document() const { return document_; }
  const Metadata& metadata() const { return document_.metadata; }

  // Appends a finding about `field`, such as "spec.timeout" or field_key("spec.params", name).
  void report(std::string_view code, std::string field, std::string message);

  // Appends a finding about the document as a whole (no field).
  void report_document(std::string_view code, std::string message);

  // The duration `text` stands for. When the parser refuses it, appends the shared finding (code
  // "spec.invalid_duration", message "invalid duration <text>" with the text quoted, at `field`) and
  // gives nothing, so that limits are not compared.
  std::optional<core::Duration> duration(std::string_view text, std::string_view field);

  const std::vector<Finding>& findings() const { return findings_; }
  std::vector<Finding> take_findings() && { return std::move(findings_); }

 private:
  std::string path_;
  const SpecDocument& document_;
  std::vector<Finding> findings_;
};

// Whether a duration exceeds `limit_seconds`: more whole seconds, or as many with a fraction.
bool exceeds_seconds(const core::Duration& duration, std::uint64_t limit_seconds);

// Field paths: "<base>.<key>" (keys plain), "<base>.<index>" (list positions from 0) and
// "<base>.<key>" with the key in quoted form (for keys that hold dots themselves).
std::string field_key(std::string_view base, std::string_view key);
std::string field_index(std::string_view base, std::size_t index);
std::string field_quoted_key(std::string_view base, std::string_view key);

// Checks of alloy route outputs: a key other than "plugin" and "options" in the output table; a
// component type of two or more non-empty segments of a-z, 0-9 and "_" ("prometheus.remote_write").
bool output_has_other_keys(const json::Value& output);
bool is_component_type(std::string_view text);

}  // namespace tav::spec
