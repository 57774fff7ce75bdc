// The log line of a run that the agent let go of where it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/time/clock.h"

namespace tav::agent::runs {

// Names a run that its side let go of where it was (the service stopping, or its coroutine destroyed
// without being resumed): `line` logs it with how long it ran, so that the log tells which runs left
// no result. A run that ends by itself says so with `ended()`, and nothing is logged.
class AbandonNote {
 public:
  using Line = std::function<void(std::int64_t ran_ms)>;

  AbandonNote(std::shared_ptr<const time::Clock> clock, Line line);
  AbandonNote(const AbandonNote&) = delete;
  AbandonNote& operator=(const AbandonNote&) = delete;
  ~AbandonNote();

  void ended() { ended_ = true; }

 private:
  std::shared_ptr<const time::Clock> clock_;
  time::MonotonicInstant began_;
  Line line_;
  bool ended_ = false;
};

}  // namespace tav::agent::runs
