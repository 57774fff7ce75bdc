// A whole specification document: the four top-level keys `apiVersion` ("v1"), `kind`, `metadata`
// and `spec`, read from the document's JSON value into a typed `SpecDocument`.
//
// Reading stops at the first problem, in this order, with one message: "document must be a table";
// "unknown top-level key \"<key>\"" (the first stranger in ascending key order, before anything
// else is looked at); "missing apiVersion" (absent or not a text); "unsupported apiVersion
// \"<text>\", expected \"v1\""; "missing kind"; "unknown SpecKind \"<text>\""; "missing
// [metadata]"; "metadata: <record reader's message>"; "spec: <body reader's message>". A document
// without `spec` is read as if it held an empty table there; whether that is enough is the kind's
// reader's decision.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "base/error.h"
#include "base/json/value.h"
#include "spec/objects/object.h"
#include "spec/objects/spec_body.h"

namespace tav::spec {

// The metadata every document has. Read as a record (object form, or an array of two to four values
// in this order); stray keys are refused with the record reader's own message.
struct Metadata {
  std::string name;
  std::string owner;
  std::optional<std::string> description;
  std::map<std::string, std::string> labels;
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct SpecDocument {
  SpecKind kind = SpecKind::Test;
  Metadata metadata;
  SpecBody body;
  friend bool operator==(const SpecDocument&, const SpecDocument&) = default;
};

Result<SpecDocument> read_spec_document(const json::Value& document);

}  // namespace tav::spec

template <>
struct tav::json::Record<tav::spec::Metadata> {
  using T = spec::Metadata;
  static constexpr std::string_view name = "Metadata";
  static constexpr RecordOptions options = spec::kSpecObject;
  static constexpr auto members = std::tuple{
      required("name", &T::name),
      required("owner", &T::owner),
      optional("description", &T::description),
      defaulted("labels", &T::labels).omit_if_empty(),
  };
};
