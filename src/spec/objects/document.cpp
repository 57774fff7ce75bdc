/*
 * Checks the top level of a document and assembles the typed `SpecDocument` from it. Stray keys
 * are refused first, then the version, kind, metadata and spec are handled in that order, each
 * failure ending the read. The later steps use the earlier ones: the kind and the metadata's name
 * are both handed to the body reader.
 */
#include "spec/objects/document.h"

#include <array>
#include <utility>

#include "base/text/quote.h"

namespace tav::spec {
namespace {

constexpr std::array<std::string_view, 4> kTopLevelKeys = {"apiVersion", "kind", "metadata", "spec"};
constexpr std::string_view kApiVersion = "v1";

bool is_top_level_key(std::string_view key) {
  for (std::string_view known : kTopLevelKeys) {
    if (known == key) return true;
  }
  return false;
}

const std::string* find_text(const json::Value& table, std::string_view key) {
  const auto found = table.find(key);
  // Absent and non-text values give the same null, so callers report both as missing. The pointer
  // refers into `table` and is valid only while that value lives unchanged.
  if (found == table.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

Result<SpecDocument> read_spec_document(const json::Value& document) {
  if (!document.is_object()) return Error("document must be a table");
  for (const auto& [key, value] : document.items()) {
    if (!is_top_level_key(key)) return make_error("unknown top-level key {}", text::quoted(key));
  }

  const std::string* api_version = find_text(document, "apiVersion");
  if (api_version == nullptr) return Error("missing apiVersion");
  if (*api_version != kApiVersion) {
    return make_error("unsupported apiVersion {}, expected {}", text::quoted(*api_version),
                      text::quoted(kApiVersion));
  }

  const std::string* kind_text = find_text(document, "kind");
  if (kind_text == nullptr) return Error("missing kind");
  TAV_TRY(SpecKind kind, spec_kind_from_name(*kind_text));

  const auto metadata_value = document.find("metadata");
  if (metadata_value == document.end()) return Error("missing [metadata]");
  auto metadata = read_with_path<Metadata>(*metadata_value);
  // The record reader's message alone: metadata is small enough that no place is named in it.
  if (!metadata) return make_error("metadata: {}", metadata.error().message);

  // Static because `spec` below is a reference and needs an object to bind to when the key is
  // absent. Both branches are const lvalues, so a present table is not copied either.
  static const json::Value kEmptySpec = json::Value::object();
  const auto spec_value = document.find("spec");
  const json::Value& spec = spec_value == document.end() ? kEmptySpec : *spec_value;
  auto body = read_spec_body(kind, metadata.value().name, spec);
  if (!body) return make_error("spec: {}", body.error().text());

  // The metadata is moved only here, after the body reader has used its name.
  return SpecDocument{.kind = kind, .metadata = std::move(metadata).value(), .body = std::move(body).value()};
}

}  // namespace tav::spec
