// What the page operations of a run need of the run's control: whether the run is over (stopped, or
// past its deadline, which then records the time-out), a way to fail the run (the first failure
// wins and stops the script), the run's deadline, which bounds every wait of a step, the run's
// notes, and the clock that the deadline is read from, which every wait of a step reads and sleeps on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/time/clock.h"

namespace tav::runner::api {

struct RunGate {
  std::function<bool()> expired;
  std::function<void(std::string)> fail;
  std::function<std::chrono::steady_clock::time_point()> deadline;
  // Adds a short note to the run's result (each text once), such as a host the run was refused;
  // may be left empty, and the notes are then dropped.
  std::function<void(std::string)> note;
  // The run's clock: a test that drives the run's deadline on a manual clock moves the waits with it.
  std::shared_ptr<const time::Clock> clock = std::make_shared<const time::SystemClock>();
};

}  // namespace tav::runner::api
