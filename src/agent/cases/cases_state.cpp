/*
 * Keeps the books that decide how many cases may be claimed: browser slots, the one desktop, and
 * the room left in the spool. An offer is computed and reserved in one step, and the reservation's
 * shared record later lowers the same counters again. The spool's figures come from the strand's
 * view, not from the spool itself. Nothing here takes a lock, so the functions that read or change
 * the state belong on the agent strand.
 */
#include "agent/cases/cases_state.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/cases/cases_log.h"
#include "agent/wire/logged_text.h"
#include "base/log/output.h"
#include "base/text/utf8.h"

namespace tav::agent::cases {

namespace {

// Stops at 0 where unsigned subtraction would wrap: 3 less 5 gives 0, not a huge count.
std::uint64_t state_saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The cases that the spool still has room for, cases in flight not counted.
std::uint64_t spool_room(const SpoolView& spool) {
  // Only whole places count: with a budget of 40,000,000 and 10,000,000 bytes used, the 30,000,000
  // left make one place, not two.
  const std::uint64_t by_bytes = state_saturating_sub(spool.budget, spool.bytes) / kSpoolRoomPerCase;
  const std::uint64_t by_count = state_saturating_sub(kMaxCasesHeld, spool.size);
  return std::min(by_bytes, by_count);
}

}  // namespace

// Copies every figure, so the strand can read the view while the spool is being changed on the
// pool. It must itself run where nothing else changes the spool.
SpoolView view_of(const spool::Spool& spool, std::uint64_t generation) {
  SpoolView view;
  view.generation = generation;
  view.budget = spool.budget();
  view.bytes = spool.bytes();
  view.size = spool.size();
  view.unreadable = spool.unreadable();
  view.quarantine_dir = spool.quarantine_dir();
  view.in_memory = spool.memory_run_ids().size();
  view.memory_reason = spool.memory_reason();
  view.on_disk = spool.dir().has_value();
  view.held = spool.held();
  view.run_ids = spool.run_ids();
  return view;
}

std::shared_ptr<CasesState> new_cases_state(client::AgentClient client, std::string runner_token,
                                            std::shared_ptr<runs::Engines> engines,
                                            std::uint32_t case_concurrency, spool::Spool spool,
                                            std::shared_ptr<const time::Clock> clock) {
  return std::make_shared<CasesState>(std::move(client), std::move(runner_token), std::move(engines),
                                      case_concurrency, std::move(spool), std::move(clock));
}

// The record shared by a reservation and its handles. The flag makes a second give-back do
// nothing; without it, the second would lower counters that by then may belong to a newer poll's
// offer. It shares ownership of the state, so giving back works even when this is the last owner.
struct CapacityReservation::Held {
  Held(std::shared_ptr<CasesState> state, wire::CaseCapacity capacity)
      : state(std::move(state)), capacity(capacity) {}
  void give_back() {
    if (given_back) return;
    given_back = true;
    release_capacity(*state, capacity);
  }
  const std::shared_ptr<CasesState> state;
  const wire::CaseCapacity capacity;
  bool given_back = false;
};

// Raises no counter: the caller must already have reserved `capacity`, as `offer_capacity` does.
CapacityReservation::CapacityReservation(std::shared_ptr<CasesState> state, wire::CaseCapacity capacity)
    : held_(std::make_shared<Held>(std::move(state), capacity)) {}

// The old reservation is given back before the new one replaces it; the check keeps a self-move
// from giving back its own.
CapacityReservation& CapacityReservation::operator=(CapacityReservation&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::move(other.held_);
  }
  return *this;
}

// The reference points into the shared record, so it must not be used after `release()`. An empty
// reservation answers with a default capacity.
const wire::CaseCapacity& CapacityReservation::capacity() const {
  static const wire::CaseCapacity kNothing{};
  return held_ ? held_->capacity : kNothing;
}

void CapacityReservation::release() {
  if (!held_) return;
  held_->give_back();
  held_.reset();
}

// Does nothing when the reservation is already gone. The owner keeps its record, so its
// `capacity()` still tells what was offered.
void CapacityReservation::release(const Handle& handle) {
  if (auto held = handle.lock()) held->give_back();
}

std::vector<wire::HeldCase> held_cases(CasesState& state) {
  std::vector<wire::HeldCase> running;
  running.reserve(state.running.claimed.size());
  for (const auto& [id, entry] : state.running.claimed) {
    running.push_back(wire::HeldCase{id, entry.attempt, entry.started, entry.note});
  }
  return wire::merge_held_cases(std::move(running), state.spool_view.held);
}

namespace {

// The cases that the spool still has room for with `in_flight` cases claimed or offered.
std::uint64_t spool_room_beside(const SpoolView& spool, std::uint64_t in_flight) {
  const std::uint64_t by_bytes =
      state_saturating_sub(state_saturating_sub(spool.budget, spool.bytes) / kSpoolRoomPerCase, in_flight);
  const std::uint64_t by_count = state_saturating_sub(kMaxCasesHeld, spool.size + in_flight);
  return std::min(by_bytes, by_count);
}

}  // namespace

std::uint64_t spool_room_for_claims(CasesState& state) {
  return spool_room_beside(state.spool_view, state.running.claimed.size());
}

