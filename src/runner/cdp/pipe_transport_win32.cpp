// The browser's pipes on Windows: overlapped handles (handed over as C runtime descriptors), served
// by Asio's I/O completion port. The writer keeps one write in flight and the rest in its queue.
#include <io.h>
#include <windows.h>

#include <array>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include "platform/win32/error.h"
#include "runner/cdp/pipe_transport.h"

namespace tav::runner::cdp {

namespace asio = boost::asio;

namespace {

// The handle behind `fd`, as a handle of its own: the descriptor is closed here.
Result<HANDLE> take_handle(UniqueFd fd) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get()));
  if (handle == INVALID_HANDLE_VALUE) return Error(os_error_text(EBADF));
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return platform::win32::last_error();
  }
  return own;
}

class HandlePipeWriter final : public internal::PipeWriter,
                               public std::enable_shared_from_this<HandlePipeWriter> {
 public:
  explicit HandlePipeWriter(async::PipeStream stream) : stream_(std::move(stream)) {}

  bool push(std::uint64_t id, std::string text) override {
    {
      const std::lock_guard lock(mutex_);
      if (stopped_) return false;
      entries_.push_back(Entry{id, std::move(text)});
      if (!writing_) write_front();
    }
    return true;
  }

  void close_senders() override {
    const std::lock_guard lock(mutex_);
    senders_gone_ = true;
    if (!writing_ && entries_.empty()) close_stream();
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::string text;  // without its NUL
  };

  // Starts writing the first queued text and its NUL. Called with the lock held.
  void write_front() {
    static const char kNul = '\0';
    writing_ = true;
    const std::array<asio::const_buffer, 2> parts = {asio::buffer(entries_.front().text),
                                                     asio::buffer(&kNul, 1)};
    asio::async_write(stream_, parts,
                      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
                        self->written(error);
                      });
  }

  void written(const boost::system::error_code& error) {
    std::vector<std::uint64_t> unsent;
    {
      const std::lock_guard lock(mutex_);
      writing_ = false;
      if (error) {
        stopped_ = true;
        for (const auto& entry : entries_) unsent.push_back(entry.id);
        entries_.clear();
        close_stream();
      } else {
        entries_.pop_front();
        if (!entries_.empty()) {
          write_front();
        } else if (senders_gone_) {
          close_stream();
        }
      }
    }
    report_unsent(unsent);
  }

  void close_stream() {
    boost::system::error_code ignored;
    stream_.close(ignored);
  }

  std::mutex mutex_;
  async::PipeStream stream_;   // guarded by `mutex_`
  std::deque<Entry> entries_;  // the first one is being written while `writing_`; guarded by `mutex_`
  bool writing_ = false;       // guarded by `mutex_`
  bool senders_gone_ = false;  // guarded by `mutex_`
  bool stopped_ = false;       // guarded by `mutex_`
};

}  // namespace

Result<std::shared_ptr<internal::PipeWriter>> internal::open_pipe_writer(
    const asio::any_io_executor& executor, UniqueFd fd) {
  TAV_TRY(auto stream, open_pipe_reader(executor, std::move(fd)));
  return std::shared_ptr<PipeWriter>(std::make_shared<HandlePipeWriter>(std::move(stream)));
}

// Both directions are the same stream type; this one is named for its use.
Result<async::PipeStream> open_pipe_reader(const asio::any_io_executor& executor, UniqueFd fd) {
  TAV_TRY(const HANDLE handle, take_handle(std::move(fd)));
  async::PipeStream stream(executor);
  boost::system::error_code error;
  stream.assign(handle, error);
  if (error) {
    ::CloseHandle(handle);
    return Error(platform::win32::error_text(static_cast<std::uint32_t>(error.value())));
  }
  return stream;
}

}  // namespace tav::runner::cdp
