#include "spec/template/template_rules.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/core.h>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "core/duration.h"
#include "spec/promql/promql.h"
#include "spec/rules/instance_key.h"
#include "spec/rules/label_names.h"
#include "spec/rules/param_references.h"
#include "spec/rules/param_value.h"
#include "spec/template/alert_rule.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxTemplateParamNameBytes = 63;
constexpr std::size_t kMaxAlertNameBytes = 128;
constexpr std::string_view kPresenceMarker = "applied";

bool template_is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return template_is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

// A first character that `first` accepts, then word characters, at most `max_bytes` in all.
bool is_identifier(std::string_view name, std::size_t max_bytes, bool (*first)(char)) {
  if (name.empty() || name.size() > max_bytes || !first(name.front())) return false;
  return std::all_of(name.begin(), name.end(), is_word_char);
}

bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

bool is_telegraf(const TemplateBody& body) { return body.agent_kind == core::AgentKind::Telegraf; }

// Whether every key of `table` is `key` or "format".
bool keys_are(const json::Value& table, std::string_view key) {
  return std::all_of(table.items().begin(), table.items().end(),
                     [&](const auto& entry) { return entry.key() == key || entry.key() == "format"; });
}

std::optional<std::string> format_of(const json::Value& table) {
  const auto format = table.find("format");
  if (format == table.end() || !format->is_string()) return std::nullopt;
  return format->get<std::string>();
}

std::vector<std::string_view> split_key(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = key.find('.', begin);
    parts.push_back(key.substr(begin, dot == std::string_view::npos ? std::string_view::npos : dot - begin));
    if (dot == std::string_view::npos) return parts;
    begin = dot + 1;
  }
}

class TemplateCheck {
 public:
  TemplateCheck(Validation& check, const TemplateBody& body) : check_(check), body_(body) {}

  void run() {
    for (const auto& [name, param] : body_.params) check_param(name, param);
    if (body_.instances.empty()) {
      check_.report("template.no_instances", "spec.instances", "a template needs at least one instance");
    }
    for (const auto& [key, instance] : body_.instances) check_instance(key, instance);
    if (tagged_pairs_.size() > 1) {
      check_.report("template.for_each", "spec.instances",
                    "every tagged forEach of a template names the same parameter and tag");
    }
    check_use_tag();
    check_alerts();
  }

 private:
  void check_param(const std::string& name, const Param& param) {
    const std::string field = field_key("spec.params", name);
    if (!is_identifier(name, kMaxTemplateParamNameBytes, template_is_ascii_letter)) {
      check_.report("template.param_name", field,
                    fmt::format("parameter name {} must match [A-Za-z][A-Za-z0-9_]*", text::quoted(name)));
    }
    if (param.default_value) {
      if (auto message = check_param_type(param, *param.default_value)) {
        check_.report("template.param_default", field, fmt::format("default of {}: {}", name, *message));
      }
      if (param.required) {
        check_.report("template.param_default", field,
                      fmt::format("parameter {} is required and has a default", name));
      }
    }
    if (!param.values.empty() && param.type != ParamType::String) {
      check_.report("template.param_values", field,
                    fmt::format("values are for string parameters ({})", name));
    }
    if (!param.alert) return;
    if (param.type != ParamType::Integer && param.type != ParamType::Number) {
      check_.report("template.alert_param", field,
                    fmt::format("alert parameter {} must be an integer or number", name));
    }
    if (!is_telegraf(body_)) {
      check_.report("template.alerts_telegraf", field, "alert parameters are for telegraf templates");
    }
    if (!markers_.insert(snake_case_name(name)).second) {
      check_.report("template.alert_param", field,
                    fmt::format("alert parameter {} repeats or reserves a marker field", name));
    }
  }

