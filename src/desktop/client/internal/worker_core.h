// What one desktop worker's client shares with the tasks that serve its three pipes.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "base/async/child_process.h"
#include "base/async/line_stream.h"
#include "base/async/notify.h"
#include "base/async/slot.h"
#include "base/json/value.h"
#include "desktop/client/worker_error.h"
#include "desktop/protocol/line_values.h"
#include "desktop/protocol/response.h"
#include "desktop/protocol/session.h"

namespace tav::desktop::internal {

// The outcome of one request: the answer value, the worker's failure or the client's.
using Answer = WorkerResult<json::Value>;
using AnswerSlot = async::Slot<Answer>;

// One request waiting for its answer.
struct PendingRequest {
  std::string_view op_name;  // the op's wire name, a static text
  std::shared_ptr<AnswerSlot> slot;
  std::chrono::steady_clock::time_point started;
};

// The desktop state of the latest status line; none before the first one.
struct StateCell {
  // The status-line reader writes it; callers on other threads read it through the client.
  std::mutex mutex;
  std::optional<Usable> value;  // guarded by `mutex`
};

// Request lines on their way to the writer task, which alone takes them. Unbounded: a caller never
// waits to hand a request over; each one is bounded by its own time limit instead.
class RequestQueue {
 public:
  // Queues `line`; false when the queue is closed.
  bool push(std::string line);
  // The next line, or none once the queue is closed and empty (or the wait was cancelled).
  boost::asio::awaitable<std::optional<std::string>> pop();
  // Refuses later lines; those already queued are still taken.
  void close();

 private:
  // Callers push from their own strands; the writer task pops.
  std::mutex mutex_;
  std::deque<std::string> lines_;  // guarded by `mutex_`
  bool closed_ = false;            // guarded by `mutex_`
  async::Notify ready_;
};

// The worker's running flag, its table of waiting requests and its process.
//
// Lock order: `process_mutex` and `pending_mutex` are never held together.
struct WorkerCore {
  // Cleared when the writer or the answer reader ends or the worker is ended; never set again.
  std::atomic<bool> running{true};
  // The callers' coroutines add and take requests while the answer reader completes them; they
  // run on different threads of the runtime.
  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, PendingRequest> pending;  // guarded by `pending_mutex`
  // Any caller, the writer and the readers may end the worker; the first one reaps the process.
  std::mutex process_mutex;
  std::optional<async::ChildProcess> process;  // guarded by `process_mutex`; taken when ended
};

// Ends the worker: clears the running flag, ends the process, and completes every waiting request
// with `failure`. Later calls find nothing left to do.
void end_worker_core(WorkerCore& core, const WorkerError& failure);

// The process's end for a client that is going away; requests are left to the answer reader.
void end_process(WorkerCore& core);

// What the status lines change, each part optional.
struct StatusTargets {
  std::shared_ptr<std::atomic<bool>> stop_sharing;
  std::shared_ptr<std::atomic<bool>> detach;
  std::function<void()> detach_hook;
  std::shared_ptr<StateCell> state;
};

// The three tasks of one worker. Each runs until its stream or queue ends and reports nothing.
boost::asio::awaitable<void> worker_writer_task(async::LineWriter input, std::shared_ptr<RequestQueue> queue,
                                                std::shared_ptr<WorkerCore> core);
boost::asio::awaitable<void> worker_answer_reader(async::LineReader output, std::shared_ptr<WorkerCore> core);
// `core` ends the worker when a line outgrows its limit; the reader holds no other part of it.
boost::asio::awaitable<void> worker_stderr_reader(async::LineReader errors, StatusTargets targets,
                                                  std::shared_ptr<WorkerCore> core);

// Acts on one standard-error line as the status-line reader does, and logs it (cut at
// `kMaxLoggedWorkerText` bytes, with its full length).
void handle_status_line(std::string_view line, const StatusTargets& targets);

// What a log event quotes of a worker's text at most: the text comes from a less-privileged process.
inline constexpr std::size_t kMaxLoggedWorkerText = 4096;
// The JSON values one answer line may hold (`line_values.h`).
inline constexpr std::size_t kMaxAnswerValues = kMaxLineValues;

// A standard-error line's bytes as text: what is not UTF-8 is replaced, and the line still counts.
std::string status_line_text(std::string_view bytes);

// One answer line read as a `Response`, refused before it is parsed when it holds more than
// `kMaxAnswerValues` values.
Result<Response> read_answer_line(std::string_view line);

// A worker's text as a log event quotes it: quoted (controls and invalid UTF-8 escaped, so that it
// cannot forge a line or reach the terminal), cut at `kMaxLoggedWorkerText` bytes with its length.
std::string logged_worker_text(std::string_view text);

}  // namespace tav::desktop::internal
