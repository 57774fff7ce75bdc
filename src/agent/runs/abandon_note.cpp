#include "agent/runs/abandon_note.h"

#include <chrono>
#include <utility>

namespace tav::agent::runs {

AbandonNote::AbandonNote(std::shared_ptr<const time::Clock> clock, Line line)
    : clock_(std::move(clock)), began_(clock_->monotonic_now()), line_(std::move(line)) {}

AbandonNote::~AbandonNote() {
  if (ended_) return;
  try {
    line_(std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonic_now() - began_).count());
  } catch (...) {
    // A line that cannot be logged (no memory left) is not worth ending the process over.
  }
}

}  // namespace tav::agent::runs
