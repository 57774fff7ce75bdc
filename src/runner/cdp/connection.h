// The DevTools connection to one browser, over the browser's two pipes.
//
// The pipes are read and written on the executor the connection was started with, like every other
// pipe of the runner. A command's text is written straight from the thread that sends it, while the
// browser's input pipe takes it; only what the pipe cannot take at once waits for it to drain. One
// coroutine reads the browser's output into a buffer that frames are parsed from in place, and
// dispatches each message (routing.cpp) before reading the next, so messages are handled one at a
// time in the order the browser wrote them, and a waiting command resumes without passing through a
// thread of the connection's own. Answers complete the waiting command by id; events go to the
// channel of the test that owns their session, browser context, frame or download. When the output
// pipe ends the connection closes: every waiting command fails with `CdpError::closed()`, every route
// is dropped (ending the channels that only routes held), and new commands fail at once.
//
// A console event on a session whose channel has closed its `ConsoleShed` is counted there before
// it is read: its method and session are looked for at the ends of the frame, and the rest of it is
// never parsed, so a page that floods its console costs little more than reading the pipe. A console
// event of a session without a route (its test has gone) is dropped unread.
//
// Guarantees: a command is either refused at once or reaches the pending table while the connection
// is still open, so the end of the pipe always answers it (closing and emptying the table happen under
// one lock). Commands have no time limit of their own: callers bound their wait with
// `async::with_timeout`, which cancels the wait; the command then stays pending until its answer, its
// session's detach or the end of the pipe. When the browser stops reading its input, the commands
// whose text could not be written fail as closed at once, and later ones are refused. At most
// `kMaxPendingCommands` wait at once; beyond that a command fails at once with "<method>: too many commands
// waiting for the browser".
//
// Threads: every member may be called from any thread; `send_command` resumes on the caller's
// executor. Writes to a browser that has gone fail rather than raise SIGPIPE (which the connection
// ignores, as the runtime does). At debug level, `tav_runner::cdp` logs each command's method when it
// is sent and when it is answered (with its round trip), and each event's method: names and ids only,
// never parameters, so that a run's timeline can be read from the log without showing its data.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/fd.h"
#include "base/json/value.h"
#include "runner/cdp/browser_child.h"
#include "runner/cdp/event_channel.h"
#include "runner/cdp/message.h"

namespace spdlog {
class logger;
}

namespace tav::runner::cdp {

inline constexpr std::size_t kMaxPendingCommands = 65536;

namespace internal {
// The connection's debug log and the short form of a session id it writes there.
spdlog::logger& cdp_log();
std::string_view cdp_session_tag(const std::optional<std::string>& session_id);

class PipeWriter;
class ReplySlot;
struct PipeReader;

// One command waiting for its answer. Destroying it unanswered fails the command as closed.
struct PendingCommand {
  PendingCommand(std::string method, std::optional<std::string> session_id, std::shared_ptr<ReplySlot> reply);
  PendingCommand(PendingCommand&&) noexcept = default;
  PendingCommand& operator=(PendingCommand&&) noexcept = default;
  ~PendingCommand();

  // Completes the command (the first completion counts).
  void complete(CdpResult<json::Value> outcome);

  std::string method;
  std::optional<std::string> session_id;  // the session the command was sent on
  std::shared_ptr<ReplySlot> reply;
  ResultReader read_result;  // set for a result read in place (`send_command_reading`)
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
};

// Where events go: session ids, browser context ids, frame (and page target) ids and download guids,
// each mapped to the sender of the test's channel.
struct EventRoutes {
  std::unordered_map<std::string, EventSender> sessions;
  std::unordered_map<std::string, EventSender> contexts;
  std::unordered_map<std::string, EventSender> frames;
  std::unordered_map<std::string, EventSender> downloads;
};
}  // namespace internal

// One command of a group for `send_commands`.
struct CdpCommand {
  std::string method;
  json::Value params;
};

class CdpConnection {
  struct Passkey {};

 public:
  CdpConnection(Passkey, std::shared_ptr<internal::PipeWriter> outgoing);
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;
  // What is still queued for the browser is written, then its input pipe closes.
  ~CdpConnection();

  // True once the browser's output pipe has ended.
  bool is_closed() const { return closed_.load(); }

  // Sends a command and registers no waiter; its answer is dropped. Does nothing once the writer has
  // stopped. Used by routing while it reads, and by callers that ignore the outcome.
  void send_nowait(const std::optional<std::string>& session_id, std::string_view method,
                   const json::Value& params);

  // Routes the events of a browser context to `sender` (replacing an earlier route).
  void route_context(std::string browser_context_id, EventSender sender);
  // Routes the browser-level events that name `frame_id` (a frame, or a page target) to `sender`.
  void route_frame(std::string frame_id, EventSender sender);
  // Removes the context's route and every other route into the same channel; an unknown context
  // changes nothing.
  void unroute_context(std::string_view browser_context_id);

  // The number of commands waiting for an answer.
  std::size_t pending_commands() const;

