#include "runner/cdp/connection.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/internal/ignore_sigpipe.h"
#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/log/output.h"
#include "runner/cdp/pipe_framing.h"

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
  return std::string_view(*session_id).substr(0, 8);
}

// The browser's input pipe (non-blocking). Texts are written at once from the sending thread while
// the pipe takes them; the rest waits in the queue, and one wait for the pipe to drain at a time
// writes it later. A failed write stops the writer: the queued commands fail as closed, and later
// texts are refused.
class PipeWriter : public std::enable_shared_from_this<PipeWriter> {
 public:
  explicit PipeWriter(asio::posix::stream_descriptor stream) : stream_(std::move(stream)) {}

  void set_owner(std::weak_ptr<CdpConnection> owner) { owner_ = std::move(owner); }

  // Queues `text` and writes what the pipe takes now. False once the writer has stopped: the text is
  // discarded.
  bool push(std::uint64_t id, std::string text) {
    std::vector<std::uint64_t> unsent;
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return false;
      entries_.push_back(Entry{id, std::move(text)});
      if (!waiting_) write_queued(unsent);
    }
    report_unsent(unsent);
    return true;
  }

  // The connection has been freed: no more texts will come; the pipe closes once the queue is written.
  void close_senders() {
    const std::lock_guard lock(mutex_);
    senders_gone_ = true;
    if (!waiting_ && entries_.empty()) close_stream();
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::string text;  // without its NUL
  };

  // Writes queued texts until the queue is empty, the pipe is full (then waits for it) or a write
  // fails (then stops, collecting the ids of the texts not written). Called with the lock held.
  void write_queued(std::vector<std::uint64_t>& unsent) {
    while (!entries_.empty()) {
      // The text and its NUL in one call, from where the last partial write stopped.
      const auto& text = entries_.front().text;
      static const char kNul = '\0';
      const std::size_t text_written = std::min(front_written_, text.size());
      iovec parts[2] = {{const_cast<char*>(text.data()) + text_written, text.size() - text_written},
                        {const_cast<char*>(&kNul), 1}};
      const bool text_done = text_written == text.size();
      const auto written =
          ::writev(stream_.native_handle(), text_done ? parts + 1 : parts, text_done ? 1 : 2);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_writable();
      if (written <= 0) return stop(unsent);
      front_written_ += static_cast<std::size_t>(written);
      if (front_written_ <= text.size()) continue;
      entries_.pop_front();
      front_written_ = 0;
    }
    if (senders_gone_) close_stream();
  }

  void wait_writable() {
    waiting_ = true;
    stream_.async_wait(asio::posix::stream_descriptor::wait_write,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                         std::vector<std::uint64_t> unsent;
                         {
                           const std::lock_guard lock(self->mutex_);
                           self->waiting_ = false;
                           if (error) {
                             self->stop(unsent);
                           } else if (!self->stopped_) {
                             self->write_queued(unsent);
                           }
                         }
                         self->report_unsent(unsent);
                       });
  }

  void stop(std::vector<std::uint64_t>& unsent) {
    stopped_ = true;
    for (const auto& entry : entries_) unsent.push_back(entry.id);
    entries_.clear();
    close_stream();
  }

  void close_stream() {
    boost::system::error_code ignored;
    stream_.close(ignored);
  }

  // Outside the lock: the connection takes its own.
  void report_unsent(const std::vector<std::uint64_t>& unsent) {
    if (unsent.empty()) return;
    if (const auto owner = owner_.lock()) owner->fail_unsent(unsent);
  }

  std::mutex mutex_;
  asio::posix::stream_descriptor stream_;  // guarded by `mutex_`
  std::deque<Entry> entries_;              // guarded by `mutex_`
  std::size_t front_written_ = 0;  // bytes of the first entry written, its NUL counted; guarded by `mutex_`
  bool waiting_ = false;           // guarded by `mutex_`
  bool senders_gone_ = false;      // guarded by `mutex_`
  bool stopped_ = false;           // guarded by `mutex_`
  // Holds no reference: the connection's end is what closes an idle pipe.
  std::weak_ptr<CdpConnection> owner_;  // set before the first push
};

