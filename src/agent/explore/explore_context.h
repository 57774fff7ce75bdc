// Exploration in one runner process: the shared context that the poll loop, every request task and
// the check-in read, the registry of open sessions, the set of sessions whose "open" or "try" is
// being served, and the operations on them (the census, the sweep of ended sessions, serving one
// request, posting its answer, the poll loop itself).
//
// Owner: the agent strand. The context's executor is that strand (or one nested in it); the poll
// loop, the request tasks (strands nested in it) and the check-in's reading of the load all run
// there, so the registry and the pending set are plain members. The sessions' own work runs on
// their own strands, and the context's waits are sleeps on the injected clock. A session's own
// async lock serialises the ops in it; the sweep only tries it. A session leaves the registry
// before it is closed, and is closed before its desktop is cleaned and released.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/client/agent_client.h"
#include "agent/live/live_hub.h"
#include "agent/runs/engines.h"
#include "agent/wire/explore.h"
#include "base/async/mutex.h"
#include "base/async/task_set.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "runner/explore/explore_session.h"

namespace tav::agent::explore {

// Starts a monitor's run on request (the service's); answers {"run_id": …} or {"error": …}.
using ManualRunHandle = std::function<boost::asio::awaitable<json::Value>(wire::ExploreRequest request)>;

// An open session behind its own async lock.
struct LockedSession {
  explicit LockedSession(std::shared_ptr<runner::explore::ExploreSession> session)
      : session(std::move(session)) {}
  async::Mutex lock;
  const std::shared_ptr<runner::explore::ExploreSession> session;
};

struct ExploreEntry {
  std::shared_ptr<LockedSession> session;
  std::unique_ptr<runs::DesktopHold> hold;  // a desktop session's hold; none for a browser session
  std::optional<live::LiveRegistration> live;
};

struct ExploreContextOptions {
  std::uint32_t sessions = 0;  // 0: exploration off
  bool desktop = false;
  ManualRunHandle manual_run;  // none in the paired runner
  // Every wait of the exploration (the poll's back-off and floor, the answer retries, a trial's
  // wait for the desktop) passes on it; the system's clock when none.
  std::shared_ptr<const time::Clock> clock;
  runner::explore::ExploreTimes times;
  // How long a desktop trial waits for the desktop.
  std::chrono::steady_clock::duration trial_desktop_wait = std::chrono::seconds(60);
  // Called on the context's executor after each poll that the server answered; none: nothing.
  std::function<void()> poll_answered;
};

class ExploreContext {
 public:
  // `executor` is the agent strand (or a strand nested in it): the context is used on it only.
  ExploreContext(boost::asio::any_io_executor executor, client::AgentClient client, std::string token,
                 std::shared_ptr<runs::Engines> engines, std::shared_ptr<live::LiveHub> hub,
                 ExploreContextOptions options);
  ExploreContext(const ExploreContext&) = delete;
  ExploreContext& operator=(const ExploreContext&) = delete;

  const boost::asio::any_io_executor executor;
  const client::AgentClient client;
  const std::string token;  // never logged
  const std::shared_ptr<runs::Engines> engines;
  const std::shared_ptr<live::LiveHub> hub;
  const ExploreContextOptions options;

  std::map<Uuid, ExploreEntry> registry;
  // The sessions whose "open" or "try" is being served.
  std::set<Uuid> pending;
  // The request tasks and the ends of sessions: they run to their answers whatever becomes of the
  // poll loop that started them, each holding the context.
  async::TaskSet requests;
};

// The registry's sessions followed by the pending set (a session may be listed twice).
std::vector<Uuid> explore_session_ids(ExploreContext& context);
// (in use, capacity).
std::pair<std::uint32_t, std::uint32_t> explore_session_load(ExploreContext& context);

// Takes the entry under `id` out of the registry if it still holds `expected`: an open may have put a
// new session under the same id since `expected` was looked up, and that one stays.
std::optional<ExploreEntry> take_explore_entry_if(ExploreContext& context, const Uuid& id,
                                                  const std::shared_ptr<LockedSession>& expected);

// Cleans the desktop after a desktop session (its notes logged) and releases the hold.
boost::asio::awaitable<void> release_explore_desktop(ExploreContext& context,
                                                     std::unique_ptr<runs::DesktopHold> hold);

// Ends the sessions that went idle (600 s), reached their age (1800 s) or whose surface is gone;
// a session whose op still runs is left for the next sweep.
boost::asio::awaitable<void> sweep_ended_sessions(std::shared_ptr<ExploreContext> context);

// Serves one request and posts its one answer.
boost::asio::awaitable<void> serve_explore_request(std::shared_ptr<ExploreContext> context,
                                                   wire::ExploreRequest request);
// The answer of one request, without posting it (the first phase of `serve_explore_request`).
boost::asio::awaitable<json::Value> explore_answer_for(std::shared_ptr<ExploreContext> context,
                                                       const wire::ExploreRequest& request);

// Posts the answer: up to 5 attempts, 1, 2, 4, 8, 16 s apart on the context's clock; a 4xx other
// than 429 stops at once, and so does the cancellation of the task.
boost::asio::awaitable<void> post_explore_answer(const ExploreContext& context, Uuid request,
                                                 json::Value answer);

// The trial run of a "try" request; its answer.
boost::asio::awaitable<json::Value> run_trial(std::shared_ptr<ExploreContext> context,
                                              const wire::ExploreRequest& request);

// The least time between the sending of two polls when the first was answered at once with nothing.
inline constexpr auto kExplorePollFloor = std::chrono::seconds(1);

// Polls for requests until cancelled: sweep, poll, hand the watch list to the hub, start one task per
// request; after a failure waits (Retry-After, else 2, 4, … 32 s; never under 1 s) and polls again;
// after an answer with no request given sooner than `kExplorePollFloor`, waits out the floor.
// Cancelling it (a task set's cancellation) ends it at its next wait and leaves the request tasks it
// started to their answers.
boost::asio::awaitable<void> explore_poll_loop(std::shared_ptr<ExploreContext> context);

}  // namespace tav::agent::explore
