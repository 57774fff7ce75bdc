// The shared state of the case side: the server client, the engines, the result spool, the claimed
// cases and the capacity reservations, and the two wake-ups. Shared by the service loop (the
// check-in reads the case load and the spool's notes), the dispatch loop, every case poll, every
// case run and the upload loop.
//
// Owned by the agent strand: the service's (or the pairing's) own strand, on which the check-in and
// `run_cases` run, the polls and case runs on strands nested in it. Its members are plain; a case's
// run itself goes on a strand of its own and hands back only its result.
//
// The spool is the one part read and changed elsewhere: its disk work runs on the blocking pool,
// one piece at a time (`with_spool`), and the strand reads what the last piece left (`spool_view`).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/live/live_hub.h"
#include "agent/runs/engines.h"
#include "agent/spool/spool.h"
#include "agent/wire/case_poll.h"
#include "base/async/blocking.h"
#include "base/async/mutex.h"
#include "base/async/notify.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "runner/run/cancel_token.h"

namespace tav::agent::cases {

// The room that the spool keeps for the result of each case in flight.
inline constexpr std::uint64_t kSpoolRoomPerCase = 17'301'504;
// The most cases in flight and spooled together.
inline constexpr std::size_t kMaxCasesHeld = 200;
inline constexpr auto kDesktopWait = std::chrono::seconds(120);
// The least time from one case poll to the next when the server answered at once with nothing the
// runner could claim.
inline constexpr auto kCasePollFloor = std::chrono::seconds(1);

struct RunningCase {
  std::optional<std::string> note;
  std::shared_ptr<runner::run::CancelToken> token;
  std::uint32_t attempt = 0;
  bool desktop = false;
  bool started = false;
};

struct RunningCases {
  std::map<Uuid, RunningCase> claimed;
  std::uint32_t reserved_browser = 0;
  bool reserved_desktop = false;
};

// What the agent strand knows of the spool: as the last piece of disk work left it.
struct SpoolView {
  // Counts the pieces of disk work; a view replaces only an older one.
  std::uint64_t generation = 0;
  std::uint64_t budget = 0;
  std::uint64_t bytes = 0;
  std::size_t size = 0;
  // Entries set aside as unreadable since the spool was opened.
  std::uint64_t unreadable = 0;
  std::optional<std::filesystem::path> quarantine_dir;
  // The results held in memory only, and why results are not kept on disk: the reason stays from
  // a failed write until a write succeeds again, and always without the spool's folder.
  std::size_t in_memory = 0;
  bool on_disk = false;
  std::optional<std::string> memory_reason;
  // One held case per entry, and the entries' run ids, both ascending by run id.
  std::vector<wire::HeldCase> held;
  std::vector<Uuid> run_ids;
};

SpoolView view_of(const spool::Spool& spool, std::uint64_t generation = 0);

struct CasesState {
  CasesState(client::AgentClient client, std::string runner_token, std::shared_ptr<runs::Engines> engines,
             std::uint32_t case_concurrency, spool::Spool spool, std::shared_ptr<const time::Clock> clock)
      : client(std::move(client)),
        runner_token(std::move(runner_token)),
        engines(std::move(engines)),
        clock(std::move(clock)),
        case_concurrency(case_concurrency),
        spool(std::move(spool)),
        spool_view(view_of(this->spool)) {}

  const client::AgentClient client;
  const std::string runner_token;  // a secret: never logged
  // How long a claimed desktop case waits for the desktop.
  std::chrono::steady_clock::duration desktop_wait = kDesktopWait;
  // How soon a poll follows one that the server answered at once with nothing claimed: a server that
  // does not hold polls open is not asked again and again without a pause.
  std::chrono::steady_clock::duration poll_floor = kCasePollFloor;
  const std::shared_ptr<runs::Engines> engines;
  // Wall-clock readings (result times, the back-off's sub-second part).
  const std::shared_ptr<const time::Clock> clock;
  const std::uint32_t case_concurrency;
  // Where case runs register for live views; set before the case loop starts. None: no live views.
  std::shared_ptr<live::LiveHub> live;

  // Read and changed on the blocking pool only, by one piece of work at a time (`with_spool`); the
  // agent strand never touches it while the case side runs.
  spool::Spool spool;
  // Whose turn it is with `spool`: taken on the agent strand, given back on the pool.
  async::Mutex spool_turn;
  // The pieces of work done on `spool`; counted on the pool, under the turn.
  std::uint64_t spool_generation = 0;
  // The spool as the strand sees it.
  SpoolView spool_view;
  // Unreadable entries already reported by a check-in.
  std::uint64_t unreadable_reported = 0;

