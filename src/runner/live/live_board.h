// The live board of a watched run: what the run is doing at this moment, written by the run and
// read by its live views, with a change signal so that a reader need not poll.
//
// Everything that carries what the run sees or prints (output lines, the end message, the
// location, the current action's selector and argument) reaches a reader masked with the run's
// secrets and capped at 1024 bytes; lists are bounded when written (64 steps, 50 output lines), so
// a long run costs the board no more than a short one. Step names, the test's name and the
// action's operation name are shown as they are.
//
// Threads: one plain mutex guards every field and is held only for short copies and updates,
// never across a wait; the change signal is given after it is released. When the desktop worker's
// own lock of pending requests is needed too (`desktop_busy_note`), the board's lock comes first.
// The board lives as long as its last holder; dropping it releases the surface it holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/async/notify.h"
#include "base/error.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "desktop/protocol/response.h"
#include "runner/api/evidence_text.h"
#include "runner/api/live_records.h"
#include "runner/api/run_result.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::live {

// The records a board is read as (runner/api/live_records.h), under the board's own names too.
using api::LiveAction;
using api::LiveEnd;
using api::LiveState;
using api::LiveStep;
using api::RunKind;

// The most steps, output lines and bytes of a board text.
inline constexpr std::size_t kLiveSteps = 64;
inline constexpr std::size_t kLiveOutputLines = 50;

// `value` masked in every string and, when its compact JSON text is longer than 1024 bytes, that
// text capped at 1024 bytes as a JSON string.
json::Value cap_json_value(const api::SecretMask& secrets, json::Value value);

class LiveBoard {
 public:
  // A new board that is not started (`live_board_new`). `run_id` is kept when given; otherwise
  // the first `begin` gives it. `clock` measures steps and actions.
  static std::shared_ptr<LiveBoard> create(std::string test, RunKind kind, api::EngineKind engine,
                                           std::optional<Uuid> run_id = std::nullopt,
                                           std::shared_ptr<const time::Clock> clock = nullptr);

  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  // The run (re)starts: keeps `run_id` unless the board has one, restarts both clocks, replaces
  // the secrets, and signals.
  void begin(const Uuid& run_id, time::Timestamp started_at, api::SecretMask secrets);
  void set_surface(std::shared_ptr<surface::RunSurface> surface);
  // The run's steps so far; `step_start` marks the last one as running.
  void set_steps(const std::vector<api::Step>& steps, std::optional<time::MonotonicInstant> step_start);
  // Appends the lines of `text` (split at line feeds), masked and capped.
  void push_output(std::string_view text);
  void set_action(std::string op, std::optional<json::Value> selector, std::optional<json::Value> arg,
                  std::optional<std::uint32_t> line);
  // Clears the current action, and signals when the call may have changed what is shown.
  void clear_action(bool signal);
  // The run is over: records its end (the message masked and capped), clears the action, the
  // step start and the surface, and signals.
  void finish(api::RunOutcome outcome, std::optional<std::string_view> message);

  // None until `begin`.
  std::optional<LiveState> snapshot() const;
  bool started() const;
  bool ended() const;
  api::EngineKind engine() const { return engine_; }
  bool has_surface() const;
  // The run's surface, shared; none before the run opened its target and after it ended.
  std::shared_ptr<surface::RunSurface> surface() const;
  api::SecretMask secrets() const;
  // The window title that a desktop picture came with.
  void set_location(std::string location);
  // "the desktop is busy in <op> for <s> s" while a desktop request other than "frame" is pending.
  std::optional<std::string> desktop_busy_note() const;

  // Returns once the board is started.
  boost::asio::awaitable<void> wait_started();
  // Waits for the next change signal (one kept signal returns at once).
  boost::asio::awaitable<void> wait_changed();
  // Consumes a kept signal without waiting.
  void drop_pending_signal() { (void)changed_.try_wait(); }

 private:
  struct Action {
    std::string op;
    std::optional<std::uint32_t> line;
    time::MonotonicInstant start;
    std::optional<json::Value> selector;
    std::optional<json::Value> arg;
  };

  LiveBoard(std::string test, RunKind kind, api::EngineKind engine, std::optional<Uuid> run_id,
            std::shared_ptr<const time::Clock> clock);

  const std::shared_ptr<const time::Clock> clock_;
  const api::EngineKind engine_;
  const RunKind kind_;
  const std::string test_;
  async::Notify changed_;

  mutable std::mutex mutex_;
  std::shared_ptr<surface::RunSurface> surface_;
  std::vector<LiveStep> steps_;
  std::uint32_t steps_more_ = 0;
  std::vector<std::string> output_;  // oldest first; a vector, as it never exceeds 51 entries
  std::uint32_t output_dropped_ = 0;
  std::optional<Action> action_;
  std::optional<std::string> location_;
  std::optional<LiveEnd> ended_;
  std::optional<time::MonotonicInstant> step_start_;
  time::Timestamp started_at_{};
  std::optional<time::MonotonicInstant> run_start_;
  api::SecretMask secrets_;
  std::optional<Uuid> run_id_;
};

}  // namespace tav::runner::live
