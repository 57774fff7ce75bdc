/*
 * Registers each outgoing command in a pending table, hands its text to the pipe writer and lets
 * the caller's coroutine wait on a slot shared with the table entry. Failure travels through
 * destruction: an entry taken out of the table and let go completes its slot as closed, which is
 * how the end of the pipe and a stopped writer fail their commands. Such entries are moved out
 * under the lock and destroyed after it, so waiters are not woken while it is held.
 */
#include "runner/cdp/connection.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/internal/ignore_sigpipe.h"
#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/log/output.h"
#include "runner/cdp/pipe_framing.h"
#include "runner/cdp/pipe_transport.h"

namespace tav::runner::cdp {

namespace asio = boost::asio;

namespace internal {

spdlog::logger& cdp_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::cdp");
  return log;
}

// The first characters of a session id: enough to tell a run's few sessions apart in the log.
std::string_view cdp_session_tag(const std::optional<std::string>& session_id) {
  if (!session_id) return "browser";
  // The view points into the caller's string and is valid only as long as that string; an id of
  // eight characters or fewer comes back whole.
  return std::string_view(*session_id).substr(0, 8);
}

// The browser's output, read into one splitter's buffer and dispatched frame by frame until the pipe
// ends, a read fails or a frame exceeds the limit.
struct PipeReader {
  // The shared pointer keeps the connection alive until this loop is done, even when no caller
  // refers to it any more.
  static asio::awaitable<void> run(std::shared_ptr<CdpConnection> connection, async::PipeStream stream) {
    FrameSplitter frames;
    while (!frames.overflowed()) {
      const auto space = frames.space();
      const auto [error, got] = co_await stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                                asio::as_tuple(asio::use_awaitable));
      if (error) break;
      frames.commit(got);
      while (const auto frame = frames.next()) connection->dispatch_frame(*frame);
    }
    // Reached by each way out of the loop, so a last frame that is still to be had is dispatched
    // before the waiting commands are failed.
    if (const auto frame = frames.finish()) connection->dispatch_frame(*frame);
    connection->close_after_pipe_end();
  }
};

// Where one command's outcome arrives: completed once by the pipe reader (or by whoever removes the
// command), awaited by the caller's coroutine.
class ReplySlot {
 public:
  void complete(CdpResult<json::Value> outcome) {
    {
      const std::lock_guard lock(mutex_);
      // An answered command is completed again by its destructor; that later outcome is dropped
      // here.
      if (outcome_) return;
      outcome_.emplace(std::move(outcome));
    }
    ready_.notify();
  }

  // The outcome is checked before each wait, so one that arrived early is returned without
  // suspending. It is moved out while the slot stays marked as filled, so a slot is to be waited
  // on once.
  boost::asio::awaitable<CdpResult<json::Value>> wait() {
    while (true) {
      {
        const std::lock_guard lock(mutex_);
        if (outcome_) co_return std::move(*outcome_);
      }
      if (!co_await ready_.wait()) co_return CdpError::closed();
    }
  }

 private:
  std::mutex mutex_;
  std::optional<CdpResult<json::Value>> outcome_;  // guarded by `mutex_`
  async::Notify ready_;
};

PendingCommand::PendingCommand(std::string method, std::optional<std::string> session_id,
                               std::shared_ptr<ReplySlot> reply)
    : method(std::move(method)), session_id(std::move(session_id)), reply(std::move(reply)) {}

PendingCommand::~PendingCommand() {
  // A moved-from command has a null slot, so moving an entry out of the table does not fail it;
  // only its last holder does.
  if (reply) reply->complete(CdpError::closed());
}

void PendingCommand::complete(CdpResult<json::Value> outcome) {
  if (reply) reply->complete(std::move(outcome));
}

}  // namespace internal

void internal::PipeWriter::report_unsent(const std::vector<std::uint64_t>& unsent) const {
  if (unsent.empty()) return;
  if (const auto owner = owner_.lock()) owner->fail_unsent(unsent);
}

void CdpConnection::fail_unsent(const std::vector<std::uint64_t>& ids) {
  std::vector<internal::PendingCommand> failed;  // each fails as closed when destroyed, after the lock
  const std::lock_guard lock(pending_mutex_);
  for (const auto id : ids) {
    // An id without an entry is skipped: it was sent without a waiter, or its command has already
    // been answered or failed.
    if (auto entry = pending_.extract(id)) failed.push_back(std::move(entry.mapped()));
  }
}

CdpConnection::CdpConnection(Passkey, std::shared_ptr<internal::PipeWriter> outgoing)
    : outgoing_(std::move(outgoing)) {}

CdpConnection::~CdpConnection() { outgoing_->close_senders(); }

void CdpConnection::close_after_pipe_end() {
  std::unordered_map<std::uint64_t, internal::PendingCommand> waiting;
  {
    const std::lock_guard lock(pending_mutex_);
    closed_.store(true);
    waiting.swap(pending_);
  }
  waiting.clear();  // each command fails as closed
  // Declared outside the locked block so that the senders, the last of which ends its channel, are
  // destroyed after the routes lock is released.
  internal::EventRoutes dropped;
  {
    const std::lock_guard lock(routes_mutex_);
    std::swap(dropped, routes_);
  }
}

