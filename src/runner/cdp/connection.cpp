#include "runner/cdp/connection.h"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/async/notify.h"
#include "runner/cdp/pipe_framing.h"

namespace tav::runner {
namespace internal {

// The commands for the writer thread, each its id and text. Many producers, one consumer (the
// writer).
class OutgoingQueue {
 public:
  struct Entry {
    std::uint64_t id;
    std::string text;
  };

  // False once the writer has stopped: the text is discarded.
  bool push(std::uint64_t id, std::string text) {
    {
      const std::lock_guard lock(mutex_);
      if (writer_stopped_) return false;
      entries_.push_back(Entry{id, std::move(text)});
    }
    changed_.notify_one();
    return true;
  }

  // The next entry, waiting for one; nothing once the senders are gone and the queue is drained.
  std::optional<Entry> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !entries_.empty() || senders_gone_; });
    if (entries_.empty()) return std::nullopt;
    auto entry = std::move(entries_.front());
    entries_.pop_front();
    return entry;
  }

  // The connection has been freed: no more texts will come.
  void close_senders() {
    {
      const std::lock_guard lock(mutex_);
      senders_gone_ = true;
    }
    changed_.notify_one();
  }

  // The writer has stopped: later pushes fail. Returns the ids of the entries still queued, which are
  // dropped.
  std::vector<std::uint64_t> stop_writer() {
    std::deque<Entry> dropped;
    {
      const std::lock_guard lock(mutex_);
      writer_stopped_ = true;
      dropped.swap(entries_);
    }
    std::vector<std::uint64_t> ids;
    for (const auto& entry : dropped) ids.push_back(entry.id);
    return ids;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Entry> entries_;    // guarded by `mutex_`
  bool senders_gone_ = false;    // guarded by `mutex_`
  bool writer_stopped_ = false;  // guarded by `mutex_`
};

// Where one command's outcome arrives: completed once by the reader thread (or by whoever removes the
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

void CdpConnection::writer_main(std::shared_ptr<internal::OutgoingQueue> queue,
                                std::weak_ptr<CdpConnection> connection, UniqueFd write_fd) {
  // A browser that has gone must show as a failed write, not as a signal that ends the runner.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::vector<std::uint64_t> unsent;
  while (auto entry = queue->pop()) {
    if (write_frame(write_fd.get(), entry->text)) continue;
    unsent.push_back(entry->id);
    break;
  }
  write_fd.reset();
  for (const auto id : queue->stop_writer()) unsent.push_back(id);
  if (const auto owner = connection.lock()) owner->fail_unsent(unsent);
}

void CdpConnection::fail_unsent(const std::vector<std::uint64_t>& ids) {
  std::vector<internal::PendingCommand> failed;  // each fails as closed when destroyed, after the lock
  const std::lock_guard lock(pending_mutex_);
  for (const auto id : ids) {
    if (auto entry = pending_.extract(id)) failed.push_back(std::move(entry.mapped()));
  }
}

CdpConnection::CdpConnection(Passkey, std::shared_ptr<internal::OutgoingQueue> outgoing)
    : outgoing_(std::move(outgoing)) {}

CdpConnection::~CdpConnection() { outgoing_->close_senders(); }

void CdpConnection::reader_main(std::shared_ptr<CdpConnection> connection, UniqueFd read_fd) {
  FrameReader reader(read_fd.get());
  while (const auto frame = reader.next()) {
    auto message = parse_frame(*frame);
    if (!message) continue;
    connection->dispatch_message(std::move(*message));
  }
  connection->close_after_pipe_end();
  read_fd.reset();
}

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
  (void)outgoing_->push(id, write_command(id, method, params, session_id));
}

Result<std::shared_ptr<CdpConnection>> start_connection(UniqueFd read_fd, UniqueFd write_fd) {
  auto queue = std::make_shared<internal::OutgoingQueue>();
  auto connection = std::make_shared<CdpConnection>(CdpConnection::Passkey{}, queue);
  try {
    std::thread(&CdpConnection::writer_main, queue, std::weak_ptr<CdpConnection>(connection),
                std::move(write_fd))
        .detach();
  } catch (const std::system_error& error) {
    return make_error("starting the DevTools writer thread: {}", error.what());
  }
  try {
    std::thread(&CdpConnection::reader_main, connection, std::move(read_fd)).detach();
  } catch (const std::system_error& error) {
    // The writer stops once the connection is freed, here.
    return make_error("starting the DevTools reader thread: {}", error.what());
  }
  return connection;
}

boost::asio::awaitable<CdpResult<json::Value>> send_command(std::shared_ptr<CdpConnection> connection,
                                                            std::optional<std::string> session_id,
                                                            std::string method, json::Value params) {
  auto reply = connection->begin_command(session_id, method, params);
  if (!reply) co_return reply.error();
  co_return co_await reply.value()->wait();
}

Result<ChromiumStart> spawn_chromium(const std::filesystem::path& executable,
                                     const std::vector<std::string>& args, bool local_service) {
  TAV_TRY(auto spawned, spawn_browser_process(executable, args, local_service));
  TAV_TRY(auto connection, start_connection(std::move(spawned.output_read), std::move(spawned.input_write)));
  return ChromiumStart{std::move(spawned.stderr_read), std::move(spawned.child), std::move(connection)};
}

}  // namespace tav::runner
