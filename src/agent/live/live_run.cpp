/*
 * Derives the engine from the run input, registers the run with the hub and lends the board to the
 * run's options, while the registration goes back to the caller.
 */
#include "agent/live/live_run.h"

#include <utility>

namespace tav::agent::live {

std::optional<LiveRegistration> register_live_run(LiveHub* hub, LiveKey key,
                                                  const runner::run::RunInput& input,
                                                  runner::live::RunKind kind,
                                                  runner::run::RunOptions* options) {
  if (hub == nullptr) return std::nullopt;
  const runner::api::EngineKind engine =
      input.desktop ? runner::api::EngineKind::Desktop : runner::api::EngineKind::Browser;
  std::optional<LiveRegistration> live =
      hub->register_run(std::move(key), input.name, kind, engine, std::nullopt);
  // A disabled hub gives no registration, and `options->live` then stays as the caller set it.
  if (live && options != nullptr) options->live = live->board();
  return live;
}

}  // namespace tav::agent::live
