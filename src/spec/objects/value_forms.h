// Value forms that accept several JSON shapes, each with one message when no shape fits:
//   ParamRef     a plain string, or { param = "<name>", format = "…{}…" } (format optional)
//   FileContent  { text = "…" } or { base64 = "…" } (the base64 text is not decoded here)
//   TestSecret   { secretRef = "<Secret>" } or { required = true }
//   EvidenceMode "off", "failure", "trace" or "always"
// and the label selector, whose form (core/selector.h) reads any JSON value through
// `core::parse_selector`.
//
// Each form is read from a whole JSON value (a text reader parses the complete value first, so
// malformed JSON fails with the reader's own error) and written back in the shape it was read in,
// so reading a written value gives the same value. Inside records the forms are read and written
// by the record kit through their `Form` declarations below; a failure carries the key's path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "base/json/record.h"
#include "core/selector.h"

namespace tav::spec {

// A parameter named in place of a literal text: the parameter's value stands at the "{}" of
// `format` when a format is given (the format is not examined here).
struct ParamReference {
  std::string param;
  std::optional<std::string> format;
  friend bool operator==(const ParamReference&, const ParamReference&) = default;
};

// A text that may name a test parameter instead.
struct ParamRef {
  std::variant<std::string, ParamReference> value;

  static ParamRef literal(std::string text) { return ParamRef{std::move(text)}; }
  static ParamRef parameter(std::string name, std::optional<std::string> format = std::nullopt) {
    return ParamRef{ParamReference{std::move(name), std::move(format)}};
  }
  bool is_literal() const { return std::holds_alternative<std::string>(value); }
  // Only when `is_literal()`.
  const std::string& text() const { return std::get<std::string>(value); }
  // Only when not `is_literal()`.
  const ParamReference& reference() const { return std::get<ParamReference>(value); }

  friend bool operator==(const ParamRef&, const ParamRef&) = default;
};

enum class FileEncoding { Text, Base64 };

// One entry of a test's file map: the content as text, or as base64 text kept exactly as written
// (decoded only when the file's bytes are needed).
struct FileContent {
  FileEncoding encoding = FileEncoding::Text;
  std::string content;
  friend bool operator==(const FileContent&, const FileContent&) = default;
};

// One entry of a test's secrets: a `Secret` object by name, or a secret that the environment the
// test runs in must supply.
struct TestSecret {
  std::optional<std::string> secret_ref;  // none: required

  static TestSecret reference(std::string name) { return TestSecret{std::move(name)}; }
  static TestSecret required() { return TestSecret{}; }

  friend bool operator==(const TestSecret&, const TestSecret&) = default;
};

// How much evidence a run keeps; a test without the key keeps evidence of failures.
enum class EvidenceMode { Off, Failure, Trace, Always };

// Readers of one whole JSON value; each fails with its form's one message.
Result<ParamRef> deserialize_param_ref(const json::Value& value);
Result<FileContent> deserialize_file_content(const json::Value& value);
Result<TestSecret> deserialize_test_secret(const json::Value& value);
Result<EvidenceMode> deserialize_evidence_mode(const json::Value& value);

// The mode named exactly `text` (case-sensitive, nothing trimmed). Fails with
// "evidence \"<text>\" is not \"off\", \"failure\", \"trace\" or \"always\"", the text quoted.
Result<EvidenceMode> evidence_mode_from_name(std::string_view text);
std::string_view evidence_mode_name(EvidenceMode mode);

// Writers: the shape the value was read in. They never fail.
json::Value serialize_param_ref(const ParamRef& ref);
json::Value write_file_content(const FileContent& file);
json::Value write_test_secret(const TestSecret& secret);
json::Value write_evidence_mode(EvidenceMode mode);

}  // namespace tav::spec

namespace tav::json {

template <>
struct Form<spec::ParamRef> {
  static bool read(Input& in, spec::ParamRef& out);
  static void write(Output& out, const spec::ParamRef& value);
};

template <>
struct Form<spec::FileContent> {
  static bool read(Input& in, spec::FileContent& out);
  static void write(Output& out, const spec::FileContent& value);
};

template <>
struct Form<spec::TestSecret> {
  static bool read(Input& in, spec::TestSecret& out);
  static void write(Output& out, const spec::TestSecret& value);
};

template <>
struct Form<spec::EvidenceMode> {
  static bool read(Input& in, spec::EvidenceMode& out);
  static void write(Output& out, const spec::EvidenceMode& value);
};

}  // namespace tav::json