// The browser's output, read into one splitter's buffer and dispatched frame by frame until the pipe
// ends, a read fails or a frame exceeds the limit.
struct PipeReader {
  static asio::awaitable<void> run(std::shared_ptr<CdpConnection> connection,
                                   asio::posix::stream_descriptor stream) {
    FrameSplitter frames;
    while (!frames.overflowed()) {
      const auto space = frames.space();
      const auto [error, got] = co_await stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                                asio::as_tuple(asio::use_awaitable));
      if (error) break;
      frames.commit(got);
      while (const auto frame = frames.next()) connection->dispatch_message(read_frame(*frame));
    }
    if (const auto frame = frames.finish()) connection->dispatch_message(read_frame(*frame));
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
      if (outcome_) return;
      outcome_.emplace(std::move(outcome));
    }
    ready_.notify();
  }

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
  if (reply) reply->complete(CdpError::closed());
}

void PendingCommand::complete(CdpResult<json::Value> outcome) {
  if (reply) reply->complete(std::move(outcome));
}

}  // namespace internal

void CdpConnection::fail_unsent(const std::vector<std::uint64_t>& ids) {
  std::vector<internal::PendingCommand> failed;  // each fails as closed when destroyed, after the lock
  const std::lock_guard lock(pending_mutex_);
  for (const auto id : ids) {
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
    const std::optional<std::string>& session_id, const std::string& method, const json::Value& params) {
  if (closed_.load()) return CdpError::closed();
  const auto id = next_id_.fetch_add(1);
  auto text = write_command(id, method, params, session_id);
  auto reply = std::make_shared<internal::ReplySlot>();
  {
    const std::lock_guard lock(pending_mutex_);
    if (closed_.load()) return CdpError::closed();
    if (pending_.size() >= kMaxPendingCommands) {
      return CdpError::protocol(method, "too many commands waiting for the browser");
    }
    pending_.emplace(id, internal::PendingCommand(method, session_id, reply));
  }
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    log.debug("send id={} method={} session={}", id, method, internal::cdp_session_tag(session_id));
  }
  if (!outgoing_->push(id, std::move(text))) {
    std::optional<internal::PendingCommand> removed;
    {
      const std::lock_guard lock(pending_mutex_);
      if (auto entry = pending_.extract(id)) removed.emplace(std::move(entry.mapped()));
    }
    return CdpError::closed();
  }
  return reply;
}

void CdpConnection::send_nowait(const std::optional<std::string>& session_id, std::string_view method,
                                const json::Value& params) {
  const auto id = next_id_.fetch_add(1);
  if (auto& log = internal::cdp_log(); log.should_log(spdlog::level::debug)) {
    log.debug("send id={} method={} session={} unanswered", id, method,
              internal::cdp_session_tag(session_id));
  }
  (void)outgoing_->push(id, write_command(id, method, params, session_id));
}

namespace {

// A pipe end of the runner's, served by `executor` without blocking it.
Result<asio::posix::stream_descriptor> pipe_stream(const asio::any_io_executor& executor, UniqueFd fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Error(os_error_text(errno));
  asio::posix::stream_descriptor stream(executor);
  boost::system::error_code error;
  stream.assign(fd.get(), error);
  if (error) return Error(os_error_text(error.value()));
  fd.release();
  return stream;
}

}  // namespace

Result<std::shared_ptr<CdpConnection>> start_connection(const asio::any_io_executor& executor,
                                                        UniqueFd read_fd, UniqueFd write_fd) {
  async::internal::ignore_sigpipe();
  TAV_TRY(auto input, pipe_stream(executor, std::move(write_fd)));
  TAV_TRY(auto output, pipe_stream(executor, std::move(read_fd)));
  auto writer = std::make_shared<internal::PipeWriter>(std::move(input));
  auto connection = std::make_shared<CdpConnection>(CdpConnection::Passkey{}, writer);
  writer->set_owner(connection);
  async::spawn_logged(executor, internal::PipeReader::run(connection, std::move(output)),
                      "browser pipe reader");
  return connection;
}

boost::asio::awaitable<CdpResult<json::Value>> send_command(std::shared_ptr<CdpConnection> connection,
                                                            std::optional<std::string> session_id,
                                                            std::string method, json::Value params) {
  auto reply = connection->begin_command(session_id, method, params);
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
  spawned.child.reap_on(executor);
  TAV_TRY(auto connection,
          start_connection(executor, std::move(spawned.output_read), std::move(spawned.input_write)));
  return ChromiumStart{std::move(spawned.stderr_read), std::move(spawned.child), std::move(connection)};
}

}  // namespace tav::runner::cdp
