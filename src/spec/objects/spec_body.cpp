/*
 * Turns a document's `spec` value into the typed body of its kind through two tables of function
 * pointers, one indexed by kind and one by the position of a Settings name. `read_spec_body` picks
 * the row; the reader there parses the value and wraps the result in its variant alternative.
 * Settings goes through `read_settings` first, because its type depends on the document's name.
 */
#include "spec/objects/spec_body.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>

#include "base/text/quote.h"

namespace tav::spec {
namespace {

using BodyReader = Result<SpecBody> (*)(const json::Value& spec);
using SettingsReader = Result<SettingsBody> (*)(const json::Value& spec);

// `Body` is the variant to fill, so one template serves both tables: `SpecBody` for kinds,
// `SettingsBody` for settings.
template <typename T, typename Body>
Result<Body> read_whole(const json::Value& spec) {
  auto body = read_with_path<T>(spec);
  // The reader's error keeps path and message apart; it is flattened to one text here.
  if (!body) return Error(body.error().text());
  return Body{std::in_place_type<T>, std::move(body).value()};
}

// `Read` is a template argument, so each instance is a plain function that fits a `BodyReader`
// row.
template <typename T, Result<T> (*Read)(const json::Value&)>
Result<SpecBody> read_by_key(const json::Value& spec) {
  TAV_TRY(T body, Read(spec));
  return SpecBody{std::in_place_type<T>, std::move(body)};
}

// The reader of each Settings object, in the order of `kSettingsNames`.
constexpr SettingsReader kSettingsReaders[] = {
    &read_whole<TelegrafSettings, SettingsBody>,  &read_whole<ElasticSettings, SettingsBody>,
    &read_whole<VectorSettings, SettingsBody>,    &read_whole<LogstashSettings, SettingsBody>,
    &read_whole<AlloySettings, SettingsBody>,     &read_whole<TestSettings, SettingsBody>,
    &read_whole<UsageSettings, SettingsBody>,     &read_whole<RetentionSettings, SettingsBody>,
    &read_whole<AssistantSettings, SettingsBody>, &read_whole<AlertingSettings, SettingsBody>,
};
// Checks the count only: two swapped rows still compile, and a name would then be read as the
// wrong settings type.
static_assert(std::size(kSettingsReaders) == kSettingsNames.size(), "every Settings name has a reader");

// The reader of each kind's body, in the order of `SpecKind`.
constexpr BodyReader kKindReaders[] = {
    &read_by_key<LayerBody, &read_layer_body>,
    &read_by_key<RouteBody, &read_route_body>,
    &read_whole<Secret, SpecBody>,
    &read_whole<Test, SpecBody>,
    &read_whole<TestModule, SpecBody>,
    &read_whole<Monitor, SpecBody>,
    &read_whole<Suite, SpecBody>,
    &read_whole<Usage, SpecBody>,
    &read_whole<Workload, SpecBody>,
    &read_whole<RolloutPolicy, SpecBody>,
    &read_whole<ApprovalPolicy, SpecBody>,
    nullptr,  // Settings: `read_settings`, which needs the document's name
    &read_whole<Placement, SpecBody>,
    &read_by_key<TemplateBody, &read_template_body>,
    &read_whole<Targets, SpecBody>,
    &read_whole<Pipeline, SpecBody>,
    &read_whole<Attachment, SpecBody>,
    &read_whole<Environment, SpecBody>,
};
// The null Settings row counts too; it keeps the later rows at their kind's index.
static_assert(std::size(kKindReaders) == core::kSpecKindCount, "every kind has a body reader");

Result<SpecBody> read_settings(std::string_view name, const json::Value& spec) {
  for (std::size_t index = 0; index < kSettingsNames.size(); ++index) {
    if (kSettingsNames[index] != name) continue;
    // The same index serves both arrays: "vector" is at 2, and row 2 reads `VectorSettings`.
    TAV_TRY(SettingsBody settings, kSettingsReaders[index](spec));
    return SpecBody{std::in_place_type<SettingsBody>, std::move(settings)};
  }
  // Names match exactly, so "Vector" ends here.
  return make_error("unknown Settings object {}; expected one of {}", text::quoted(name),
                    fmt::join(kSettingsNames, ", "));
}

}  // namespace

Result<SpecBody> read_spec_body(SpecKind kind, std::string_view name, const json::Value& spec) {
  // Must precede the table call, since the Settings row is a null pointer.
  if (kind == SpecKind::Settings) return read_settings(name, spec);
  return kKindReaders[static_cast<std::size_t>(kind)](spec);
}

}  // namespace tav::spec
