#include "base/async/sleep.h"

namespace tav::async::internal {

// The Windows build has no log kit: its pauses go unrecorded.
void note_pause(std::string_view, std::chrono::nanoseconds, const std::source_location&) {}

}  // namespace tav::async::internal