  void check_instance(const std::string& key, const TemplateInstance& instance) {
    const std::string field = field_quoted_key("spec.instances", key);
    if (const auto checked = check_instance_key(body_.agent_kind, key); !checked) {
      check_.report("spec.instance_key", field, checked.error().text());
      return;
    }
    const std::vector<std::string_view> parts = split_key(key);
    if (parts.front() == "settings") {
      check_.report("template.settings", field, "templates hold no settings instances");
    }
    const bool vector_like =
        body_.agent_kind == core::AgentKind::Vector || body_.agent_kind == core::AgentKind::Logstash;
    if (vector_like && parts.size() != 3) {
      check_.report(
          "template.vector_name", field,
          fmt::format("{}: {} template instances are named (<section>.<type>.<name>), the name joins the "
                      "component id",
                      key, core::agent_kind_name(body_.agent_kind)));
    }
    if (parts.size() == 3 && (parts[2] == "marker" || parts[2].starts_with("marker-"))) {
      check_.report("template.reserved_name", field,
                    fmt::format("{}: instance names marker and marker-\u2026 are reserved", key));
    }
    if (instance.for_each) check_for_each(key, field, *instance.for_each);
    std::vector<std::string> messages;
    check_option_references(instance.instance.options, body_, key, instance, messages);
    for (std::string& message : messages) check_.report("template.reference", field, std::move(message));
  }

  void check_for_each(const std::string& key, const std::string& field, const ForEach& for_each) {
    const auto param = body_.params.find(for_each.param);
    if (param == body_.params.end()) {
      check_.report("template.unknown_param", field,
                    fmt::format("{}: forEach names no parameter {}", key, text::quoted(for_each.param)));
    } else if (param->second.type != ParamType::List) {
      check_.report("template.for_each", field,
                    fmt::format("{}: forEach parameter {} is not a list", key, for_each.param));
    }
    if (!for_each.tag) return;
    const std::string& tag = *for_each.tag;
    if (!is_telegraf(body_))
      check_.report("template.tags_telegraf", field, "forEach tags are for telegraf templates");
    if (!is_tag_name(tag) || (body_.use_tag && *body_.use_tag == tag)) {
      check_.report("template.tag", field,
                    fmt::format("{}: invalid or reserved forEach tag {}", key, text::quoted(tag)));
    }
    tagged_pairs_.emplace(for_each.param, tag);
  }

  void check_use_tag() {
    if (!body_.use_tag) return;
    if (!is_telegraf(body_))
      check_.report("template.tags_telegraf", "spec.useTag", "useTag is for telegraf templates");
    if (!is_tag_name(*body_.use_tag)) {
      check_.report("template.tag", "spec.useTag",
                    fmt::format("invalid or reserved useTag {}", text::quoted(*body_.use_tag)));
    }
  }

  void check_alerts() {
    if (body_.alerts.empty()) return;
    if (!is_telegraf(body_)) {
      check_.report("template.alerts_telegraf", "spec.alerts", "alerts are for telegraf templates");
      return;
    }
    if (!body_.use_tag) {
      check_.report("template.use_tag", "spec.useTag",
                    "a template with alerts sets useTag: its alerts tell the uses apart by it");
      return;
    }
    for (const auto& [name, alert] : body_.alerts) check_alert(name, alert);
  }

