/*
 * Decides whether a route's output table has the shape its agent reads and reports at most one
 * finding when it does not. check_route asks is_route_output_sound for the verdict, then picks a
 * message by agent kind. Elastic-agent is judged by its type entry; the other kinds go through
 * route_output_plugin, and the plugin text is held to either a component type or a section prefix.
 */
#include "spec/rules/route_rules.h"

#include <fmt/core.h>

#include <algorithm>

#include "core/agent_kind.h"

namespace tav::spec {
namespace {

using core::AgentKind;

bool is_plugin_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The section that a route's plugin names first, for the agents whose routes name a plugin.
std::string_view output_section(AgentKind kind) {
  switch (kind) {
    case AgentKind::Telegraf:
      return "outputs";
    case AgentKind::Vector:
      return "sinks";
    case AgentKind::Logstash:
      return "output";
    case AgentKind::ElasticAgent:
    case AgentKind::TavolinAgent:
    case AgentKind::Alloy:
      break;
  }
  return {};
}

bool is_section_plugin(std::string_view plugin, std::string_view section) {
  if (!plugin.starts_with(section) || !plugin.substr(section.size()).starts_with('.')) return false;
  // The dot was found just above, so the text is at least one longer than the section and this
  // substr cannot throw. With section "outputs", "outputs.file" leaves "file", "outputs." leaves
  // nothing and is refused, and "outputs.a.b" fails on its second dot.
  const std::string_view name = plugin.substr(section.size() + 1);
  return !name.empty() && std::all_of(name.begin(), name.end(), is_plugin_char);
}

bool is_route_output_sound(AgentKind kind, const json::Value& output) {
  if (kind == AgentKind::ElasticAgent) {
    return output.is_object() && output.contains("type") && output["type"].is_string();
  }
  if (output_has_other_keys(output)) return false;
  const std::optional<std::string> plugin = route_output_plugin(output);
  if (!plugin) return false;
  if (kind == AgentKind::Alloy) return is_component_type(*plugin);
  return is_section_plugin(*plugin, output_section(kind));
}

}  // namespace

std::optional<std::string> route_output_plugin(const json::Value& output) {
  if (!output.is_object()) return std::nullopt;
  const auto plugin = output.find("plugin");
  if (plugin == output.end() || !plugin->is_string()) return std::nullopt;
  return plugin->get<std::string>();
}

void check_route(Validation& check, const RouteBody& route) {
  if (is_route_output_sound(route.agent_kind, route.output)) return;
  std::string message;
  if (route.agent_kind == AgentKind::ElasticAgent) {
    message = "an elastic-agent route's output needs a type";
  } else if (route.agent_kind == AgentKind::Alloy) {
    // A plain literal, so its braces are single; the fmt text below doubles them to print the
    // same.
    message = "an alloy route's output is { plugin = \"<component type>\", options = { \u2026 } }";
  } else {
    message = fmt::format("a {} route's output is {{ plugin = \"{}.<plugin>\", options = {{ \u2026 }} }}",
                          core::agent_kind_name(route.agent_kind), output_section(route.agent_kind));
  }
  check.report("spec.invalid_route", "spec.output", std::move(message));
}

}  // namespace tav::spec
