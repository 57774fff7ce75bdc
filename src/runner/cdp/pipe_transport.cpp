// The browser's pipes on Linux: non-blocking descriptors, written from the sending thread while the
// pipe takes the text.
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "runner/cdp/pipe_transport.h"

namespace tav::runner::cdp {

namespace asio = boost::asio;

namespace {

// Makes `fd` non-blocking, for `executor` to serve.
Result<void> make_non_blocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Error(os_error_text(errno));
  return ok();
}

// The browser's input pipe (non-blocking). Texts are written at once from the sending thread while
// the pipe takes them; the rest waits in the queue, and one wait for the pipe to drain at a time
// writes it later.
class DescriptorPipeWriter final : public internal::PipeWriter,
                                   public std::enable_shared_from_this<DescriptorPipeWriter> {
 public:
  explicit DescriptorPipeWriter(asio::posix::stream_descriptor stream) : stream_(std::move(stream)) {}

  bool push(std::uint64_t id, std::string text) override {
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

  void close_senders() override {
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

  std::mutex mutex_;
  asio::posix::stream_descriptor stream_;  // guarded by `mutex_`
  std::deque<Entry> entries_;              // guarded by `mutex_`
  std::size_t front_written_ = 0;  // bytes of the first entry written, its NUL counted; guarded by `mutex_`
  bool waiting_ = false;           // guarded by `mutex_`
  bool senders_gone_ = false;      // guarded by `mutex_`
  bool stopped_ = false;           // guarded by `mutex_`
};

}  // namespace

Result<std::shared_ptr<internal::PipeWriter>> internal::open_pipe_writer(
    const asio::any_io_executor& executor, UniqueFd fd) {
  TAV_TRY(make_non_blocking(fd));
  asio::posix::stream_descriptor stream(executor);
  boost::system::error_code error;
  stream.assign(fd.get(), error);
  if (error) return Error(os_error_text(error.value()));
  fd.release();
  return std::shared_ptr<PipeWriter>(std::make_shared<DescriptorPipeWriter>(std::move(stream)));
}

Result<async::PipeStream> open_pipe_reader(const asio::any_io_executor& executor, UniqueFd fd) {
  TAV_TRY(make_non_blocking(fd));
  async::PipeStream stream(executor);
  boost::system::error_code error;
  stream.assign(fd.get(), error);
  if (error) return Error(os_error_text(error.value()));
  fd.release();
  return stream;
}

}  // namespace tav::runner::cdp
