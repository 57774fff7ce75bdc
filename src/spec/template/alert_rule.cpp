/*
 * Builds the PromQL text of one template alert. A presence expression first selects the uses of
 * this template and version seen within the window. An alert on an absent series subtracts from
 * that presence, and any other alert has its placeholders filled in and is joined to the presence
 * by multiplication. The base labels, the host and any tags of the template, are the join key
 * throughout; extra labels only ride along into the result.
 */
#include "spec/template/alert_rule.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/text/unicode.h"
#include "spec/rules/param_references.h"

namespace tav::spec {
namespace {

constexpr std::string_view kHostLabel = "host";
constexpr std::string_view kUseSeries = "tavolin_use";
constexpr std::string_view kPresenceSuffix = "applied";
constexpr std::string_view kWindowPlaceholder = "$window";
constexpr std::string_view kParamPrefix = "$param.";

std::vector<std::string> base_labels(const TemplateBody& template_body) {
  std::vector<std::string> labels = {std::string(kHostLabel)};
  if (template_body.use_tag) labels.push_back(*template_body.use_tag);
  // The break keeps the first for_each tag met in iteration order; tags of later instances do not
  // become labels.
  for (const auto& [key, instance] : template_body.instances) {
    if (instance.for_each && instance.for_each->tag) {
      labels.push_back(*instance.for_each->tag);
      break;
    }
  }
  return labels;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

// Puts "_" before each ASCII capital but a leading one: "maxLag" becomes "max_lag", and "CPULoad"
// becomes "c_p_u_load".
std::string snake_case_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (std::size_t index = 0; index < name.size(); ++index) {
    const char c = name[index];
    if (c >= 'A' && c <= 'Z') {
      if (index > 0) out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string render_alert_rule(std::string_view template_name, std::string_view template_version,
                              const TemplateBody& template_body, const Alert& alert,
                              std::span<const std::string> extra_labels) {
  const std::vector<std::string> base = base_labels(template_body);
  std::vector<std::string> extra;
  for (const std::string& label : extra_labels) {
    // A label already in the base is dropped, or it would stand twice in the combined list and in
    // both on and group_left.
    if (std::find(base.begin(), base.end(), label) == base.end()) extra.push_back(label);
  }
  std::vector<std::string> all = base;
  all.insert(all.end(), extra.begin(), extra.end());
  const std::string b = fmt::format("{}", fmt::join(base, ", "));
  const std::string e = fmt::format("{}", fmt::join(extra, ", "));
  const std::string a = fmt::format("{}", fmt::join(all, ", "));
  const std::string& window = alert.window;

  const std::string selector = fmt::format("{{template={},template_version={}}}",
                                           promql_string(template_name), promql_string(template_version));
  // With only the host label and a window of 5m this reads max by (host)
  // (max_over_time(tavolin_use_applied{…}[5m])).
  const std::string latest = fmt::format("max by ({}) (max_over_time({}_{}{}[{}]))", a, kUseSeries,
                                         kPresenceSuffix, selector, window);
  // With extra labels, several presence series may stand for one use; only the most recent counts.
  const std::string presence = extra.empty()
                                   ? latest
                                   : fmt::format(
                                         "({}\nand on ({}) topk by ({}) (1, max by ({}) "
                                         "(max_over_time(timestamp({}_{}{})[{}:]))))",
                                         latest, a, b, a, kUseSeries, kPresenceSuffix, selector, window);

  // Keeps the uses for which the named series had no sample in the window; alert.expr plays no
  // part in this case.
  if (alert.absent) {
    return fmt::format("{}\nunless on ({}) max_over_time({}[{}])", presence, b, *alert.absent, window);
  }

  std::string expression = alert.expr.value_or("");
  replace_all(expression, kWindowPlaceholder, window);
  for (const std::string& name : param_references(expression)) {
    const std::string reference = fmt::format("{}{}", kParamPrefix, name);
    const std::size_t at = expression.find(reference);
    if (at == std::string::npos) continue;
    // The lookup starts with its own matching clause, so a reference has to follow a binary
    // operator: "lag > $param.maxLag" becomes "lag > on (host) group_left () max by (host)
    // (…tavolin_use_max_lag…)".
    const std::string lookup = fmt::format("on ({}) group_left () max by ({}) (max_over_time({}_{}{}[{}]))",
                                           b, b, kUseSeries, snake_case_name(name), selector, window);
    expression.replace(at, reference.size(), lookup);
  }
  // group_left allows many series on the left but one on the right for each set of base labels.
  // The topk above ensures that when extra labels exist; two matches would make the query fail.
  return fmt::format("({})\n* on ({}) group_left ({})\n{}", text::trim_white_space(expression), b, e,
                     presence);
}

}  // namespace tav::spec
