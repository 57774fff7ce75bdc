/*
 * Checks what a Pipeline publishes and how an Attachment refers to it, looking at each document by
 * itself. The rules for a pipeline input are independent, so a single input can yield four
 * findings. For an attachment the names and measurements are checked first, and the agent kind
 * then decides whether measurements, or the attachment as a whole, are refused.
 */
#include "spec/rules/pipeline_rules.h"

#include <fmt/core.h>

#include <algorithm>
#include <vector>

#include "base/text/quote.h"
#include "core/agent_kind.h"
#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

using core::AgentKind;

constexpr std::string_view kSourceSection = "sources";
constexpr std::string_view kSourceType = "prometheus_remote_write";

bool is_input_name(std::string_view name) {
  // all_of accepts an empty range, so the empty name is refused separately.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// "sources.prometheus_remote_write", optionally followed by "." and any name (even an empty one).
bool is_remote_write_source(std::string_view source) {
  const std::vector<std::string_view> parts = split_text(source, '.');
  // Four parts fail, so a name after the type cannot itself contain a ".". The size test also
  // guards the reads of parts[0] and parts[1].
  return (parts.size() == 2 || parts.size() == 3) && parts[0] == kSourceSection && parts[1] == kSourceType;
}

}  // namespace

void check_pipeline(Validation& check, const Pipeline& pipeline) {
  // Without this an empty pipeline would pass, since the loop below would have nothing to report.
  if (pipeline.inputs.empty()) {
    check.report("pipeline.inputs", "spec.inputs", "a pipeline publishes at least one input");
  }
  for (const auto& [name, input] : pipeline.inputs) {
    const std::string field = field_key("spec.inputs", name);
    if (!is_input_name(name)) {
      check.report("pipeline.input_name", field,
                   fmt::format("input name {} must match [a-z0-9_-]+", text::quoted(name)));
    }
    if (!is_remote_write_source(input.source)) {
      check.report("pipeline.source", field + ".source",
                   fmt::format("source {} is not a {}.{}[.<name>] instance key", text::quoted(input.source),
                               kSourceSection, kSourceType));
    }
    // Only the scheme is compared, and in lower case.
    if (!input.url.starts_with("https://") && !input.url.starts_with("http://")) {
      check.report("pipeline.url", field + ".url",
                   fmt::format("url {} is not an HTTP(S) URL", text::quoted(input.url)));
    }
    if (input.username.empty()) check.report("pipeline.username", field + ".username", "username is empty");
  }
}

void check_attachment(Validation& check, const Attachment& attachment) {
  // One finding at "spec.input" covers either name missing or both.
  if (attachment.input.empty() || attachment.pipeline.empty()) {
    check.report("attachment.input", "spec.input", "an attachment names a pipeline and its input");
  }
  const auto& measurements = attachment.measurements;
  // An empty list passes here, and several empty entries still give one finding.
  if (std::any_of(measurements.begin(), measurements.end(), [](const std::string& m) { return m.empty(); })) {
    check.report("attachment.measurements", "spec.measurements",
                 "measurements are non-empty names or patterns");
  }
  // The switch has no default, so compilers that warn about unhandled enum values can point here
  // when an agent kind is added.
  switch (attachment.agent_kind) {
    case AgentKind::Telegraf:
      return;
    case AgentKind::Alloy:
      // An alloy attachment must leave measurements out. With [""] it gets two findings under the
      // same rule, one from the test above and one from here.
      if (measurements.empty()) return;
      check.report("attachment.measurements", "spec.measurements",
                   "measurements are for telegraf; alloy layers choose what they forward to the attachment");
      return;
    case AgentKind::ElasticAgent:
    case AgentKind::TavolinAgent:
    case AgentKind::Vector:
    case AgentKind::Logstash:
      // Reported whatever the other fields hold, in addition to any finding above.
      check.report("attachment.agent_kind", "spec.agentKind",
                   "attachments are for telegraf and alloy agents");
      return;
  }
}

}  // namespace tav::spec