  RunningCases running;

  // The polls and the result posts that the server answered: the service's watch of its loops
  // tells one that did its work from one that keeps failing.
  std::uint64_t polls_answered = 0;
  std::uint64_t posts_answered = 0;

  // Wakes the dispatch loop: the held list or the capacity may have changed.
  async::Notify change_notify;
  // Wakes the upload loop: a result was spooled, or the server answers again.
  async::Notify upload_notify;
};

std::shared_ptr<CasesState> new_cases_state(client::AgentClient client, std::string runner_token,
                                            std::shared_ptr<runs::Engines> engines,
                                            std::uint32_t case_concurrency, spool::Spool spool,
                                            std::shared_ptr<const time::Clock> clock);

// Runs `work(spool)` on the blocking pool once the spool's turn comes, then brings the spool's view
// up to date on the caller's strand: `work`'s value, none when the caller was cancelled first.
// Work that has begun runs to its end and keeps the turn until then, also when its caller has gone.
template <typename Work>
boost::asio::awaitable<std::optional<std::invoke_result_t<Work&, spool::Spool&>>> with_spool(
    std::shared_ptr<CasesState> state, Work work) {
  using Value = std::invoke_result_t<Work&, spool::Spool&>;
  auto turn = co_await state->spool_turn.lock();
  if (!turn) co_return std::nullopt;
  auto working =
      async::run_blocking([state, work = std::move(work),
                           turn = std::move(turn).value()]() mutable -> std::pair<Value, SpoolView> {
        Value value = work(state->spool);
        SpoolView view = view_of(state->spool, ++state->spool_generation);
        turn.release();
        return {std::move(value), std::move(view)};
      });
  auto done = co_await std::move(working);
  if (!done) co_return std::nullopt;
  if (done->second.generation > state->spool_view.generation) state->spool_view = std::move(done->second);
  co_return std::move(done->first);
}

// The capacity that one poll offers, reserved from its offer until the poll's outcome is handled;
// given back when dropped unhandled, so a poll that ends without an outcome (cancelled, failed by
// an exception) leaves nothing reserved. Given back once only, whoever gives it back first: the
// poll's owner, or the dispatch loop when a newer poll takes over the offer (`Handle`).
class CapacityReservation {
 public:
  struct Held;
  // What the dispatch loop keeps of a reservation in flight, to give it back early.
  using Handle = std::weak_ptr<Held>;

  CapacityReservation() = default;
  CapacityReservation(std::shared_ptr<CasesState> state, wire::CaseCapacity capacity);
  CapacityReservation(CapacityReservation&& other) noexcept = default;
  CapacityReservation& operator=(CapacityReservation&& other) noexcept;
  CapacityReservation(const CapacityReservation&) = delete;
  CapacityReservation& operator=(const CapacityReservation&) = delete;
  ~CapacityReservation() { release(); }

  const wire::CaseCapacity& capacity() const;
  // Gives the capacity back now (when it was not given back before); afterwards this holds nothing.
  void release();
  Handle handle() const { return held_; }
  // Gives back the reservation that `handle` names, when it is still held.
  static void release(const Handle& handle);

 private:
  std::shared_ptr<Held> held_;
};

// The held list: the claimed cases, then the spooled ones, each case once, by case id.
std::vector<wire::HeldCase> held_cases(CasesState& state);

// The cases that may still be claimed: the spool's room beside the cases claimed (an offer still
// out is no claim: a case that an older poll brings may take its place).
std::uint64_t spool_room_for_claims(CasesState& state);
// The browser cases that may still be claimed beside those claimed.
std::uint64_t free_browser_slots(CasesState& state);

// Decides what the next poll offers and reserves it.
CapacityReservation offer_capacity(const std::shared_ptr<CasesState>& state);

// Lowers the reservations by `capacity`.
void release_capacity(CasesState& state, const wire::CaseCapacity& capacity);

struct CaseLoad {
  std::uint32_t busy = 0;
  std::uint32_t total = 0;
};
CaseLoad case_load(CasesState& state);

// Spooled results set aside as unreadable and not yet reported.
std::uint64_t dropped_results(CasesState& state);
void forget_dropped_results(CasesState& state, std::uint64_t count);

// The spool's notes for the check-in's message: results not kept on disk and why, full, and
// unreadable entries set aside.
std::optional<std::string> spool_notes(CasesState& state);

// Sets or clears the note of the running case (first 256 characters); a change wakes the dispatch
// loop, so that the next poll reports it.
void set_case_note(CasesState& state, const Uuid& case_id, std::uint32_t attempt,
                   std::optional<std::string> note, const std::string& test_name);

}  // namespace tav::agent::cases
