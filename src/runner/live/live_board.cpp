/*
 * Holds the live state of one run behind a single mutex. The run's side writes steps, output, the
 * action and the end; readers copy it all through snapshot(), which gives nothing until begin()
 * has set the run's start. Output and the end message are masked as they are stored, while the
 * action's values and the location are kept raw and masked on the way out, with the secrets held
 * at that moment. begin(), finish() and, when asked, clear_action() wake waiting coroutines; the
 * other writers change state without a signal.
 */
#include "runner/live/live_board.h"

#include <fmt/format.h>

#include <utility>

namespace tav::runner::live {

namespace {

// Rounds down to whole milliseconds, so 1.9 ms gives 1, and turns a negative span into 0, because
// the cast to unsigned would make it a huge number.
std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::shared_ptr<const time::Clock> system_clock() {
  static const auto clock = std::make_shared<const time::SystemClock>();
  return clock;
}

}  // namespace

json::Value cap_json_value(const api::SecretMask& secrets, json::Value value) {
  // Masking comes before measuring and clipping: a cut made first could leave part of a secret
  // that the mask no longer recognises.
  secrets.mask_value(value);
  std::string text = json::write_compact(value);
  if (text.size() <= api::kClipBytes) return value;
  return json::Value(api::clip_text(text));
}

std::shared_ptr<LiveBoard> LiveBoard::create(std::string test, RunKind kind, api::EngineKind engine,
                                             std::optional<Uuid> run_id,
                                             std::shared_ptr<const time::Clock> clock) {
  return std::shared_ptr<LiveBoard>(
      new LiveBoard(std::move(test), kind, engine, run_id, clock ? std::move(clock) : system_clock()));
}

LiveBoard::LiveBoard(std::string test, RunKind kind, api::EngineKind engine, std::optional<Uuid> run_id,
                     std::shared_ptr<const time::Clock> clock)
    : clock_(std::move(clock)), engine_(engine), kind_(kind), test_(std::move(test)), run_id_(run_id) {}

void LiveBoard::begin(const Uuid& run_id, time::Timestamp started_at, api::SecretMask secrets) {
  const auto now = clock_->monotonic_now();
  {
    const std::lock_guard lock(mutex_);
    // An id already there wins, whether it came from create() or an earlier begin().
    if (!run_id_) run_id_ = run_id;
    started_at_ = started_at;
    run_start_ = now;
    secrets_ = std::move(secrets);
  }
  changed_.notify();
}

void LiveBoard::set_surface(std::shared_ptr<surface::RunSurface> surface) {
  std::shared_ptr<surface::RunSurface> previous;
  const std::lock_guard lock(mutex_);
  // The old handles are released after the lock, by `previous` going out of scope first.
  previous = std::exchange(surface_, std::move(surface));
}

void LiveBoard::set_steps(const std::vector<api::Step>& steps,
                          std::optional<time::MonotonicInstant> step_start) {
  const std::size_t count = steps.size();
  // Keeps the newest steps: 70 steps give a skip of 6, so indexes 6 to 69 stay and steps_more_
  // becomes 6.
  const std::size_t skip = count > kLiveSteps ? count - kLiveSteps : 0;
  std::vector<LiveStep> kept;
  kept.reserve(count - skip);
  for (std::size_t index = skip; index < count; ++index) {
    const api::Step& step = steps[index];
    LiveStep live{step.name, step.result, step.duration_ms};
    // A running step has no result to show yet; snapshot() also replaces its duration with the
    // time since step_start.
    if (step_start && index + 1 == count) live.result.reset();
    kept.push_back(std::move(live));
  }
  const std::lock_guard lock(mutex_);
  steps_ = std::move(kept);
  steps_more_ = static_cast<std::uint32_t>(skip);
  step_start_ = step_start;
}

void LiveBoard::push_output(std::string_view text) {
  const std::lock_guard lock(mutex_);
  // The whole text is masked before it is split, so that a secret containing a line feed can still
  // be matched in one piece.
  const std::string masked = secrets_.mask(text);
  std::string_view rest = masked;
  for (;;) {
    const std::size_t feed = rest.find('\n');
    // Empty pieces are kept: a text of "a" and a line feed adds "a" and an empty line, and an
    // empty text adds one empty line.
    output_.push_back(api::clip_text(rest.substr(0, feed)));
    if (output_.size() > kLiveOutputLines) {
      output_.erase(output_.begin());
      ++output_dropped_;  // wraps, as a count that nobody sums
    }
    if (feed == std::string_view::npos) break;
    rest.remove_prefix(feed + 1);
  }
}

void LiveBoard::set_action(std::string op, std::optional<json::Value> selector,
                           std::optional<json::Value> arg, std::optional<std::uint32_t> line) {
  Action action{std::move(op), line, clock_->monotonic_now(), std::move(selector), std::move(arg)};
  const std::lock_guard lock(mutex_);
  action_ = std::move(action);
}

void LiveBoard::clear_action(bool signal) {
  {
    const std::lock_guard lock(mutex_);
    action_.reset();
  }
  if (signal) changed_.notify();
}

void LiveBoard::finish(api::RunOutcome outcome, std::optional<std::string_view> message) {
  std::shared_ptr<surface::RunSurface> released;
  {
    const std::lock_guard lock(mutex_);
    std::optional<std::string> kept;
    if (message) kept = secrets_.mask_and_clip(*message);
    ended_ = LiveEnd{outcome, std::move(kept)};
    action_.reset();
    step_start_.reset();
    released = std::exchange(surface_, nullptr);
  }
  // Lets go of the surface before readers are woken and without the mutex held, since this may be
  // the last reference and run the destructor.
  released.reset();
  changed_.notify();
}

std::optional<LiveState> LiveBoard::snapshot() const {
  // Read before the lock is taken, so a step may start after `now`; whole_millis() then reports 0
  // rather than a negative time.
  const auto now = clock_->monotonic_now();
  const std::lock_guard lock(mutex_);
  if (!run_start_) return std::nullopt;
  LiveState state;
  state.run_id = run_id_.value_or(Uuid{});
  state.test = test_;
  state.kind = kind_;
  state.engine = engine_;
  state.started_at = started_at_;
  state.steps = steps_;
  if (step_start_ && !state.steps.empty()) state.steps.back().duration_ms = whole_millis(now - *step_start_);
  state.steps_more = steps_more_;
  if (action_) {
    // The action's start is given in milliseconds since the run's start: one set 2.5 s after
    // begin() shows 2500.
    state.action = LiveAction{action_->op, std::nullopt, std::nullopt, action_->line,
                              whole_millis(action_->start - *run_start_)};
    if (action_->selector) state.action->selector = cap_json_value(secrets_, *action_->selector);
    if (action_->arg) state.action->arg = cap_json_value(secrets_, *action_->arg);
  }
  state.output = output_;
  state.output_dropped = output_dropped_;
  if (location_) state.location = secrets_.mask_and_clip(*location_);
  state.ended = ended_;
  return state;
}

bool LiveBoard::started() const {
  const std::lock_guard lock(mutex_);
  return run_start_.has_value();
}

bool LiveBoard::ended() const {
  const std::lock_guard lock(mutex_);
  return ended_.has_value();
}

bool LiveBoard::has_surface() const {
  const std::lock_guard lock(mutex_);
  return surface_ != nullptr;
}

std::shared_ptr<surface::RunSurface> LiveBoard::surface() const {
  const std::lock_guard lock(mutex_);
  return surface_;
}

api::SecretMask LiveBoard::secrets() const {
  const std::lock_guard lock(mutex_);
  return secrets_;
}

void LiveBoard::set_location(std::string location) {
  const std::lock_guard lock(mutex_);
  location_ = std::move(location);
}

std::optional<std::string> LiveBoard::desktop_busy_note() const {
  const std::lock_guard lock(mutex_);
  if (!surface_) return std::nullopt;
  const auto pending = surface_->oldest_pending();
  // A pending "frame" gives no note, which leaves the feed to say that the picture takes too long.
  if (!pending || pending->op == "frame") return std::nullopt;
  return fmt::format("the desktop is busy in {} for {} s", pending->op,
                     std::chrono::duration_cast<std::chrono::seconds>(pending->waited).count());
}

boost::asio::awaitable<void> LiveBoard::wait_started() {
  // A signal need not mean a start, so the condition is checked again after each one. A failed
  // wait ends the coroutine even if the board is not started.
  while (!started()) {
    if (auto woken = co_await changed_.wait(); !woken) co_return;
  }
}

boost::asio::awaitable<void> LiveBoard::wait_changed() { (void)co_await changed_.wait(); }

}  // namespace tav::runner::live
