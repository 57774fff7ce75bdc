/*
 * Connects the runs on this runner with the live views that the server asks for. A run registers a
 * board under a key; `apply_watch` takes the server's list of views and starts a task for each new
 * one. Both meet in a `Slot` for the key, so a view may come before its run or after it. The hub's
 * maps belong to the agent strand: registrations post their changes there through `post_change`,
 * and a write wakes the tasks that follow the slot. A task feeds the board to the poster until the
 * feed, the view or the slot ends.
 */
#include "agent/live/live_hub.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "base/async/race.h"
#include "base/async/spawn.h"
#include "base/log/output.h"
#include "base/text/quote.h"

namespace tav::agent::live {

namespace asio = boost::asio;

namespace {

spdlog::logger& live_log() { return log::logger("tavolin_agent::live"); }

}  // namespace

// One key's current board, with a version that every write advances and the wake-ups of the
// views that follow it. On the agent strand.
struct LiveHub::Slot {
  std::shared_ptr<runner::live::LiveBoard> board;
  std::uint64_t version = 0;
  std::map<std::uint64_t, std::shared_ptr<async::Notify>> receivers;
  std::uint64_t next_receiver = 0;
  // Set when the slot leaves `targets_`. A task still holding it must end, since a later board for
  // the key goes into a new slot.
  bool removed = false;

  void write(std::shared_ptr<runner::live::LiveBoard> value) {
    board = std::move(value);
    ++version;
    for (auto& [id, changed] : receivers) changed->notify();
  }
};

// A view is closed by a flag and a wake-up rather than by cancelling its task: a cancellation that
// reaches a task inside a timed race can outlive the race's own state in this Asio. A closed view's
// task ends at its next wait, or at its next post, which it no longer sends. The flag is set and
// read on the agent strand, where the view's task runs.
struct LiveHub::View {
  wire::LiveWatch watch;
  std::shared_ptr<bool> closed;
  std::shared_ptr<async::Notify> changed;
};

// A view task's place on its slot; leaving it (the task ending or being cancelled) drops the
// receiver and, with the slot empty and unfollowed, the slot.
struct LiveHub::Follower {
  // Keeps the hub alive as long as the task has its place, which the destructor relies on.
  std::shared_ptr<LiveHub> hub;
  LiveKey key;
  std::shared_ptr<Slot> slot;
  std::uint64_t id = 0;
  std::shared_ptr<async::Notify> changed;
  std::shared_ptr<bool> closed;

