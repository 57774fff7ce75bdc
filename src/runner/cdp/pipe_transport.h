// The pipes between the runner and the browser as the connection uses them: the writer of the
// browser's input and the runner's reading ends. Each system has its own form: non-blocking
// descriptors on Linux (pipe_transport.cpp), overlapped handles behind C runtime descriptors on
// Windows (pipe_transport_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/line_stream.h"
#include "base/error.h"
#include "base/fd.h"

namespace tav::runner::cdp {

class CdpConnection;

namespace internal {

// The browser's input pipe. Texts go out in order, each followed by its NUL. A failed write stops
// the writer: the queued commands fail as closed, and later texts are refused.
class PipeWriter {
 public:
  virtual ~PipeWriter() = default;

  void set_owner(std::weak_ptr<CdpConnection> owner) { owner_ = std::move(owner); }

  // Queues `text` and writes what the pipe takes now. False once the writer has stopped: the text is
  // discarded.
  virtual bool push(std::uint64_t id, std::string text) = 0;

  // The connection has been freed: no more texts will come; the pipe closes once the queue is written.
  virtual void close_senders() = 0;

 protected:
  // Fails the commands `unsent` at the connection. Called outside the writer's own lock: the
  // connection takes its own.
  void report_unsent(const std::vector<std::uint64_t>& unsent) const;

 private:
  // Holds no reference: the connection's end is what closes an idle pipe.
  std::weak_ptr<CdpConnection> owner_;  // set before the first push
};

// The writer of the pipe end `fd` (the browser's input), served by `executor`.
Result<std::shared_ptr<PipeWriter>> open_pipe_writer(const boost::asio::any_io_executor& executor,
                                                     UniqueFd fd);

}  // namespace internal

// A pipe end of the runner's that it reads (the browser's output or standard error), served by
// `executor` without blocking it.
Result<async::PipeStream> open_pipe_reader(const boost::asio::any_io_executor& executor, UniqueFd fd);

}  // namespace tav::runner::cdp