  void check_alert(const std::string& name, const Alert& alert) {
    const std::string field = field_key("spec.alerts", name);
    if (!is_identifier(name, kMaxAlertNameBytes, is_upper_letter)) {
      check_.report("template.alert_name", field,
                    fmt::format("alert name {} must match [A-Z][A-Za-z0-9_]*", text::quoted(name)));
    }
    if (alert.expr.has_value() == alert.absent.has_value()) {
      check_.report("template.alert", field, fmt::format("alert {} has either expr or absent", name));
      return;
    }
    for (const auto& [key, text] :
         {std::pair{"window", &alert.window}, std::pair{"for", &alert.for_duration}}) {
      if (!core::parse_duration(*text)) {
        check_.report("spec.invalid_duration", field_key(field, key),
                      fmt::format("alert {}: invalid {} {}", name, key, text::quoted(*text)));
      }
    }
    for (const auto& [label, value] : alert.labels) {
      if (!is_metric_label_name(label)) {
        check_.report("template.alert_label", field,
                      fmt::format("alert {}: invalid label {}", name, text::quoted(label)));
      }
    }
    if (alert.expr) {
      for (const std::string& reference : param_references(*alert.expr)) {
        const auto param = body_.params.find(reference);
        if (param == body_.params.end() || !param->second.alert) {
          check_.report("template.alert_param", field,
                        fmt::format("alert {}: $param.{} is no alert parameter", name, reference));
        }
      }
    }
    if (auto message = promql_parse_error(render_alert_rule("t", "v", body_, alert, {}))) {
      check_.report("template.promql", field, fmt::format("alert {}: {}", name, *message));
    }
  }

  Validation& check_;
  const TemplateBody& body_;
  std::set<std::string> markers_{std::string(kPresenceMarker)};
  std::set<std::pair<std::string, std::string>> tagged_pairs_;  // (forEach param, tag)
};

void check_reference(const TemplateReference& reference, const TemplateBody& body,
                     std::string_view instance_key, const TemplateInstance& instance,
                     std::vector<std::string>& messages) {
  switch (reference.kind) {
    case TemplateReference::Kind::Param:
      if (!body.params.contains(reference.name)) {
        messages.push_back(fmt::format("{}: no parameter {}", instance_key, text::quoted(reference.name)));
      }
      return;
    case TemplateReference::Kind::Each:
      if (!instance.for_each)
        messages.push_back(fmt::format("{}: {{ each = true }} needs forEach", instance_key));
      return;
    case TemplateReference::Kind::Component: {
      if (body.agent_kind != core::AgentKind::Vector && body.agent_kind != core::AgentKind::Logstash) {
        messages.push_back(
            fmt::format("{}: component references are for vector and logstash templates", instance_key));
        return;
      }
      const auto component = body.instances.find(reference.name);
      if (component == body.instances.end() || component->second.for_each) {
        messages.push_back(fmt::format("{}: component {} is no instance of the template without forEach",
                                       instance_key, text::quoted(reference.name)));
      }
      return;
    }
    case TemplateReference::Kind::TagKeys:
      if (!is_telegraf(body))
        messages.push_back(fmt::format("{}: tagKeys is for telegraf templates", instance_key));
      return;
  }
}

}  // namespace

void validate_template(Validation& check, const TemplateBody& template_body) {
  TemplateCheck(check, template_body).run();
}

std::optional<TemplateReference> classify_reference(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  using Kind = TemplateReference::Kind;
  const auto param = value.find("param");
  if (param != value.end() && param->is_string() && keys_are(value, "param")) {
    return TemplateReference{Kind::Param, param->get<std::string>(), format_of(value)};
  }
  const auto each = value.find("each");
  if (each != value.end() && each->is_boolean() && each->get<bool>() && keys_are(value, "each")) {
    return TemplateReference{Kind::Each, {}, format_of(value)};
  }
  if (value.size() != 1) return std::nullopt;
  const auto only = value.begin();
  if (only.key() == "component" && only->is_string()) {
    return TemplateReference{Kind::Component, only->get<std::string>(), {}};
  }
  if (only.key() == "tagKeys" && only->is_array()) return TemplateReference{Kind::TagKeys, {}, {}};
  return std::nullopt;
}

void check_option_references(const json::Value& value, const TemplateBody& template_body,
                             std::string_view instance_key, const TemplateInstance& instance,
                             std::vector<std::string>& messages) {
  if (const auto reference = classify_reference(value)) {
    check_reference(*reference, template_body, instance_key, instance, messages);
    return;
  }
  if (!value.is_array() && !value.is_object()) return;
  for (const json::Value& element : value) {
    check_option_references(element, template_body, instance_key, instance, messages);
  }
}

}  // namespace tav::spec
