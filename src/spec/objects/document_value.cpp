/*
 * Builds the JSON value of a document from its typed form. The top-level function writes the four
 * keys and leaves `spec` to a visitor that picks the writer for the body held. Layer, Route and
 * Template are assembled key by key so that empty parts can be left out, while other bodies go
 * through their record's own conversion. Keys left out here are ones the readers accept as absent.
 */
#include "spec/objects/document_value.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tav::spec {
namespace {

json::Value usable_by_value(const std::vector<std::string>& teams) {
  json::Value usable_by = json::Value::object();
  usable_by["teams"] = json::to_value(teams);
  return usable_by;
}

json::Value layer_value(const LayerBody& layer) {
  json::Value spec = json::Value::object();
  spec["precedence"] = json::to_value(layer.precedence);
  spec["agentKind"] = core::agent_kind_name(layer.agent_kind);
  // Writes the requirement's kept text, not a form rebuilt from the parsed one.
  if (layer.agent_versions) spec["agentVersions"] = layer.agent_versions->text;
  if (!layer.routes.empty()) spec["routes"] = json::to_value(layer.routes);
  // Written even when empty, because the layer reader refuses a spec without a selector.
  spec["selector"] = core::selector_to_json(layer.selector);
  if (!layer.tags.empty()) spec["tags"] = json::to_value(layer.tags);
  if (!layer.tags_from_labels.empty()) spec["tagsFromLabels"] = json::to_value(layer.tags_from_labels);
  if (layer.upgrade_to) spec["upgradeTo"] = *layer.upgrade_to;
  // Emptiness is tested member by member, so a member added to the defaults must join this
  // condition, or it is lost whenever the other two are empty.
  if (!layer.use_defaults.tags.empty() || !layer.use_defaults.alert_labels.empty()) {
    spec["useDefaults"] = json::to_value(layer.use_defaults);
  }
  if (!layer.uses.empty()) spec["uses"] = json::to_value(layer.uses);
  if (!layer.instances.empty()) spec["instances"] = instances_to_value(layer.instances);
  return spec;
}

json::Value route_value(const RouteBody& route) {
  json::Value spec = json::Value::object();
  spec["agentKind"] = core::agent_kind_name(route.agent_kind);
  if (!route.teams.empty()) spec["usableBy"] = usable_by_value(route.teams);
  spec["output"] = route.output;
  return spec;
}

// Works in two passes: the plain instances are copied into a `LayerInstances` so that the layer's
// writer serves both kinds, then each `forEach` is added to the entry of the same name. This
// relies on that writer keying its result by instance name.
json::Value template_instances_value(const TemplateInstances& instances) {
  LayerInstances parts;
  for (const auto& [name, instance] : instances) parts.emplace(name, instance.instance);
  json::Value value = instances_to_value(parts);
  for (const auto& [name, instance] : instances) {
    if (instance.for_each) value[name]["forEach"] = json::to_value(*instance.for_each);
  }
  return value;
}

json::Value template_value(const TemplateBody& body) {
  json::Value spec = json::Value::object();
  spec["agentKind"] = core::agent_kind_name(body.agent_kind);
  if (!body.teams.empty()) spec["usableBy"] = usable_by_value(body.teams);
  if (body.use_tag) spec["useTag"] = *body.use_tag;
  if (!body.params.empty()) spec["params"] = json::to_value(body.params);
  if (!body.instances.empty()) spec["instances"] = template_instances_value(body.instances);
  if (!body.alerts.empty()) spec["alerts"] = json::to_value(body.alerts);
  return spec;
}

struct BodyWriter {
  json::Value operator()(const LayerBody& layer) const { return layer_value(layer); }
  json::Value operator()(const RouteBody& route) const { return route_value(route); }
  json::Value operator()(const TemplateBody& body) const { return template_value(body); }
  // Settings are a variant inside the body variant, so a second visit is needed to reach the
  // record.
  json::Value operator()(const SettingsBody& settings) const {
    return std::visit([](const auto& record) { return json::to_value(record); }, settings);
  }
  // Takes the body types without an overload above; for an equal match the non-template overloads
  // win. A new body type therefore lands here and needs a record conversion or its own overload.
  template <typename Record>
  json::Value operator()(const Record& record) const {
    return json::to_value(record);
  }
};

}  // namespace

json::Value body_to_value(const SpecBody& body) { return std::visit(BodyWriter{}, body); }

json::Value document_to_value(const SpecDocument& document) {
  json::Value value = json::Value::object();
  // Must stay equal to the version `read_spec_document` accepts, or written documents could not be
  // read back.
  value["apiVersion"] = "v1";
  value["kind"] = spec_kind_name(document.kind);
  value["metadata"] = json::to_value(document.metadata);
  value["spec"] = body_to_value(document.body);
  return value;
}

}  // namespace tav::spec
