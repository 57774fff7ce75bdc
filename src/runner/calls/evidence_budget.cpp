#include "runner/calls/evidence_budget.h"

#include <utility>

#include "fmt/format.h"
#include "runner/calls/run_helpers.h"

namespace tav::runner {

EvidenceAdded add_evidence(RunState& state, std::uint64_t step, std::string name, EvidenceKind kind,
                           std::string_view media_type, std::string bytes, bool link) {
  const std::uint64_t size = bytes.size();
  if (!state.options.capture_always && state.evidence_bytes + size > state.input.limits.max_evidence) return {};
  state.evidence_bytes += size;
  const std::uint64_t position = state.evidence.size();
  if (link && step < state.steps.size()) state.steps[step].evidence.push_back(position);
  state.evidence.push_back(Evidence{std::move(name), step, kind, std::string(media_type), std::move(bytes)});
  return EvidenceAdded{true, position};
}

bool push_evidence(RunState& state, std::uint64_t step, std::string name, EvidenceKind kind,
                   std::string_view media_type, std::string bytes) {
  return add_evidence(state, step, std::move(name), kind, media_type, std::move(bytes), true).accepted;
}

std::string evidence_part_name(const RunState& state, std::uint64_t step, std::optional<std::string_view> label,
                               std::string_view extension) {
  if (!state.options.capture_always) return fmt::format("{}-{}", state.run_id.to_string(), state.evidence.size());
  const std::string_view step_name = step < state.steps.size() ? std::string_view(state.steps[step].name) : "";
  std::string name = fmt::format("{:02}-{}", step + 1, name_slug(step_name));
  if (label) name += "-" + name_slug(*label);
  return name + "." + std::string(extension);
}

}  // namespace tav::runner
