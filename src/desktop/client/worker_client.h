// The agent's handle on one desktop worker process, and the requests it carries.
//
// The worker is a second copy of the agent (`desktop-worker` subcommand) that drives the desktop and
// speaks the line protocol of desktop/protocol: requests go down its standard input as JSON lines,
// answers come back on its standard output matched by id, and status lines come on its standard
// error. A `WorkerClient` is shared (`std::shared_ptr`) by every task that asks the worker for
// something; any number of requests may wait at once.
//
// Bounds: the handshake waits `WorkerLimits::handshake` (20 s) for the worker's hello, and every
// request waits at most its own limit (`WorkerLimits::request` when the caller names none). A
// request whose limit passes ends the worker for all its callers, naming the request that has waited
// longest; a worker that does not answer one request would not answer the next either. A line from
// the worker longer than `kMaxWorkerLineBytes` ends the worker too: the worker runs with the desktop
// user's rights and must not be able to exhaust the agent's memory.
//
// Lifecycle: starting → running (handshake passed) → stopped (the worker exited, closed a stream, a
// write failed, or the worker was ended). A stopped client stays stopped; its owner starts a new
// worker. Destroying the last handle closes the worker's standard input and ends its process.
//
// Threads: every function may be called from any task of the runtime, and the synchronous ones from
// any thread. The client's one lock (`internal::WorkerCore`) is held only for a few steps, never
// across a suspension; what the status lines change is read through atomics.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/async/child_process.h"
#include "base/async/line_stream.h"
#include "base/json/value.h"
#include "desktop/client/worker_error.h"
#include "desktop/protocol/answer.h"
#include "desktop/protocol/request.h"
#include "desktop/protocol/session.h"

namespace tav::platform {
class SessionSpawner;
}

namespace tav::desktop::client {

namespace internal {
struct WorkerCore;
struct StateCell;
struct ClientAccess;
}  // namespace internal

using namespace std::chrono_literals;

// The first argument of every worker process, and the second of one that serves a paired runner.
inline constexpr std::string_view kWorkerSubcommand = "desktop-worker";
inline constexpr std::string_view kPairedFlag = "--paired";
// The window station and desktop of a worker started in the desktop user's session.
inline constexpr std::string_view kWorkerDesktop = "winsta0\\default";
// The protocol version that the handshake demands.
inline constexpr std::uint32_t kWorkerProtocolVersion = 5;
inline constexpr std::chrono::steady_clock::duration kHandshakeLimit = 20s;
// The bound of a request whose caller gives none: longer than any single desktop action (a full
// screenshot, a slow app start), so that only a worker that hangs reaches it.
inline constexpr std::chrono::steady_clock::duration kDefaultRequestLimit = 5min;
// The longest line read from the worker: room for a screenshot as base64 text.
inline constexpr std::size_t kMaxWorkerLineBytes = async::kDefaultMaxLineBytes;

// The waits of one client; tests shorten them.
struct WorkerLimits {
  std::chrono::steady_clock::duration handshake = kHandshakeLimit;
  std::chrono::steady_clock::duration request = kDefaultRequestLimit;
};

class WorkerClient {
 public:
  WorkerClient(const WorkerClient&) = delete;
  WorkerClient& operator=(const WorkerClient&) = delete;
  // Closes the request queue (the writer then closes the worker's standard input) and ends the
  // process.
  ~WorkerClient();

  // What the worker said about itself in the handshake.
  const protocol::Hello& hello() const { return hello_; }

 private:
  friend struct internal::ClientAccess;
  WorkerClient(std::shared_ptr<internal::WorkerCore> core, WorkerLimits limits,
               std::shared_ptr<std::atomic<bool>> stop_sharing, std::shared_ptr<std::atomic<bool>> detach,
               std::shared_ptr<internal::StateCell> state);

