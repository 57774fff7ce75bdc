// The live view hub of one main loop: runs register under a key (`LiveKey`) and get the board they
// write their progress into; the server's watch lists open and close views, and each open view has
// one posting task that follows its key's current run and streams its board to the server.
//
// Owner: the agent strand, the executor the hub is made with. The keys' slots, the views and the
// desktop views are plain members read and changed there only: the watch list, the open views and
// the desktop note are the agent's own calls, and each view's task runs on a strand nested in the
// agent strand. A run may register and end its registration from any thread (its own strand): those
// two post their change of the slots onto the agent strand, in the order they were made, and touch
// nothing else of the hub but the board, which has its own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/wire/live.h"
#include "base/async/notify.h"
#include "base/async/semaphore.h"
#include "base/uuid.h"
#include "runner/live/live_board.h"
#include "runner/live/live_feed.h"

namespace tav::agent::live {

// What a run registers as, and what a view follows.
struct LiveKey {
  enum class Kind : std::uint8_t { Case, Session, Monitor };
  Kind kind = Kind::Case;
  Uuid id;              // the case or session
  std::string monitor;  // the monitor's name

  static LiveKey for_case(Uuid id) { return {Kind::Case, id, {}}; }
  static LiveKey for_session(Uuid id) { return {Kind::Session, id, {}}; }
  static LiveKey for_monitor(std::string name) { return {Kind::Monitor, {}, std::move(name)}; }

  // `Case(<uuid>)`, `Session(<uuid>)`, `Monitor("<name>")`.
  std::string debug_text() const;
  friend auto operator<=>(const LiveKey&, const LiveKey&) = default;
};

// Posts one body for one view; failures become `Failed` (try again) or `Stop`.
using LivePoster = runner::live::LiveSink;

// The post to the server's live endpoint, with its 30 s limit, as the hub's poster.
LivePoster live_poster(client::AgentClient client, std::string token);

// Refreshes the desktop worker's note from whether any view streams a desktop run.
using LiveDesktopNote = std::function<boost::asio::awaitable<void>(bool desktop_views)>;

class LiveHub;

// A run's registration; dropping it ends it (a run that reached its target and did not end is
// marked ended with "the run ended on the runner"), on any thread. Move-only.
class LiveRegistration {
 public:
  LiveRegistration(std::shared_ptr<LiveHub> hub, LiveKey key, std::shared_ptr<runner::live::LiveBoard> board);
  LiveRegistration(LiveRegistration&& other) noexcept = default;
  LiveRegistration& operator=(LiveRegistration&& other) noexcept;
  LiveRegistration(const LiveRegistration&) = delete;
  LiveRegistration& operator=(const LiveRegistration&) = delete;
  ~LiveRegistration();

  const std::shared_ptr<runner::live::LiveBoard>& board() const { return board_; }
  const LiveKey& key() const { return key_; }

 private:
  void end();
  std::shared_ptr<LiveHub> hub_;
  LiveKey key_;
  std::shared_ptr<runner::live::LiveBoard> board_;
};

class LiveHub : public std::enable_shared_from_this<LiveHub> {
 public:
  // `executor` is the agent strand, which owns the hub. `enabled` false: nothing registers, no view
  // opens. `times` are the feed's periods (1 s, 0.5 s, 2 s unless a test shortens them).
  static std::shared_ptr<LiveHub> create(boost::asio::any_io_executor executor, bool enabled,
                                         LivePoster poster, LiveDesktopNote desktop_note = nullptr,
                                         runner::live::LiveFeedTimes times = {});
  LiveHub(const LiveHub&) = delete;
  LiveHub& operator=(const LiveHub&) = delete;
  ~LiveHub();

  bool enabled() const { return enabled_; }

  // A new board, which takes the key's slot once the post of it has run on the agent strand; none
  // when the hub is disabled. Callable from any thread.
  std::optional<LiveRegistration> register_run(LiveKey key, std::string test, runner::live::RunKind kind,
                                               runner::api::EngineKind engine, std::optional<Uuid> run_id);
  // On the agent strand only, as the rest: the open views' ids in ascending order; none when disabled.
  std::optional<std::vector<Uuid>> open_views() const;
  // Makes the open views match `watch`: views no longer listed (or listed changed) close, new ones open.
  void apply_watch(const std::vector<wire::LiveWatch>& watch);
  // Records whether the view streams a desktop run now, then refreshes the desktop note.
  boost::asio::awaitable<void> mark_desktop_view(const Uuid& view, bool desktop);
  // Whether some view streams a desktop run now.
  bool has_desktop_views() const;

 private:
  friend class LiveRegistration;
  struct Slot;
  struct View;
  struct Follower;
  LiveHub(boost::asio::any_io_executor executor, bool enabled, LivePoster poster, LiveDesktopNote note,
          runner::live::LiveFeedTimes times);

  // The slot changes of a registration, on the agent strand.
  void write_slot(const LiveKey& key, std::shared_ptr<runner::live::LiveBoard> board);
  void end_registration(const LiveKey& key, const std::shared_ptr<runner::live::LiveBoard>& board);
  // Posts `change` onto the agent strand, keeping the hub until it has run.
  template <typename Change>
  void post_change(Change change);
  boost::asio::awaitable<void> refresh_desktop_note();
  static boost::asio::awaitable<void> view_task(std::shared_ptr<LiveHub> hub, wire::LiveWatch watch,
                                                LiveKey key, std::shared_ptr<Follower> follower);

  const boost::asio::any_io_executor executor_;
  const bool enabled_;
  const LivePoster poster_;
  const LiveDesktopNote desktop_note_;
  const runner::live::LiveFeedTimes times_;
  async::Semaphore gate_{1};

  std::map<LiveKey, std::shared_ptr<Slot>> targets_;
  std::map<Uuid, std::shared_ptr<View>> views_;
  std::set<Uuid> desktop_views_;
};

// Closes every view of the hub when it goes (the end of the main loop that owns the hub).
struct LiveViewsCloser {
  explicit LiveViewsCloser(std::shared_ptr<LiveHub> hub) : hub(std::move(hub)) {}
  LiveViewsCloser(const LiveViewsCloser&) = delete;
  LiveViewsCloser& operator=(const LiveViewsCloser&) = delete;
  ~LiveViewsCloser() {
    if (hub) hub->apply_watch({});
  }
  std::shared_ptr<LiveHub> hub;
};

}  // namespace tav::agent::live
