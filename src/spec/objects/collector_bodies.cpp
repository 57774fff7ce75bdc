/*
 * Turns the JSON `spec` table of a Layer, Route or Template document into its typed body. The
 * three body readers first refuse stray keys, then read key by key in a fixed order and return at
 * the first failure, so that order decides which of several problems is reported. The helpers each
 * read one key and word its error, and the agent kind is read before the checks that depend on it.
 * No state is kept between calls, and a half-filled body is not handed out.
 */
#include "spec/objects/collector_bodies.h"

#include <array>
#include <limits>
#include <utility>

#include "base/json/members.h"
#include "base/text/quote.h"
#include "spec/objects/object.h"
#include "spec/objects/table_keys.h"
#include "spec/objects/version.h"

namespace tav::spec {
namespace {

// The body readers check these lists before reading anything, so a new key needs an entry here as
// well as a read below. The array size must match the entries: one too large would leave an empty
// name at the end.
constexpr std::array<std::string_view, 11> kLayerKeys = {
    "precedence",     "agentKind", "agentVersions", "routes", "selector",  "tags",
    "tagsFromLabels", "upgradeTo", "useDefaults",   "uses",   "instances",
};
constexpr std::array<std::string_view, 3> kRouteKeys = {"agentKind", "usableBy", "output"};
constexpr std::array<std::string_view, 6> kTemplateKeys = {"agentKind", "usableBy",  "useTag",
                                                           "params",    "instances", "alerts"};

// Reads `table[key]`, when present, as T into `out`; a failure is "<prefix><text><suffix>".
template <typename T>
Result<void> read_key(const json::Value& table, std::string_view key, T& out, std::string_view prefix,
                      std::string_view suffix = {}) {
  const json::Value* value = json::find_member(table, key);
  // An absent key leaves `out` untouched, so the default the caller's member was initialised with
  // stands.
  if (value == nullptr) return ok();
  auto read = read_with_path<T>(*value);
  if (!read) return make_error("{}{}{}", prefix, read.error().text(), suffix);
  out = std::move(read).value();
  return ok();
}

Result<std::int64_t> read_precedence(const json::Value& spec) {
  const json::Value* value = json::find_member(spec, "precedence");
  if (value != nullptr && value->is_number_integer()) {
    // An unsigned number also counts as an integer here, so it is range-checked before the cast.
    // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast, so it falls
    // through to the error below, as do floating-point values.
    if (value->is_number_unsigned()) {
      const auto number = value->get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
    } else {
      return value->get<std::int64_t>();
    }
  }
  return Error("missing or non-integer precedence");
}

Result<std::optional<std::string>> read_text(const json::Value& spec, std::string_view key,
                                             std::string_view message) {
  const json::Value* value = json::find_member(spec, key);
  // Absence is a success with an empty optional, apart from the failure for a value of another
  // type. An empty string counts as given.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return Error(std::string(message));
  return std::optional<std::string>(value->get<std::string>());
}

Result<core::Selector> read_layer_selector(const json::Value& spec) {
  const json::Value* value = json::find_member(spec, "selector");
  // Absence is not read as the empty selector, so a layer covers every host only when it says so
  // with {}.
  if (value == nullptr) return Error("missing selector (use selector = {} for every host)");
  auto selector = core::parse_selector(*value);
  if (!selector) return make_error("selector: {}", selector.error().text());
  return std::move(selector).value();
}

Result<std::map<std::string, std::string>> read_tags(const json::Value& spec) {
  std::map<std::string, std::string> tags;
  const json::Value* value = json::find_member(spec, "tags");
  if (value == nullptr) return tags;
  if (!value->is_object()) return Error("tags must be a table");
  for (const auto& [key, tag] : value->items()) {
    // One bad value fails the whole table: {"rack": 7} gives "tags.rack must be a string". Numbers
    // and booleans are not turned into text.
    if (!tag.is_string()) return make_error("tags.{} must be a string", key);
    tags.emplace(key, tag.get<std::string>());
  }
  return tags;
}

Result<std::optional<std::string>> read_upgrade_to(const json::Value& spec, core::AgentKind agent_kind) {
  TAV_TRY(std::optional<std::string> text, read_text(spec, "upgradeTo", "upgradeTo must be a string"));
  // Absence is settled before the kind is looked at, so a layer of another kind passes as long as
  // it has no upgradeTo. With one, it fails on the kind even if the version is malformed too.
  if (!text) return text;
  if (agent_kind != core::AgentKind::ElasticAgent) return Error("upgradeTo is for elastic-agent layers");
  // Parsing only tests the text; the parsed version is dropped and the text is returned as
  // written.
  if (!parse_semver(*text))
    return make_error("upgradeTo {} is not a version like 9.5.6", text::quoted(*text));
  return text;
}

}  // namespace

Result<core::AgentKind> read_agent_kind(const json::Value& spec) {
  const json::Value* value = json::find_member(spec, "agentKind");
  if (value == nullptr || !value->is_string()) return Error("missing agentKind");
  TAV_TRY(core::AgentKind kind, core::agent_kind_from_name(value->get_ref<const std::string&>()));
  // This kind has a valid name, so the lookup above accepts it and it has to be refused
  // separately. All three body readers come through here, so none of them returns a body with it.
  if (kind == core::AgentKind::TavolinAgent) {
    return Error("agentKind tavolin-agent is configured by Test, Monitor and Usage objects");
  }
  return kind;
}

Result<LayerBody> read_layer_body(const json::Value& spec) {
  TAV_TRY(check_table_keys(spec, kLayerKeys));
  LayerBody layer;
  TAV_TRY(layer.precedence, read_precedence(spec));
  TAV_TRY(layer.agent_kind, read_agent_kind(spec));
  TAV_TRY(std::optional<std::string> agent_versions,
          read_text(spec, "agentVersions", "agentVersions must be a string"));
  if (agent_versions) {
    TAV_TRY(layer.agent_versions, parse_agent_versions(*agent_versions));
  }
  TAV_TRY(layer.selector, read_layer_selector(spec));
  TAV_TRY(layer.tags, read_tags(spec));
  TAV_TRY(read_key(spec, "tagsFromLabels", layer.tags_from_labels,
                   "tagsFromLabels: ", " (a table of tag name = label key)"));
  // Needs both maps filled, so it follows their reads. Tag names are compared, not label keys:
  // tags {"env": "prod"} with tagsFromLabels {"env": "stage"} fails, while tagsFromLabels
  // {"stage": "env"} passes.
  for (const auto& [tag, label] : layer.tags_from_labels) {
    if (layer.tags.contains(tag)) return make_error("tag {} is both in tags and tagsFromLabels", tag);
  }
  // Uses the agent kind read above; moved ahead of that read, it would test the member's default
  // kind instead.
  TAV_TRY(layer.upgrade_to, read_upgrade_to(spec, layer.agent_kind));
  TAV_TRY(read_key(spec, "useDefaults", layer.use_defaults, "useDefaults: "));
  TAV_TRY(read_key(spec, "uses", layer.uses, "uses: "));
  TAV_TRY(read_key(spec, "routes", layer.routes, "routes: "));
  // The lookup result is passed on unchecked, so the instance reader gets a null pointer when the
  // key is absent and decides what that means.
  TAV_TRY(layer.instances, read_layer_instances(json::find_member(spec, "instances")));
  return layer;
}

Result<RouteBody> read_route_body(const json::Value& spec) {
  TAV_TRY(check_table_keys(spec, kRouteKeys));
  RouteBody route;
  TAV_TRY(route.agent_kind, read_agent_kind(spec));
  TAV_TRY(route.teams, read_usable_by(spec));
  const json::Value* output = json::find_member(spec, "output");
  // Only the JSON type is checked: an empty table is accepted, and the contents are copied
  // unexamined.
  if (output == nullptr || !output->is_object()) return Error("route needs an [spec.output] table");
  route.output = *output;
  return route;
}

Result<TemplateBody> read_template_body(const json::Value& spec) {
  TAV_TRY(check_table_keys(spec, kTemplateKeys));
  TemplateBody body;
  TAV_TRY(body.agent_kind, read_agent_kind(spec));
  TAV_TRY(body.use_tag, read_text(spec, "useTag", "useTag must be a string"));
  TAV_TRY(read_key(spec, "params", body.params, "params: "));
  TAV_TRY(read_key(spec, "alerts", body.alerts, "alerts: "));
  TAV_TRY(body.teams, read_usable_by(spec));
  TAV_TRY(body.instances, read_template_instances(json::find_member(spec, "instances")));
  return body;
}

}  // namespace tav::spec
