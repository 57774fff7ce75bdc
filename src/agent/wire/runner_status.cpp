/*
 * Words the run holding the desktop for messages, joining a label for its kind to its name.
 */
#include "agent/wire/runner_status.h"

#include <fmt/core.h>

namespace tav::agent::wire {
namespace {

std::string_view run_kind_label(RunKind kind) {
  switch (kind) {
    case RunKind::Monitor:
      return "monitor";
    case RunKind::Manual:
      return "manual run of";
    case RunKind::Case:
      return "case";
    case RunKind::Session:
      return "exploration session of";
    case RunKind::Trial:
      return "trial run of";
  }
  // Reached only by a value outside the five kinds, which still gets a readable label.
  return "run";
}

}  // namespace

std::string desktop_holder_label(const RunRef& holder) {
  return fmt::format("{} {}", run_kind_label(holder.kind), holder.name);
}

}  // namespace tav::agent::wire
