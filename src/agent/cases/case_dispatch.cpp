#include "agent/cases/case_dispatch.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/case_run.h"
#include "agent/cases/case_upload.h"
#include "agent/cases/cases_log.h"
#include "agent/client/backoff.h"
#include "agent/wire/logged_text.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "base/log/output.h"

namespace tav::agent::cases {

namespace asio = boost::asio;
using Instant = time::MonotonicInstant;

namespace {

using HeldKey = std::tuple<Uuid, std::uint32_t, std::optional<std::string>>;

// Where poll tasks leave what they yield; the dispatch loop takes it after each wake-up. The poll
// tasks run on strands nested in the loop's, so the inbox is the loop's own.
struct DispatchInbox {
  // None: the task ended without an outcome.
  std::deque<std::optional<PollOutcome>> ended;
};

std::string dispatch_capacity_text(const wire::CaseCapacity& capacity) {
  return fmt::format("{{browser: {}, desktop: {}}}", capacity.browser, capacity.desktop);
}

std::string dispatch_held_text(const std::vector<wire::HeldCase>& held) {
  std::string text = "[";
  for (const auto& entry : held) {
    if (text.size() > 1) text += ", ";
    text += fmt::format("{}#{}{}", entry.case_id.to_string(), entry.attempt, entry.started ? " started" : "");
  }
  return text + "]";
}

// Runs one poll and leaves its outcome in the inbox; a task that ends otherwise (cancelled) still
// leaves a record, so that the loop's count of polls in flight stays true.
asio::awaitable<void> deliver_case_poll(std::shared_ptr<DispatchInbox> inbox,
                                        std::shared_ptr<CasesState> state, std::vector<wire::HeldCase> held,
                                        CapacityReservation reservation, bool primary) {
  struct Delivery {
    std::shared_ptr<DispatchInbox> inbox;
    std::shared_ptr<CasesState> state;
    bool delivered = false;
    ~Delivery() {
      if (delivered) return;
      inbox->ended.emplace_back(std::nullopt);
      state->change_notify.notify();
    }
  } delivery{inbox, state};
  PollOutcome outcome = co_await case_poll_task(std::move(held), std::move(reservation), primary, state);
  inbox->ended.emplace_back(std::move(outcome));
  delivery.delivered = true;
  state->change_notify.notify();
}

}  // namespace

asio::awaitable<PollOutcome> case_poll_task(std::vector<wire::HeldCase> held, CapacityReservation reservation,
                                            bool primary, std::shared_ptr<CasesState> state) {
  cases_log().debug("cases poll primary={} capacity={} held={}", primary,
                    dispatch_capacity_text(reservation.capacity()), dispatch_held_text(held));
  wire::CasePollRequest body{reservation.capacity(), held};
  const Instant sent = state->clock->monotonic_now();
  auto answer = co_await state->client.post_cases_poll(state->runner_token, std::move(body));
  if (answer) {
    std::string cancel;
    for (const auto& id : answer.value().cancel) cancel += (cancel.empty() ? "" : ", ") + id.to_string();
    cases_log().debug("cases poll answered primary={} answer=Ok(cases: {}, cancel: [{}])", primary,
                      answer.value().cases.size(), cancel);
  } else {
    cases_log().debug("cases poll answered primary={} answer=Err({})", primary, answer.error().text());
  }
  co_return PollOutcome{std::move(held), std::move(reservation), primary, std::move(answer), sent};
}

std::size_t apply_case_poll(const std::shared_ptr<CasesState>& state, const wire::CasePoll& answer,
                            const std::vector<wire::HeldCase>& sent, async::TaskSet& case_tasks) {
  std::vector<std::pair<const wire::DispatchedCase*, std::shared_ptr<runner::run::CancelToken>>> kept;
  auto& claimed = state->running.claimed;
  // A server that dispatches more than was offered (or answers a poll whose offer a newer poll
  // took over) must neither fill the spool past its cap nor run more browser cases than the
  // runner takes: a case beyond either is not claimed, so the next held list leaves it out and the
  // server takes it back, as it does with any case the runner does not hold.
  std::uint64_t room = spool_room_for_claims(*state);
  std::uint64_t browser_slots = free_browser_slots(*state);
  // One line per poll, however many cases a server sends that the runner cannot take.
  std::size_t unclaimed = 0;
  std::size_t unclaimed_for_spool = 0;
  std::string first_unclaimed;
  for (const wire::DispatchedCase& dispatched : answer.cases) {
    const bool replaces = claimed.contains(dispatched.case_id);
    const bool browser = !dispatched.test.desktop.has_value();
    if (!replaces && (room == 0 || (browser && browser_slots == 0))) {
      if (room == 0) ++unclaimed_for_spool;
      if (unclaimed++ < kLoggedUnclaimedCases) {
        first_unclaimed += (first_unclaimed.empty() ? "" : ", ") + dispatched.case_id.to_string();
      }
      continue;
    }
    if (!replaces) --room;
    if (!replaces && browser) --browser_slots;
    auto token = std::make_shared<runner::run::CancelToken>();
    RunningCase entry{std::nullopt, token, dispatched.attempt, dispatched.test.desktop.has_value(), false};
    if (auto old = claimed.find(dispatched.case_id); old != claimed.end()) {
      old->second.token->cancel();
      old->second = std::move(entry);
    } else {
      claimed.emplace(dispatched.case_id, std::move(entry));
    }
    cases_log().info("case claimed case={} attempt={} run={} test={}", dispatched.case_id.to_string(),
                     dispatched.attempt, dispatched.run.to_string(), wire::logged_text(dispatched.test.name));
    kept.emplace_back(&dispatched, std::move(token));
  }
  if (unclaimed > 0) {
    const std::size_t for_slot = unclaimed - unclaimed_for_spool;
    cases_log().warn("cases not claimed: {} count={} cases=[{}{}]",
                     for_slot == 0              ? "the spool has no room for their results"
                     : unclaimed_for_spool == 0 ? "no browser slot is free"
                                                : "no room in the spool or no browser slot free",
                     unclaimed, first_unclaimed, unclaimed > kLoggedUnclaimedCases ? ", …" : "");
  }
  for (const Uuid& id : answer.cancel) {
    const auto listed = std::find_if(sent.begin(), sent.end(),
                                     [&](const wire::HeldCase& held) { return held.case_id == id; });
    if (listed == sent.end()) continue;
    const auto found = claimed.find(id);
    if (found == claimed.end() || found->second.attempt != listed->attempt ||
        found->second.token->is_cancelled()) {
      continue;
    }
    cases_log().info("case cancelled by the server: stopping it case={} attempt={}", id.to_string(),
                     listed->attempt);
    found->second.token->cancel();
  }
  state->change_notify.notify();
  for (auto& [dispatched, token] : kept) {
    case_tasks.spawn(fmt::format("case {}", dispatched->case_id.to_string()),
                     run_case(*dispatched, state, std::move(token)));
  }
  return kept.size();
}

std::chrono::milliseconds poll_failure_delay(const std::optional<client::ClientError>& error,
                                             std::uint32_t failures, bool holding, const time::Clock& clock) {
  const std::chrono::seconds cap = holding ? kPollBackoffCapHolding : kPollBackoffCapIdle;
  const std::chrono::milliseconds delay = error ? client::failure_wait(*error, failures, cap, clock)
                                                : client::retry_backoff(failures, cap, clock);
  return std::min<std::chrono::milliseconds>(delay, cap);
}

namespace {

// The dispatch loop's state and its steps: look whether a poll is due and send it, wait for
// something to do, take in the polls that ended. It lives in the loop's coroutine, on the agent
// strand, as does all it reaches.
class DispatchLoop {
 public:
  DispatchLoop(std::shared_ptr<CasesState> state, asio::any_io_executor executor)
      : state_(std::move(state)), polls_(executor), case_tasks_(std::move(executor)) {}

