// What the page operations of a run need of the run's control: whether the run is over (stopped, or
// past its deadline, which then records the time-out), a way to fail the run (the first failure
// wins and stops the script), the run's deadline, which bounds every wait of a step, and the run's
// notes.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tav::runner {

struct RunGate {
  std::function<bool()> expired;
  std::function<void(std::string)> fail;
  std::function<std::chrono::steady_clock::time_point()> deadline;
  // Adds a short note to the run's result (each text once), such as a host the run was refused;
  // may be left empty, and the notes are then dropped.
  std::function<void(std::string)> note;
};

}  // namespace tav::runner