 private:
  friend Result<std::shared_ptr<CdpConnection>> start_connection(const boost::asio::any_io_executor& executor,
                                                                 UniqueFd read_fd, UniqueFd write_fd);
  friend class internal::PipeWriter;
  friend struct internal::PipeReader;
  friend boost::asio::awaitable<CdpResult<json::Value>> send_command(
      std::shared_ptr<CdpConnection> connection, std::optional<std::string> session_id, std::string method,
      json::Value params);
  friend boost::asio::awaitable<CdpResult<json::Value>> send_command_reading(
      std::shared_ptr<CdpConnection> connection, std::optional<std::string> session_id, std::string method,
      json::Value params, ResultReader read);
  friend boost::asio::awaitable<std::vector<CdpResult<json::Value>>> send_commands(
      std::shared_ptr<CdpConnection> connection, std::optional<std::string> session_id,
      std::vector<CdpCommand> commands);

  // Registers and queues a command; the slot that its outcome arrives in.
  CdpResult<std::shared_ptr<internal::ReplySlot>> begin_command(const std::optional<std::string>& session_id,
                                                                const std::string& method,
                                                                const json::Value& params,
                                                                ResultReader read_result = {});
  // The end of the output pipe (see the file comment).
  void close_after_pipe_end();
  // The writer has stopped: the commands whose text never reached the browser fail as closed.
  void fail_unsent(const std::vector<std::uint64_t>& ids);

  // routing.cpp: true when `frame` is a console event that is not to be read: one of a session whose
  // channel has closed its console shed (counted there, see the file comment), or of a session
  // without a route, which routing would drop.
  bool shed_console_event(std::string_view frame);
  // routing.cpp: one frame from the browser: shed, read in place for its command, or read whole and
  // dispatched.
  void dispatch_frame(std::string_view frame);
  // routing.cpp: true when `frame` answered command `id`, whose result is read in place, and has
  // completed it.
  bool read_answer_in_place(std::uint64_t id, std::string_view frame);
  // routing.cpp: one incoming message; never fails, drops what it cannot place.
  void dispatch_message(CdpMessage message);
  void dispatch_answer(CdpAnswer answer);
  void complete_answer(internal::PendingCommand& command, CdpAnswer answer);
  void dispatch_event(CdpIncomingEvent event);
  // Fails the commands waiting on session `session_id` with "Target closed". Called with the routing
  // lock held; takes the pending-command lock.
  void fail_session_commands(const std::string& session_id);

  std::shared_ptr<internal::PipeWriter> outgoing_;
  std::atomic<std::uint64_t> next_id_{1};
  // Lock order: `routes_mutex_` before `pending_mutex_`, never the other way.
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::uint64_t, internal::PendingCommand> pending_;  // guarded by `pending_mutex_`
  std::atomic<bool> closed_{false};  // written under `pending_mutex_`, never reset
  std::mutex routes_mutex_;
  internal::EventRoutes routes_;  // guarded by `routes_mutex_`
};

// Starts the connection on `write_fd` (the browser's input) and `read_fd` (its output), both served
// by `executor`. Fails only when a pipe cannot be set up; nothing is left running then.
Result<std::shared_ptr<CdpConnection>> start_connection(const boost::asio::any_io_executor& executor,
                                                        UniqueFd read_fd, UniqueFd write_fd);

// Sends a command (to the browser, or to the attached target of `session_id`) and waits for its
// outcome: the answer's "result" (null when it has none), or a `CdpError`. A cancelled wait ends with
// `CdpError::closed()`; the command itself stays pending (see the file comment).
boost::asio::awaitable<CdpResult<json::Value>> send_command(std::shared_ptr<CdpConnection> connection,
                                                            std::optional<std::string> session_id,
                                                            std::string method, json::Value params);

// `send_command` for an answer too large to hold as one value: its result is handed to `read` where it
// stands in the answer's text (message.h, `ResultReader`), on the connection's reading thread before
// the wait ends, and the outcome is null or the command's failure. What `read` fills must outlive a
// wait that is given up: the reader holds it by a shared reference.
boost::asio::awaitable<CdpResult<json::Value>> send_command_reading(std::shared_ptr<CdpConnection> connection,
                                                                    std::optional<std::string> session_id,
                                                                    std::string method, json::Value params,
                                                                    ResultReader read);

// Sends every command of `commands` on one session (the browser's when none) in list order before
// any answer is awaited, then waits until each has its outcome: the outcomes in list order, not in
// the order the answers arrive. The browser handles a session's commands in the order they come, so
// the group takes effect as the same commands sent one at a time would, in one round trip instead of
// one per command. A command refused at once has its failure in its place; the others still go out.
boost::asio::awaitable<std::vector<CdpResult<json::Value>>> send_commands(
    std::shared_ptr<CdpConnection> connection, std::optional<std::string> session_id,
    std::vector<CdpCommand> commands);

// A browser started on its DevTools pipes.
struct ChromiumStart {
  UniqueFd stderr_read;  // the browser's standard error, for `browser_stderr_reader`
  BrowserChild child;
  std::shared_ptr<CdpConnection> connection;
};

// Starts the browser (`spawn_browser_process`) and the connection on its pipes, served by `executor`.
// Fails with the system error's text.
Result<ChromiumStart> spawn_chromium(const boost::asio::any_io_executor& executor,
                                     const std::filesystem::path& executable,
                                     const std::vector<std::string>& args, bool local_service);

}  // namespace tav::runner::cdp