std::size_t CdpConnection::pending_commands() const {
  const std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

CdpResult<std::shared_ptr<internal::ReplySlot>> CdpConnection::begin_command(
    const std::optional<std::string>& session_id, const std::string& method, const json::Value& params,
    ResultReader read_result) {
  // This check only saves building the text; the one made again under the lock decides, because
  // the pipe can end in between.
  if (closed_.load()) return CdpError::closed();
  const auto id = next_id_.fetch_add(1);
  auto text = write_command(id, method, params, session_id);
  auto reply = std::make_shared<internal::ReplySlot>();
  {
    const std::lock_guard lock(pending_mutex_);
    if (closed_.load()) return CdpError::closed();
    // A refusal leaves its id unused, which does no harm since ids need only be unique: if 41 is
    // refused here, the next command still gets 42.
    if (pending_.size() >= kMaxPendingCommands) {
      return CdpError::protocol(method, "too many commands waiting for the browser");
    }
    internal::PendingCommand command(method, session_id, reply);
    command.read_result = std::move(read_result);
    // The entry goes in before the text is pushed, since the answer can reach the reader before
    // the push returns.
    pending_.emplace(id, std::move(command));
  }
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    log.debug("send id={} method={} session={}", id, method, internal::cdp_session_tag(session_id));
  }
  if (!outgoing_->push(id, std::move(text))) {
    // Outlives the lock below, so the command is destroyed after its release. It stays empty when
    // the end of the pipe or the writer's report took the entry first.
    std::optional<internal::PendingCommand> removed;
    {
      const std::lock_guard lock(pending_mutex_);
      if (auto entry = pending_.extract(id)) removed.emplace(std::move(entry.mapped()));
    }
    return CdpError::closed();
  }
  return reply;
}

// Takes its id from the same counter as awaited commands, so its answer cannot match another's
// entry. With no entry of its own it does not count towards the limit on waiting commands.
void CdpConnection::send_nowait(const std::optional<std::string>& session_id, std::string_view method,
                                const json::Value& params) {
  const auto id = next_id_.fetch_add(1);
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    log.debug("send id={} method={} session={} unanswered", id, method,
              internal::cdp_session_tag(session_id));
  }
  (void)outgoing_->push(id, write_command(id, method, params, session_id));
}

Result<std::shared_ptr<CdpConnection>> start_connection(const asio::any_io_executor& executor,
                                                        UniqueFd read_fd, UniqueFd write_fd) {
  async::internal::ignore_sigpipe();
  TAV_TRY(auto writer, internal::open_pipe_writer(executor, std::move(write_fd)));
  TAV_TRY(auto output, open_pipe_reader(executor, std::move(read_fd)));
  auto connection = std::make_shared<CdpConnection>(CdpConnection::Passkey{}, writer);
  // Set before the connection is handed out, so that even the first command has an owner to be
  // reported to if its text cannot be written.
  writer->set_owner(connection);
  async::spawn_logged(executor, internal::PipeReader::run(connection, std::move(output)),
                      "browser pipe reader");
  return connection;
}

boost::asio::awaitable<CdpResult<json::Value>> send_command(std::shared_ptr<CdpConnection> connection,
                                                            std::optional<std::string> session_id,
                                                            std::string method, json::Value params) {
  // Runs when the awaitable is first awaited, not when the function is called; the arguments are
  // taken by value so that they last until then.
  auto reply = connection->begin_command(session_id, method, params);
  if (!reply) co_return reply.error();
  co_return co_await reply.value()->wait();
}

boost::asio::awaitable<CdpResult<json::Value>> send_command_reading(std::shared_ptr<CdpConnection> connection,
                                                                    std::optional<std::string> session_id,
                                                                    std::string method, json::Value params,
                                                                    ResultReader read) {
  auto reply = connection->begin_command(session_id, method, params, std::move(read));
  if (!reply) co_return reply.error();
  co_return co_await reply.value()->wait();
}

boost::asio::awaitable<std::vector<CdpResult<json::Value>>> send_commands(
    std::shared_ptr<CdpConnection> connection, std::optional<std::string> session_id,
    std::vector<CdpCommand> commands) {
  std::vector<CdpResult<std::shared_ptr<internal::ReplySlot>>> replies;
  replies.reserve(commands.size());
  for (const auto& command : commands) {
    replies.push_back(connection->begin_command(session_id, command.method, command.params));
  }
  std::vector<CdpResult<json::Value>> outcomes;
  outcomes.reserve(replies.size());
  // Waiting in list order loses nothing, because an early answer stays in its slot. If the second
  // of three commands is refused, the list holds the first outcome, the refusal, then the third
  // outcome.
  for (auto& reply : replies) {
    if (!reply) {
      outcomes.emplace_back(reply.error());
      continue;
    }
    outcomes.push_back(co_await reply.value()->wait());
  }
  co_return outcomes;
}

Result<ChromiumStart> spawn_chromium(const asio::any_io_executor& executor,
                                     const std::filesystem::path& executable,
                                     const std::vector<std::string>& args, bool local_service) {
  TAV_TRY(auto spawned, spawn_browser_process(executable, args, local_service));
  // Arranged before the connection is set up, so it is already in place if that step returns early
  // with an error.
  spawned.child.reap_on(executor);
  TAV_TRY(auto connection,
          start_connection(executor, std::move(spawned.output_read), std::move(spawned.input_write)));
  return ChromiumStart{std::move(spawned.stderr_read), std::move(spawned.child), std::move(connection)};
}

}  // namespace tav::runner::cdp
