/*
 * Takes a specification's path and text through checks, parsing and validation to a typed document
 * with its canonical text. Each step needs the value of the one before, so a failure returns at
 * once; only validation can report several findings together.
 */
#include "spec/file/loader.h"

#include <fmt/core.h>

#include <algorithm>
#include <utility>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "spec/canonical/canonical_text.h"
#include "spec/objects/document_value.h"
#include "spec/parse/spec_text.h"
#include "spec/rules/text_checks.h"
#include "spec/validate/validate.h"

namespace tav::spec {
namespace {

constexpr std::string_view kSpecExtension = ".toml";

std::vector<Finding> one_finding(std::string_view path, std::string code, std::string message,
                                 std::optional<std::uint32_t> line = std::nullopt) {
  return {Finding{.code = std::move(code),
                  .message = std::move(message),
                  .file = std::string(path),
                  .field = std::nullopt,
                  .line = line}};
}

bool is_refused_path_char(char32_t c) { return c == U'\\' || is_control_char(c); }

}  // namespace

bool spec_path_is_valid(std::string_view path) {
  // The bare name ".toml" passes this test and is refused below, as its only segment begins with a
  // dot.
  if (path.size() < kSpecExtension.size() || !path.ends_with(kSpecExtension)) return false;
  if (path.size() > kMaxSpecPathBytes || path.front() == '/') return false;
  for (std::string_view segment : split_text(path, '/')) {
    if (segment.empty() || segment.front() == '.') return false;
  }
  // Decoded first because a C1 control takes two bytes in UTF-8 and can only be recognised as a
  // whole character.
  const std::u32string decoded = text::decode_utf8(path);
  return std::none_of(decoded.begin(), decoded.end(), is_refused_path_char);
}

Result<LoadedSpec, std::vector<Finding>> load_spec_file(std::string_view path, std::string_view text) {
  if (!spec_path_is_valid(path)) {
    return one_finding(path, "spec.invalid_path", fmt::format("invalid spec path {}", text::quoted(path)));
  }
  auto value = parse_spec_text(text);
  if (!value) return one_finding(path, "spec.syntax", value.error().message, value.error().line);
  auto document = read_spec_document(value.value());
  if (!document) return one_finding(path, "spec.schema", document.error().text());

  std::vector<Finding> findings = spec_validate(path, document.value());
  if (!findings.empty()) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& left, const Finding& right) { return left.message < right.message; });
    return findings;
  }

  // The source text is passed along because the typed document holds no comments. This must run
  // before the document is moved into the result.
  std::string canonical = canonical_text(document_to_value(document.value()), document.value().kind, text);
  // The limit applies to the rewritten text, whose length can differ from the source's; exactly
  // 1048576 bytes still passes.
  if (canonical.size() > kMaxCanonicalBytes) {
    return one_finding(path, "spec.syntax",
                       fmt::format("file is {} bytes in canonical form, the limit is {}", canonical.size(),
                                   kMaxCanonicalBytes));
  }
  return LoadedSpec{
      .document = std::move(document).value(), .path = std::string(path), .canonical = std::move(canonical)};
}

}  // namespace tav::spec
