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
#include "runner/api/run_result.h"

namespace tav::runner {

enum class LiveEngine : std::uint8_t { Browser, Desktop };
enum class RunKind : std::uint8_t { Monitor, Manual, Case, Session, Trial };

// What the live views need of a browser run's current page.
class LivePage {
 public:
  struct Info {
    std::string url;
    std::uint32_t page = 0;   // the current page's index, from 0
    std::uint32_t pages = 0;  // the run's pages that are not closed
  };

  virtual ~LivePage() = default;
  // A JPEG of the current page, at most `max_width` pixels wide; the failure's text ("no page is
  // open", a DevTools failure) otherwise.
  virtual boost::asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width, int quality) = 0;
  // The current page's address and place; none when there is no current page or the browser
  // does not answer.
  virtual boost::asio::awaitable<std::optional<Info>> live_info() = 0;
};

// What the live views need of a desktop run's worker client.
class LiveDesktop {
 public:
  struct Pending {
    std::string op;
    std::chrono::nanoseconds waited{};
  };

  virtual ~LiveDesktop() = default;
  // Sends the worker a "frame" request and waits for its answer without a limit of its own. The
  // worker's own failure answers keep their kind; the client's failures (a stopped worker) are of
  // kind `Error`.
  virtual boost::asio::awaitable<Result<json::Value, desktop::Failure>> request_frame(std::uint32_t max_width,
                                                                                      std::uint8_t jpeg_quality) = 0;
  // The request that has waited longest for its answer, read under the client's own lock.
  virtual std::optional<Pending> oldest_pending() const = 0;
};

// The run's open page or app: shared handles, released when the last copy goes.
using LiveSurface = std::variant<std::shared_ptr<LivePage>, std::shared_ptr<LiveDesktop>>;

struct LiveStep {
  std::string name;
  std::optional<StepOutcome> result;  // none while the step runs
  std::uint64_t duration_ms = 0;
  friend bool operator==(const LiveStep&, const LiveStep&) = default;
};

struct LiveAction {
  std::string op;
  std::optional<json::Value> selector;
  std::optional<json::Value> arg;
  std::optional<std::uint32_t> line;
  std::uint64_t since_ms = 0;  // from the run's start to the action's start
  friend bool operator==(const LiveAction&, const LiveAction&) = default;
};

struct LiveEnd {
  RunOutcome result = RunOutcome::Passed;
  std::optional<std::string> message;
  friend bool operator==(const LiveEnd&, const LiveEnd&) = default;
};

// A reader's copy of the board, in the field order of the live view protocol.
struct LiveState {
  Uuid run_id;
  std::string test;
  RunKind kind = RunKind::Monitor;
  LiveEngine engine = LiveEngine::Browser;
  time::Timestamp started_at{};
  std::vector<LiveStep> steps;
  std::uint32_t steps_more = 0;
  std::optional<LiveAction> action;
  std::vector<std::string> output;
  std::uint32_t output_dropped = 0;
  std::optional<std::string> location;
  std::optional<std::uint32_t> page;   // filled by the live feed for browser runs
  std::optional<std::uint32_t> pages;  // filled by the live feed for browser runs
  std::optional<std::string> note;     // filled by the live feed
  std::optional<LiveEnd> ended;
  friend bool operator==(const LiveState&, const LiveState&) = default;
};

// The most steps, output lines and bytes of a board text.
inline constexpr std::size_t kLiveSteps = 64;
inline constexpr std::size_t kLiveOutputLines = 50;

// `value` masked in every string and, when its compact JSON text is longer than 1024 bytes, that
// text capped at 1024 bytes as a JSON string.
json::Value cap_json_value(const SecretMask& secrets, json::Value value);

class LiveBoard {
 public:
  // A new board that is not started (`live_board_new`). `run_id` is kept when given; otherwise
  // the first `begin` gives it. `clock` measures steps and actions.
  static std::shared_ptr<LiveBoard> create(std::string test, RunKind kind, LiveEngine engine,
                                           std::optional<Uuid> run_id = std::nullopt,
                                           std::shared_ptr<const time::Clock> clock = nullptr);

  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  // The run (re)starts: keeps `run_id` unless the board has one, restarts both clocks, replaces
  // the secrets, and signals.
  void begin(const Uuid& run_id, time::Timestamp started_at, SecretMask secrets);
  void set_surface(std::optional<LiveSurface> surface);
  // The run's steps so far; `step_start` marks the last one as running.
  void set_steps(const std::vector<Step>& steps, std::optional<time::MonotonicInstant> step_start);
  // Appends the lines of `text` (split at line feeds), masked and capped.
  void push_output(std::string_view text);
  void set_action(std::string op, std::optional<json::Value> selector, std::optional<json::Value> arg,
                  std::optional<std::uint32_t> line);
  // Clears the current action, and signals when the call may have changed what is shown.
  void clear_action(bool signal);
  // The run is over: records its end (the message masked and capped), clears the action, the
  // step start and the surface, and signals.
  void finish(RunOutcome outcome, std::optional<std::string_view> message);

  // None until `begin`.
  std::optional<LiveState> snapshot() const;
  bool started() const;
  bool ended() const;
  LiveEngine engine() const { return engine_; }
  bool has_surface() const;
  // A copy of the surface's handles.
  std::optional<LiveSurface> surface() const;
  SecretMask secrets() const;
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

  LiveBoard(std::string test, RunKind kind, LiveEngine engine, std::optional<Uuid> run_id,
            std::shared_ptr<const time::Clock> clock);

  const std::shared_ptr<const time::Clock> clock_;
  const LiveEngine engine_;
  const RunKind kind_;
  const std::string test_;
  async::Notify changed_;

  mutable std::mutex mutex_;
  std::optional<LiveSurface> surface_;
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
  SecretMask secrets_;
  std::optional<Uuid> run_id_;
};

}  // namespace tav::runner
