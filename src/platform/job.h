// A group of processes that ends as one: a Windows job object. A child started in the job is in it
// from its first instruction on, and so is every process it starts; `terminate` ends them all, and
// so does destroying the job (kill-on-close), so that nothing a run started outlives it.
//
// Linux has no such object: `Job::create` fails there with "not available on this system".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/child_process.h"
#include "base/error.h"

namespace tav::platform {

class Job {
 public:
  // A new, empty job whose processes end when the last handle to it closes.
  static Result<Job> create();

  Job(Job&&) noexcept;
  Job& operator=(Job&&) noexcept;
  ~Job();

  // Starts a child as `async::ChildProcess::spawn` does, inside the job.
  Result<async::ChildProcess> spawn(const boost::asio::any_io_executor& executor,
                                    const async::ChildOptions& options);

  // The ids of the processes in the job now (at most 4096).
  Result<std::vector<std::uint32_t>> process_ids() const;

  // Ends every process of the job with `exit_code`; returns once the system has been told, not
  // once they have ended.
  Result<void> terminate(std::uint32_t exit_code = 1);

 private:
  struct Handle;
  explicit Job(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace tav::platform