  // Sends a poll when one is due: the primary poll, with the held list, when none is out and no
  // quiet spell holds, or when the held list changed; else a poll that only offers capacity, when
  // more is free than the last quiet answer was offered.
  void poll_if_due();

  // Waits until something changed, a poll ended, or the next poll or the end of a quiet spell is
  // due, and at most `kDispatchLookAgain`. False once the wait was cancelled: the loop ends.
  asio::awaitable<bool> wait_for_work();

  // Takes in every poll that ended since the last look, in the order they ended.
  void take_ended_polls();

 private:
  bool held_list_changed(const std::vector<wire::HeldCase>& held) const;
  void send_held_poll(std::vector<wire::HeldCase> held);
  void offer_freed_capacity();
  void take_over_offers();
  void take_outcome(PollOutcome& ended);
  void take_answer(const PollOutcome& ended, const wire::CaseCapacity& gave);
  // Counts a failed poll (`error` none: one that ended without an outcome), logs the first of each
  // kind, and puts the next poll off by the back-off.
  void take_failure(const client::ClientError* error);

  std::shared_ptr<CasesState> state_;
  std::shared_ptr<DispatchInbox> inbox_ = std::make_shared<DispatchInbox>();
  // Declared after the inbox: dropping the loop cancels its polls and case runs first.
  async::TaskSet polls_;
  async::TaskSet case_tasks_;
  std::set<HeldKey> last_held_;
  Instant next_poll_ = state_->clock->monotonic_now();
  std::uint64_t primary_in_flight_ = 0;
  client::FailureLog poll_failures_;
  std::size_t in_flight_ = 0;
  // The reservations of the polls in flight, with when each was sent. A new poll takes over the
  // offer of every poll that the server has held open longer than the floor, so that the runner's
  // free capacity is offered whole in its newest poll: a server that answers an older poll only
  // once a newer one has come would otherwise see it split between them for good. A poll sent
  // more recently is likely being answered, perhaps with cases, and keeps its offer.
  std::vector<std::pair<CapacityReservation::Handle, Instant>> offered_;
  // A poll that the server answered at once with nothing the runner could claim (no case, or only
  // cases it cannot take) is not sent again unchanged before the floor has passed since it was sent:
  // neither the same held list nor the capacity it offered.
  // A change of the held list, or capacity that a case gave back, is polled for at once.
  Instant quiet_until_{};
  wire::CaseCapacity quiet_offer_;
};

void DispatchLoop::poll_if_due() {
  const auto now = state_->clock->monotonic_now();
  if (now >= quiet_until_) quiet_offer_ = wire::CaseCapacity{};
  if (now < next_poll_ || in_flight_ >= kMaxPollsInFlight) return;
  std::vector<wire::HeldCase> held = held_cases(*state_);
  if ((primary_in_flight_ == 0 && now >= quiet_until_) || held_list_changed(held)) {
    send_held_poll(std::move(held));
  } else {
    offer_freed_capacity();
  }
}

bool DispatchLoop::held_list_changed(const std::vector<wire::HeldCase>& held) const {
  return std::any_of(held.begin(), held.end(), [&](const wire::HeldCase& entry) {
    return !last_held_.contains(HeldKey{entry.case_id, entry.attempt, entry.note});
  });
}

void DispatchLoop::send_held_poll(std::vector<wire::HeldCase> held) {
  last_held_.clear();
  for (const auto& entry : held) last_held_.insert(HeldKey{entry.case_id, entry.attempt, entry.note});
  take_over_offers();
  CapacityReservation reservation = offer_capacity(state_);
  offered_.emplace_back(reservation.handle(), state_->clock->monotonic_now());
  polls_.spawn("cases poll",
               deliver_case_poll(inbox_, state_, std::move(held), std::move(reservation), true));
  ++primary_in_flight_;
  ++in_flight_;
}

void DispatchLoop::offer_freed_capacity() {
  CapacityReservation reservation = offer_capacity(state_);
  const wire::CaseCapacity& free = reservation.capacity();
  if (free.browser <= quiet_offer_.browser && (!free.desktop || quiet_offer_.desktop)) return;
  reservation.release();
  take_over_offers();
  reservation = offer_capacity(state_);
  offered_.emplace_back(reservation.handle(), state_->clock->monotonic_now());
  polls_.spawn("cases poll", deliver_case_poll(inbox_, state_, {}, std::move(reservation), false));
  ++in_flight_;
}

void DispatchLoop::take_over_offers() {
  const auto held_since = state_->clock->monotonic_now() - state_->poll_floor;
  std::erase_if(offered_, [&](const auto& entry) {
    if (entry.first.expired()) return true;
    if (entry.second > held_since) return false;
    CapacityReservation::release(entry.first);
    return true;
  });
}

asio::awaitable<bool> DispatchLoop::wait_for_work() {
  const auto now = state_->clock->monotonic_now();
  const auto wake_at = quiet_until_ > now ? std::max(next_poll_, quiet_until_) : next_poll_;
  const auto look_again = now + kDispatchLookAgain;
  const Instant until = wake_at > now && wake_at <= look_again ? wake_at : look_again;
  auto woken = co_await async::with_deadline(*state_->clock, state_->change_notify.wait(), until);
  co_return woken || woken.error() == asio::error::timed_out;
}

void DispatchLoop::take_ended_polls() {
  while (!inbox_->ended.empty()) {
    std::optional<PollOutcome> ended = std::move(inbox_->ended.front());
    inbox_->ended.pop_front();
    --in_flight_;
    if (!ended) {
      // Its task logged what ended it (a failed allocation of the answer, say); the next poll waits
      // for the back-off, as after any failed poll, so that a fault on every answer is no tight loop.
      primary_in_flight_ = std::min<std::uint64_t>(primary_in_flight_, in_flight_);
      take_failure(nullptr);
      continue;
    }
    take_outcome(*ended);
  }
}

void DispatchLoop::take_outcome(PollOutcome& ended) {
  if (ended.primary && primary_in_flight_ > 0) --primary_in_flight_;
  // Given back before the answer is applied: the cases it brings take the reservation's place.
  const wire::CaseCapacity gave = ended.reservation.capacity();
  ended.reservation.release();
  if (ended.result) {
    take_answer(ended, gave);
  } else {
    take_failure(&ended.result.error());
  }
}

void DispatchLoop::take_answer(const PollOutcome& ended, const wire::CaseCapacity& gave) {
  if (poll_failures_.failures() > 0) state_->upload_notify.notify();
  poll_failures_.succeeded();
  ++state_->polls_answered;
  if (apply_case_poll(state_, ended.result.value(), ended.held, case_tasks_) > 0) return;
  // Nothing claimed: not repeated before the floor after its start. A server that answers at once
  // with cases the runner cannot take would otherwise be polled as fast as it answers. A poll that
  // the server held open that long is followed at once.
  const auto floor_end = ended.sent + state_->poll_floor;
  if (floor_end <= state_->clock->monotonic_now()) return;
  quiet_until_ = std::max(quiet_until_, floor_end);
  quiet_offer_.browser = std::max(quiet_offer_.browser, gave.browser);
  quiet_offer_.desktop = quiet_offer_.desktop || gave.desktop;
}

void DispatchLoop::take_failure(const client::ClientError* error) {
  if (poll_failures_.count(error)) {
    if (error != nullptr) {
      cases_log().warn("cases poll: {}", error->text());
    } else {
      cases_log().error("cases poll: the poll ended without an answer");
    }
  }
  const bool holding = !held_cases(*state_).empty();
  const std::optional<client::ClientError> failure =
      error != nullptr ? std::optional<client::ClientError>(*error) : std::nullopt;
  next_poll_ = state_->clock->monotonic_now() +
               poll_failure_delay(failure, poll_failures_.failures(), holding, *state_->clock);
}

}  // namespace

asio::awaitable<void> dispatch_cases(std::shared_ptr<CasesState> state) {
  DispatchLoop loop(std::move(state), co_await asio::this_coro::executor);
  for (;;) {
    loop.poll_if_due();
    if (!co_await loop.wait_for_work()) co_return;
    loop.take_ended_polls();
  }
}

asio::awaitable<void> run_cases(std::shared_ptr<CasesState> state) {
  // Both sides share the state with the check-in: `together` keeps them on a strand nested in the
  // caller's, the agent strand.
  auto dispatching = dispatch_cases(state);
  auto uploading = upload_case_results(std::move(state));
  co_await async::together(std::move(dispatching), std::move(uploading));
}

}  // namespace tav::agent::cases
