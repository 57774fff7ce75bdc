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

namespace tav::desktop::client::internal {

// The outcome of one request: the answer value, the worker's failure or the client's.
using Answer = WorkerResult<json::Value>;
using AnswerSlot = async::Slot<Answer>;

// One request waiting for its answer.
struct PendingRequest {
  std::string_view op_name;  // the op's wire name, a static text
  std::shared_ptr<AnswerSlot> slot;
  std::chrono::steady_clock::time_point started;
};

// The desktop state of the latest status line; none before the first one. The status-line reader
// stores it and callers on any thread load it, as they do the two flags.
struct StateCell {
  std::atomic<std::optional<protocol::Usable>> value{};
  static_assert(std::atomic<std::optional<protocol::Usable>>::is_always_lock_free);
};

// The worker's running flag and what its callers share with its three tasks: the table of waiting
// requests, the request lines on their way to the writer task (which alone takes them), and the
// process.
//
// One lock over the three, because they are reached without a strand: callers add, take and end
// from their own strands and threads (a run's strand, the agent strand, the destructor of the last
// handle), while the writer and the readers run on the runtime's threads. It is held only for a few
// steps and never across a suspension; ending the process kills and reaps it under the lock, so that
// nobody sees the worker half-ended.
struct WorkerCore {
  // Cleared when the writer or the answer reader ends or the worker is ended; never set again.
  std::atomic<bool> running{true};
  std::mutex mutex;
  std::unordered_map<std::uint64_t, PendingRequest> pending;  // guarded by `mutex`
  // Unbounded: a caller never waits to hand a request over; each one is bounded by its own time
  // limit instead.
  std::deque<std::string> lines;               // guarded by `mutex`
  bool lines_closed = false;                   // guarded by `mutex`; never reopened
  std::optional<async::ChildProcess> process;  // guarded by `mutex`; taken when ended
  async::Notify line_ready;
};

// Registers `request` under `id` and queues its line for the writer, together, so that no answer
// arrives for an unknown id; false (nothing registered) once the queue is closed.
bool queue_request(WorkerCore& core, std::uint64_t id, PendingRequest request, std::string line);

// Refuses later request lines; those already queued are still written.
void close_requests(WorkerCore& core);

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
boost::asio::awaitable<void> worker_writer_task(async::LineWriter input, std::shared_ptr<WorkerCore> core);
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
inline constexpr std::size_t kMaxAnswerValues = protocol::kMaxLineValues;

// A standard-error line's bytes as text: what is not UTF-8 is replaced, and the line still counts.
std::string status_line_text(std::string_view bytes);

// One answer line read as a `Response`, refused before it is parsed when it holds more than
// `kMaxAnswerValues` values.
Result<protocol::Response> read_answer_line(std::string_view line);

// A worker's text as a log event quotes it: quoted (controls and invalid UTF-8 escaped, so that it
// cannot forge a line or reach the terminal), cut at `kMaxLoggedWorkerText` bytes with its length.
std::string logged_worker_text(std::string_view text);

}  // namespace tav::desktop::client::internal