  // On the agent strand, where the view's task ends (or on the one thread that destroys the
  // stopped runtime with the task's frame).
  ~Follower() {
    slot->receivers.erase(id);
    if (slot->receivers.empty() && !slot->board && !slot->removed) {
      const auto found = hub->targets_.find(key);
      // The key may hold a newer slot by now, so the entry goes only if it is this very one.
      if (found != hub->targets_.end() && found->second == slot) hub->targets_.erase(found);
      slot->removed = true;
    }
  }
};

template <typename Change>
void LiveHub::post_change(Change change) {
  // Posted, also from the agent strand itself: a registration's end must not overtake its start,
  // which may still wait in the strand's queue.
  asio::post(executor_, [hub = shared_from_this(), change = std::move(change)]() mutable { change(*hub); });
}

std::string LiveKey::debug_text() const {
  switch (kind) {
    case Kind::Case:
      return fmt::format("Case({})", id.to_string());
    case Kind::Session:
      return fmt::format("Session({})", id.to_string());
    case Kind::Monitor:
      return fmt::format("Monitor({})", text::quoted(monitor));
  }
  return {};
}

LivePoster live_poster(client::AgentClient client, std::string token) {
  return [client = std::move(client), token = std::move(token)](
             const Uuid& view, runner::live::LivePost post) -> asio::awaitable<runner::live::LivePostAnswer> {
    auto answer = co_await client.post_live(token, view, std::move(post));
    if (answer)
      co_return answer.value().watching ? runner::live::LivePostAnswer::Posted
                                        : runner::live::LivePostAnswer::Stop;
    const client::ClientError& error = answer.error();
    const client::StatusError* status = error.status();
    if (!status) {
      live_log().debug("live view post: {}", error.text());
      co_return runner::live::LivePostAnswer::Failed;
    }
    if (status->status == 408 || status->status == 429) {
      live_log().debug("live view post: {}", error.text());
      co_return runner::live::LivePostAnswer::Failed;
    }
    // Failed for 500 and for 502 and above, Stop for what is left: 503 gives Failed, while 501 and
    // 404 give Stop with a log line.
    if (status->status == 500 || status->status >= 502) co_return runner::live::LivePostAnswer::Failed;
    live_log().debug("live view post: {}; stopping", error.text());
    co_return runner::live::LivePostAnswer::Stop;
  };
}

LiveRegistration::LiveRegistration(std::shared_ptr<LiveHub> hub, LiveKey key,
                                   std::shared_ptr<runner::live::LiveBoard> board)
    : hub_(std::move(hub)), key_(std::move(key)), board_(std::move(board)) {}

LiveRegistration& LiveRegistration::operator=(LiveRegistration&& other) noexcept {
  if (this != &other) {
    // This registration's own run is ended first; merely overwriting the members would leave its
    // board in the hub.
    end();
    hub_ = std::move(other.hub_);
    key_ = std::move(other.key_);
    board_ = std::move(other.board_);
  }
  return *this;
}

LiveRegistration::~LiveRegistration() { end(); }

void LiveRegistration::end() {
  // Moved-from and already ended registrations have null pointers, so the destructor after an
  // `end` does nothing.
  if (!hub_ || !board_) return;
  // The board has its own lock: it is marked ended here, on the run's side, at once.
  if (board_->started() && !board_->ended()) {
    // An outcome that the run has set stays: a board already ended is skipped, as is one that
    // never started.
    board_->finish(runner::api::RunOutcome::Error, std::string_view("the run ended on the runner"));
  }
  hub_->post_change(
      [key = std::move(key_), board = std::move(board_)](LiveHub& hub) { hub.end_registration(key, board); });
  hub_.reset();
  board_.reset();
}

LiveHub::LiveHub(asio::any_io_executor executor, bool enabled, LivePoster poster, LiveDesktopNote note,
                 runner::live::LiveFeedTimes times)
    : executor_(std::move(executor)),
      enabled_(enabled),
      poster_(std::move(poster)),
      desktop_note_(std::move(note)),
      times_(std::move(times)) {}

LiveHub::~LiveHub() = default;

std::shared_ptr<LiveHub> LiveHub::create(asio::any_io_executor executor, bool enabled, LivePoster poster,
                                         LiveDesktopNote desktop_note, runner::live::LiveFeedTimes times) {
  return std::shared_ptr<LiveHub>(new LiveHub(std::move(executor), enabled, std::move(poster),
                                              std::move(desktop_note), std::move(times)));
}

std::optional<LiveRegistration> LiveHub::register_run(LiveKey key, std::string test,
                                                      runner::live::RunKind kind,
                                                      runner::api::EngineKind engine,
                                                      std::optional<Uuid> run_id) {
  if (!enabled_) return std::nullopt;
  auto board = runner::live::LiveBoard::create(std::move(test), kind, engine, run_id);
  // The caller gets its board before the slot shows it; followers hear of it once the posted write
  // has run.
  post_change([key, board](LiveHub& hub) { hub.write_slot(key, board); });
  return LiveRegistration(shared_from_this(), std::move(key), std::move(board));
}

void LiveHub::write_slot(const LiveKey& key, std::shared_ptr<runner::live::LiveBoard> board) {
  auto& slot = targets_[key];
  if (!slot) slot = std::make_shared<Slot>();
  slot->write(std::move(board));
}

void LiveHub::end_registration(const LiveKey& key, const std::shared_ptr<runner::live::LiveBoard>& board) {
  const auto found = targets_.find(key);
  if (found == targets_.end()) return;
  auto& slot = found->second;
  if (slot->board == board) slot->write(nullptr);
  if (slot->receivers.empty()) {
    slot->removed = true;
    targets_.erase(found);
  }
}

std::optional<std::vector<Uuid>> LiveHub::open_views() const {
  // None says that live views are off; an empty list says that they are on and none is open.
  if (!enabled_) return std::nullopt;
  std::vector<Uuid> ids;
  ids.reserve(views_.size());
  for (const auto& [id, view] : views_) ids.push_back(id);
  return ids;
}

bool LiveHub::has_desktop_views() const { return !desktop_views_.empty(); }

void LiveHub::apply_watch(const std::vector<wire::LiveWatch>& watch) {
  if (!enabled_) return;
  bool desktop_left = false;
  for (auto it = views_.begin(); it != views_.end();) {
    // Whole entries are compared, not just ids: a view that moved from session A to session B is
    // closed here and opened again by the second loop.
    const bool listed = std::find(watch.begin(), watch.end(), it->second->watch) != watch.end();
    if (listed) {
      ++it;
      continue;
    }
    auto view = it->second;
    *view->closed = true;
    view->changed->notify();
    // The erase stands left of `||` so that it runs even when an earlier view has already set the
    // flag.
    desktop_left = desktop_views_.erase(it->first) > 0 || desktop_left;
    live_log().debug("live view closed view={}", it->first.to_string());
    it = views_.erase(it);
  }
  for (const auto& entry : watch) {
    // A view whose task has ended keeps its entry until a list omits it, so repeating the list
    // does not start it again.
    if (views_.contains(entry.view)) continue;
    if (!wire::has_single_target(entry)) {
      live_log().warn("live view without exactly one target; ignored view={}", entry.view.to_string());
      continue;
    }
    // `has_single_target` has made sure that one target is set, so the last branch may read
    // `monitor` unchecked.
    LiveKey key = entry.session   ? LiveKey::for_session(*entry.session)
                  : entry.case_id ? LiveKey::for_case(*entry.case_id)
                                  : LiveKey::for_monitor(*entry.monitor);
    auto& slot = targets_[key];
    if (!slot) slot = std::make_shared<Slot>();
    auto follower = std::make_shared<Follower>();
    follower->hub = shared_from_this();
    follower->key = key;
    follower->slot = slot;
    follower->id = slot->next_receiver++;
    follower->changed = std::make_shared<async::Notify>();
    // Added here rather than in the task, so a board written before the task first runs is not
    // missed and the sweep below spares the slot.
    slot->receivers.emplace(follower->id, follower->changed);
    live_log().debug("live view opened view={} target={} frames={}", entry.view.to_string(), key.debug_text(),
                     entry.frames);
    auto closed = std::make_shared<bool>(false);
    auto view = std::make_shared<View>(View{entry, closed, follower->changed});
    follower->closed = std::move(closed);
    async::spawn_logged(asio::make_strand(executor_),
                        view_task(shared_from_this(), entry, key, std::move(follower)), "live view");
    views_.emplace(entry.view, std::move(view));
  }
  for (auto it = targets_.begin(); it != targets_.end();) {
    if (!it->second->board && it->second->receivers.empty()) {
      it->second->removed = true;
      it = targets_.erase(it);
    } else {
      ++it;
    }
  }
  if (desktop_left) {
    async::spawn_logged(executor_, refresh_desktop_note(), "live desktop note");
  }
}

asio::awaitable<void> LiveHub::refresh_desktop_note() {
  auto hub = shared_from_this();
  auto permit = co_await gate_.acquire();
  if (!permit) co_return;
  // Read after the permit is granted: a refresh that had to queue reports the present state, not
  // that of when it queued.
  const bool any = has_desktop_views();
  if (!desktop_note_) co_return;
  auto refreshing = desktop_note_(any);
  co_await std::move(refreshing);
}

asio::awaitable<void> LiveHub::mark_desktop_view(const Uuid& view, bool desktop) {
  // A view closed while its task was on the way to its feed is not added, since the erase in
  // `apply_watch` has already happened.
  if (desktop && views_.contains(view))
    desktop_views_.insert(view);
  else
    desktop_views_.erase(view);
  co_await refresh_desktop_note();
}

asio::awaitable<void> LiveHub::view_task(std::shared_ptr<LiveHub> hub, wire::LiveWatch watch, LiveKey key,
                                         std::shared_ptr<Follower> follower) {
  // Holding the last board keeps its address from being reused, so the pointer comparison below
  // cannot mistake a new run for the old one.
  std::shared_ptr<runner::live::LiveBoard> last_served;
  std::uint64_t seq = 0;
  const auto closed = follower->closed;
  LivePoster poster = [hub, closed](
                          const Uuid& view,
                          runner::live::LivePost post) -> asio::awaitable<runner::live::LivePostAnswer> {
    // Asked before each post, because closing a view does not cancel a feed that is under way.
    if (*closed) co_return runner::live::LivePostAnswer::Stop;
    auto posting = hub->poster_(view, std::move(post));
    co_return co_await std::move(posting);
  };
  for (;;) {
    if (*closed) co_return;
    std::shared_ptr<runner::live::LiveBoard> current;
    while (!current) {
      if (follower->slot->removed) co_return;
      const std::shared_ptr<runner::live::LiveBoard> board = follower->slot->board;
      // A monitor's finished board may stay in the slot for a while; the task waits for another
      // instead of feeding it twice.
      if (board && board != last_served) {
        current = board;
        last_served = board;
        break;
      }
      const bool woken = static_cast<bool>(co_await follower->changed->wait());
      if (!woken || *closed) co_return;
    }
    bool started = false;
    for (;;) {
      auto started_wait = current->wait_started();
      // Waiting for the start alone could last forever if the run were replaced or withdrawn
      // before starting; a change of the slot ends that wait.
      auto changed_wait = follower->changed->wait();
      auto waited = co_await async::race(std::move(started_wait), std::move(changed_wait));
      if (waited.index() == 0) {
        started = true;
        break;
      }
      if (!std::get<1>(waited) || *closed) co_return;
      if (follower->slot->removed) co_return;
      if (follower->slot->board != current) break;
    }
    // The board was replaced or withdrawn before it started: with A queued and B then registered
    // under the same key, the task goes back and takes B.
    if (!started) continue;
    const bool desktop = current->engine() == runner::api::EngineKind::Desktop;
    if (desktop) co_await hub->mark_desktop_view(watch.view, true);
    const auto end =
        co_await runner::live::run_live_feed(current, watch.view, poster, seq, hub->times_, watch.frames);
    const bool served = end == runner::live::LiveFeedEnd::Stopped;
    if (desktop) co_await hub->mark_desktop_view(watch.view, false);
    live_log().debug("live view posts ended view={} target={} served={}", watch.view.to_string(),
                     key.debug_text(), served);
    // A case or session view ends with its first fed board. A monitor view goes back for the next
    // run, unless the feed ended as `Stopped`.
    if (served || key.kind != LiveKey::Kind::Monitor) co_return;
  }
}

}  // namespace tav::agent::live
