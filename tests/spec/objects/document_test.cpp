/*
 * Exercises reading a whole spec document from a JSON value and writing the typed result back.
 * Text is parsed first, then the document reader checks the top level, the metadata and the spec
 * body; the first problem ends the read, and a problem in a nested part carries a `metadata:` or
 * `spec:` prefix. One helper returns the document or its error, and a second goes on from there to
 * compact JSON text. Expected output has its keys in sorted order, whatever order the input used.
 */
#include "spec/objects/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/json/value.h"
#include "spec/objects/document_value.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;

// A syntax error returns before the document reader runs. The case texts all parse, so the
// messages they expect come from the document reader.
Result<SpecDocument> read_document(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return value.error();
  return read_spec_document(value.value());
}

// The document value written back from `text`, or the reader's message.
std::string written(std::string_view text) {
  // A failed read yields its message in place of JSON, so a mismatch in the caller's comparison
  // shows the reason.
  auto document = read_document(text);
  if (!document) return document.error().text();
  return json::write_compact(document_to_value(document.value()));
}

// A fragment without its enclosing braces; the users add those and the kind. It must stay valid by
// itself, so that an error in a document built from it comes from the kind or the spec.
constexpr std::string_view kTopLevel = R"("apiVersion": "v1", "metadata": {"name": "n", "owner": "o"})";

// Doubled braces in the format string are literal ones: kind Test with spec `{}` ends in `"kind":
// "Test", "spec": {}}`. The spec goes in as raw JSON, whereas the kind is put between quotes
// without escaping.
std::string with_top_level(std::string_view kind, std::string_view spec) {
  return fmt::format(R"({{{}, "kind": "{}", "spec": {}}})", kTopLevel, kind, spec);
}

// The cases follow the order of the checks: unknown keys, apiVersion, kind, metadata, spec.
// `{"kind": "Test"}` lacks metadata as well, yet only the apiVersion is reported. A member of the
// wrong type can count as missing, as apiVersion 1 does. Changing the order of the checks changes
// the message for a document with several problems.
TEST(SpecDocument, TopLevelStopsAtTheFirstProblem) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"[]", "document must be a table"},
      // Upper-case letters sort first: the stranger is reported before the missing apiVersion.
      {R"({"Kind": "Test", "kind": "Test", "metadata": {}, "spec": {}, "zz": 1})",
       R"(unknown top-level key "Kind")"},
      {R"({"kind": "Test"})", "missing apiVersion"},
      {R"({"apiVersion": 1, "kind": "Test"})", "missing apiVersion"},
      {R"({"apiVersion": "v2", "kind": "Test"})", R"(unsupported apiVersion "v2", expected "v1")"},
      {R"({"apiVersion": "v1"})", "missing kind"},
      {R"({"apiVersion": "v1", "kind": "test"})", R"(unknown SpecKind "test")"},
      {R"({"apiVersion": "v1", "kind": "Test"})", "missing [metadata]"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": {"name": "n"}})",
       "metadata: missing field `owner`"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": {"name": "n", "owner": "o", "x": 1}})",
       "metadata: unknown field `x`, expected one of `name`, `owner`, `description`, `labels`"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": {"name": "n", "owner": "o", "labels": {"a": 1}}})",
       "metadata: invalid type: integer `1`, expected a string"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": ["n"]})",
       "metadata: invalid length 1, expected struct Metadata with 4 elements"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": ["n", "o", null, {}, 5]})",
       "metadata: invalid length 5, expected fewer elements in array"},
      {R"({"apiVersion": "v1", "kind": "Test", "metadata": "n"})",
       R"(metadata: invalid type: string "n", expected struct Metadata)"},
      {with_top_level("Test", "{}"), "spec: missing field `timeout`"},
      {with_top_level("Layer", "{}"), "spec: missing or non-integer precedence"},
      {fmt::format(R"({{{}, "kind": "Route"}})", kTopLevel), "spec: missing agentKind"},
  };
  // The last case has no spec at all and still gets a message about a member of it, agentKind,
  // rather than one about the absent table.
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_THAT(read_document(entry.text), FailsWith(entry.message));
  }
}

// Array values are taken by position: name, owner, description, labels. Two are enough here and
// the rest stay at their defaults, which the comparison with a Metadata that sets only name and
// owner proves. An Environment also reads without a spec.
TEST(SpecDocument, MetadataArrayForm) {
  auto document = read_document(R"({"apiVersion": "v1", "kind": "Environment", "metadata": ["prod", "qa"]})");
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document.value().metadata, (Metadata{.name = "prod", .owner = "qa"}));
  EXPECT_EQ(document.value().kind, SpecKind::Environment);
}

// Some empty parts vanish on writing: empty labels, an empty useDefaults and a usableBy without
// teams. Others stay, such as `"selector":{}`, `"output":{}` and the instance `"b":{}`, so
// dropping every empty table in the writer would break these cases.
TEST(DocumentValue, WritesTheFourKeysFromTheTypedDocument) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"({"apiVersion": "v1", "kind": "Environment", "metadata": {"name": "n", "owner": "o", "labels": {},
           "description": "d"}, "spec": {"values": {"a": 1}}})",
       R"({"apiVersion":"v1","kind":"Environment","metadata":{"description":"d","name":"n","owner":"o"},)"
       R"("spec":{"values":{"a":1}}})"},
      {with_top_level("Layer",
                      R"({"precedence": 1, "agentKind": "telegraf", "selector": {}, "useDefaults": {}})"),
       R"({"apiVersion":"v1","kind":"Layer","metadata":{"name":"n","owner":"o"},)"
       R"("spec":{"agentKind":"telegraf","precedence":1,"selector":{}}})"},
      {with_top_level("Layer", R"({"precedence": -2, "agentKind": "elastic-agent", "selector": {},
           "agentVersions": ">=9", "upgradeTo": "9.5.6", "routes": ["r"], "tags": {"t": "v"},
           "tagsFromLabels": {"s": "k"}, "useDefaults": {"alertLabels": {"a": "b"}},
           "uses": {"u": {"template": "t"}}, "instances": {"inputs.cpu": {"ensure": "absent"}}})"),
       R"({"apiVersion":"v1","kind":"Layer","metadata":{"name":"n","owner":"o"},"spec":{"agentKind":"elastic-agent",)"
       R"("agentVersions":">=9","instances":{"inputs.cpu":{"ensure":"absent"}},"precedence":-2,"routes":["r"],)"
       R"("selector":{},"tags":{"t":"v"},"tagsFromLabels":{"s":"k"},"upgradeTo":"9.5.6",)"
       R"("useDefaults":{"alertLabels":{"a":"b"}},"uses":{"u":{"template":"t"}}}})"},
      {with_top_level("Route", R"({"agentKind": "vector", "usableBy": {"teams": []}, "output": {}})"),
       R"({"apiVersion":"v1","kind":"Route","metadata":{"name":"n","owner":"o"},)"
       R"("spec":{"agentKind":"vector","output":{}}})"},
      {with_top_level("Template", R"({"agentKind": "alloy", "usableBy": {"teams": ["web"]}, "useTag": "site",
           "instances": {"a": {"forEach": {"param": "p"}}, "b": {}}})"),
       R"({"apiVersion":"v1","kind":"Template","metadata":{"name":"n","owner":"o"},"spec":{"agentKind":"alloy",)"
       R"("instances":{"a":{"forEach":{"param":"p"}},"b":{}},"usableBy":{"teams":["web"]},"useTag":"site"}})"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.text);
    EXPECT_EQ(written(entry.text), entry.value);
  }
}

}  // namespace
}  // namespace tav::spec
