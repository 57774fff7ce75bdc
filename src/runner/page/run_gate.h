// What the page operations of a run need of the run's control: whether the run is over (stopped, or
// past its deadline, which then records the time-out), a way to fail the run (the first failure
// wins and stops the script), and the run's deadline, which bounds every wait of a step.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tav::runner {

struct RunGate {
  std::function<bool()> expired;
  std::function<void(std::string)> fail;
  std::function<std::chrono::steady_clock::time_point()> deadline;
};

}  // namespace tav::runner