std::uint64_t free_browser_slots(CasesState& state) {
  std::uint64_t browser_cases = 0;
  for (const auto& [id, entry] : state.running.claimed) {
    if (!entry.desktop) ++browser_cases;
  }
  return state_saturating_sub(state.case_concurrency, browser_cases);
}

CapacityReservation offer_capacity(const std::shared_ptr<CasesState>& state) {
  const wire::DesktopStatus desktop_now = state->engines->desktop_status();
  const bool desktop_free = desktop_now.enabled && desktop_now.available && !state->engines->desktop_holder();
  const wire::BrowserStatus browser_now = state->engines->browser_status();

  RunningCases& running = state->running;
  std::uint64_t browser_cases = 0;
  bool desktop_held = false;
  for (const auto& [id, entry] : running.claimed) {
    if (entry.desktop) {
      desktop_held = true;
    } else {
      ++browser_cases;
    }
  }
  // Reservations count as in flight, so two open polls cannot offer the same place. Example:
  // concurrency 4, one browser case claimed, one reserved and a spool with 5 places give
  // `in_flight` 2, `room` 3 and `free_browser` 2, so two browser cases are offered and the desktop
  // may be too.
  const std::uint64_t in_flight =
      running.claimed.size() + running.reserved_browser + (running.reserved_desktop ? 1 : 0);
  const std::uint64_t room = spool_room_beside(state->spool_view, in_flight);
  const std::uint64_t free_browser =
      browser_now.available
          ? state_saturating_sub(state->case_concurrency, browser_cases + running.reserved_browser)
          : 0;
  wire::CaseCapacity offer;
  offer.browser = static_cast<std::uint32_t>(std::min(free_browser, room));
  // Browser cases take the room first; the desktop needs a place beyond them. With `room` 2 and
  // `free_browser` 2 it is not offered.
  offer.desktop = desktop_free && !running.reserved_desktop && !desktop_held && free_browser < room;
  running.reserved_browser += offer.browser;
  if (offer.desktop) running.reserved_desktop = true;
  return CapacityReservation(state, offer);
}

void release_capacity(CasesState& state, const wire::CaseCapacity& capacity) {
  // The minimum keeps the unsigned counter from wrapping below 0.
  state.running.reserved_browser -= std::min(state.running.reserved_browser, capacity.browser);
  if (capacity.desktop) state.running.reserved_desktop = false;
}

CaseLoad case_load(CasesState& state) {
  CaseLoad load;
  load.total = state.case_concurrency;
  for (const auto& [id, entry] : state.running.claimed) {
    if (!entry.desktop) ++load.busy;
  }
  return load;
}

std::uint64_t dropped_results(CasesState& state) {
  return state_saturating_sub(state.spool_view.unreadable, state.unreadable_reported);
}

// Capped at what is still unreported: with 5 unreadable, 3 reported and a `count` of 10, it adds
// 2.
void forget_dropped_results(CasesState& state, std::uint64_t count) {
  state.unreadable_reported += std::min(count, dropped_results(state));
}

std::optional<std::string> spool_notes(CasesState& state) {
  const SpoolView& spool = state.spool_view;
  std::string notes;
  if (spool.memory_reason) {
    // Results that a stop would lose, or that the next ones would: the server learns that the runner
    // cannot keep them, for as long as the disk refuses its writes.
    notes = spool.in_memory == 0
                ? fmt::format("case results are not kept on disk ({})", *spool.memory_reason)
                : fmt::format("{} case results are not kept on disk, only in memory until uploaded ({})",
                              spool.in_memory, *spool.memory_reason);
  }
  // Cases in flight are left out here, so the note appears only when the spooled results alone
  // leave no place.
  if (spool_room(spool) == 0) {
    if (!notes.empty()) notes += "; ";
    notes += fmt::format(
        "{} case results wait for upload and fill the spool; no cases are claimed until they are uploaded",
        spool.size);
  }
  if (const std::uint64_t unreadable = dropped_results(state); unreadable > 0) {
    if (!notes.empty()) notes += "; ";
    notes += fmt::format("{} spooled case results were unreadable and set aside", unreadable);
    if (spool.quarantine_dir) notes += fmt::format(" in {}", spool.quarantine_dir->string());
  }
  if (notes.empty()) return std::nullopt;
  return notes;
}

void set_case_note(CasesState& state, const Uuid& case_id, std::uint32_t attempt,
                   std::optional<std::string> note, const std::string& test_name) {
  // Clipped before the comparison below; otherwise a long note would differ from its stored,
  // shorter form each time and wake the dispatch loop for nothing.
  if (note) *note = std::string(text::clip_chars(*note, wire::kMaxHeldNoteChars));
  const auto found = state.running.claimed.find(case_id);
  // The attempt must match too, so a late note from an earlier attempt does not land on the case's
  // newer one.
  if (found == state.running.claimed.end() || found->second.attempt != attempt ||
      found->second.note == note) {
    return;
  }
  found->second.note = note;
  if (note)
    cases_log().info("case {} case={} test={}", *note, case_id.to_string(), wire::logged_text(test_name));
  state.change_notify.notify();
}

}  // namespace tav::agent::cases