  std::shared_ptr<internal::WorkerCore> core_;
  WorkerLimits limits_;
  protocol::Hello hello_;                  // set by the handshake, before any other task holds the client
  std::atomic<std::uint64_t> next_id_{1};  // the handshake is request 1
  // Shared with the status-line reader, which alone writes what they point to.
  const std::shared_ptr<std::atomic<bool>> stop_sharing_;
  const std::shared_ptr<std::atomic<bool>> detach_;
  const std::shared_ptr<internal::StateCell> state_;
};

using DetachHook = std::function<void()>;

// Starts the worker as our own child: `executable desktop-worker [--paired]`, all three streams
// piped. Fails with "starting <executable>: <system error>", or as the handshake does (see
// `attach_worker`); the process has been ended then.
boost::asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> start_worker(std::string executable,
                                                                                 bool paired,
                                                                                 WorkerLimits limits = {});

// Starts the worker in Windows session `session` as the user logged on there, on `kWorkerDesktop`,
// through `spawner` (which must outlive the call). Its detach status line calls `detach_hook`
// (which hands the session to the console); its stop-sharing line changes nothing. Fails with
// "starting the worker in session <id>: <system error>", or as the handshake does.
boost::asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> start_worker_as_user(
    platform::SessionSpawner& spawner, std::string executable, std::uint32_t session, DetachHook detach_hook,
    WorkerLimits limits = {});

// Serves a started process: starts the request writer and the answer reader and performs the
// handshake within `limits.handshake`. Fails with "the worker did not answer", "the worker has
// stopped", "unexpected answer: …", the worker's own failure, or "the worker speaks protocol <n>,
// this binary 5"; the process has been ended then.
boost::asio::awaitable<WorkerResult<std::shared_ptr<WorkerClient>>> attach_worker(async::LineWriter input,
                                                                                  async::LineReader output,
                                                                                  async::ChildProcess process,
                                                                                  WorkerLimits limits = {});

// Ends the worker at once: later requests fail with "the worker has stopped", and those waiting fail
// with the worker failure "the desktop worker was ended". Any number of calls; later ones do nothing.
void end_worker(const WorkerClient& client);

bool worker_is_running(const WorkerClient& client);
// The desktop state of the worker's latest status line; none before the first one.
std::optional<protocol::Usable> worker_desktop_state(const WorkerClient& client);
bool worker_stop_sharing_requested(const WorkerClient& client);

// Sends `op` and waits for its answer within `limit`. When the limit passes first, the worker is
// ended and the result is "the worker did not answer <op> for <n>s and was ended", naming the
// request that has waited longest. An answer that arrives together with the deadline wins. A request
// the protocol cannot carry (a coordinate that is not a finite number) fails at once with the reason
// and is never sent. The worker's failure comes back unchanged.
boost::asio::awaitable<WorkerResult<json::Value>> worker_request_timed(
    std::shared_ptr<WorkerClient> client, protocol::Op op, std::chrono::steady_clock::duration limit);

// `worker_request_timed` within the client's request limit.
boost::asio::awaitable<WorkerResult<json::Value>> worker_request(std::shared_ptr<WorkerClient> client,
                                                                 protocol::Op op);

// A request's answer read as T; "unexpected answer: <reader error>" when it does not read.
template <typename T>
WorkerResult<T> worker_answer_as(WorkerResult<json::Value> answer) {
  if (!answer) return std::move(answer).error();
  auto value = protocol::decode_answer<T>(answer.value());
  if (!value) return WorkerError::client("unexpected answer: " + value.error().text());
  return std::move(value).value();
}

// `worker_request` with the answer read as T (`worker_answer_as`).
template <typename T>
boost::asio::awaitable<WorkerResult<T>> worker_call(std::shared_ptr<WorkerClient> client, protocol::Op op) {
  auto answer = co_await worker_request(std::move(client), std::move(op));
  co_return worker_answer_as<T>(std::move(answer));
}

// The worker's state of the desktop (`state`) within `limit`, as `worker_request_timed` bounds it:
// the run's check before a desktop test and the engines' refresh of the screen each give their own.
boost::asio::awaitable<WorkerResult<protocol::DesktopNow>> worker_desktop_now(
    std::shared_ptr<WorkerClient> client, std::chrono::steady_clock::duration limit);
// Registers the app profiles; the answer value is dropped.
boost::asio::awaitable<WorkerResult<void>> worker_set_profiles(
    std::shared_ptr<WorkerClient> client, std::map<std::string, protocol::AppProfile> profiles);

// The request that has waited longest, and for how long; none when none waits.
struct PendingOp {
  std::string_view op_name;
  std::chrono::steady_clock::duration waited;
};
std::optional<PendingOp> worker_pending_op(const WorkerClient& client);

}  // namespace tav::desktop::client
