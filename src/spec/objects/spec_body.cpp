#include "spec/objects/spec_body.h"

#include <cassert>

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/text/quote.h"

namespace tav::spec {
namespace {

using BodyReader = Result<SpecBody> (*)(const json::Value& spec);

template <typename T>
Result<SpecBody> read_whole(const json::Value& spec) {
  auto body = read_with_path<T>(spec);
  if (!body) return Error(body.error().text());
  return SpecBody{std::move(body).value()};
}

// Reads `table[key]`, when present, as T into `out`; a failure is "<prefix><text><suffix>".
template <typename T>
Result<void> read_key(const json::Value& table, std::string_view key, T& out, std::string_view prefix,
                      std::string_view suffix = {}) {
  const auto found = table.find(key);
  if (found == table.end()) return ok();
  auto value = read_with_path<T>(*found);
  if (!value) return make_error("{}{}{}", prefix, value.error().text(), suffix);
  out = std::move(value).value();
  return ok();
}

Result<void> expect_table(const json::Value& value) {
  if (!value.is_object()) return Error("expected a table");
  return ok();
}

// The `teams` list of the `usableBy` table of a Route or a Template; empty when either is absent.
Result<std::vector<std::string>> read_usable_by_teams(const json::Value& spec) {
  std::vector<std::string> teams;
  const auto usable_by = spec.find("usableBy");
  if (usable_by == spec.end()) return teams;
  TAV_TRY(expect_table(*usable_by));
  TAV_TRY(read_key(*usable_by, "teams", teams, "usableBy.teams: "));
  return teams;
}

Result<SpecBody> read_layer(const json::Value& spec) {
  TAV_TRY(expect_table(spec));
  LayerBody layer;
  TAV_TRY(read_key(spec, "tagsFromLabels", layer.tags_from_labels,
                   "tagsFromLabels: ", " (a table of tag name = label key)"));
  TAV_TRY(read_key(spec, "useDefaults", layer.use_defaults, "useDefaults: "));
  TAV_TRY(read_key(spec, "routes", layer.routes, "routes: "));
  TAV_TRY(read_key(spec, "uses", layer.uses, "uses: "));
  return SpecBody{std::move(layer)};
}

Result<SpecBody> read_route(const json::Value& spec) {
  TAV_TRY(expect_table(spec));
  RouteBody route;
  TAV_TRY(route.teams, read_usable_by_teams(spec));
  return SpecBody{std::move(route)};
}

Result<SpecBody> read_template(const json::Value& spec) {
  TAV_TRY(expect_table(spec));
  TemplateBody body;
  TAV_TRY(read_key(spec, "params", body.params, "params: "));
  TAV_TRY(read_key(spec, "alerts", body.alerts, "alerts: "));
  TAV_TRY(body.teams, read_usable_by_teams(spec));
  return SpecBody{std::move(body)};
}

struct KindReader {
  SpecKind kind;
  BodyReader read;
};

// The reader of each kind's body.
constexpr KindReader kKindReaders[] = {
    {SpecKind::Layer, &read_layer},
    {SpecKind::Route, &read_route},
    {SpecKind::Secret, &read_whole<Secret>},
    {SpecKind::Test, &read_whole<Test>},
    {SpecKind::TestModule, &read_whole<TestModule>},
    {SpecKind::Monitor, &read_whole<Monitor>},
    {SpecKind::Suite, &read_whole<Suite>},
    {SpecKind::Template, &read_template},
    {SpecKind::Environment, &read_whole<Environment>},
    {SpecKind::Usage, &read_whole<Usage>},
    {SpecKind::Workload, &read_whole<Workload>},
    {SpecKind::RolloutPolicy, &read_whole<RolloutPolicy>},
    {SpecKind::ApprovalPolicy, &read_whole<ApprovalPolicy>},
    {SpecKind::Placement, &read_whole<Placement>},
    {SpecKind::Targets, &read_whole<Targets>},
    {SpecKind::Pipeline, &read_whole<Pipeline>},
    {SpecKind::Attachment, &read_whole<Attachment>},
};

// The metadata names of Settings documents, in the order that messages list them.
constexpr std::array<std::string_view, 10> kSettingsNames = {
    "telegraf", "elastic-agent", "vector",    "logstash",  "alloy",
    "tests",    "usage",         "retention", "assistant", "alerting",
};

struct SettingsReader {
  std::string_view name;
  BodyReader read;
};

// The reader of each Settings object, by metadata name.
constexpr SettingsReader kSettingsReaders[] = {
    {"tests", &read_whole<TestSettings>},
    {"alloy", &read_whole<AlloySettings>},
    {"usage", &read_whole<UsageSettings>},
    {"vector", &read_whole<VectorSettings>},
    {"elastic-agent", &read_whole<ElasticSettings>},
    {"alerting", &read_whole<AlertingSettings>},
    {"logstash", &read_whole<LogstashSettings>},
    {"telegraf", &read_whole<TelegrafSettings>},
    {"assistant", &read_whole<AssistantSettings>},
    {"retention", &read_whole<RetentionSettings>},
};
static_assert(std::size(kSettingsReaders) == kSettingsNames.size(), "every Settings name has a reader");

Result<SpecBody> read_settings(std::string_view name, const json::Value& spec) {
  for (const SettingsReader& entry : kSettingsReaders) {
    if (entry.name == name) return entry.read(spec);
  }
  return make_error("unknown Settings object {}; expected one of {}", text::quoted(name),
                    fmt::join(kSettingsNames, ", "));
}

}  // namespace

Result<SpecBody> read_spec_body(SpecKind kind, std::string_view name, const json::Value& spec) {
  if (kind == SpecKind::Settings) return read_settings(name, spec);
  for (const KindReader& entry : kKindReaders) {
    if (entry.kind == kind) return entry.read(spec);
  }
  assert(false && "every kind has a body reader");
  return make_error("no reader for {} documents", spec_kind_name(kind));
}

}  // namespace tav::spec
