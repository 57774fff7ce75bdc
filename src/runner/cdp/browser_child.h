// Starting a Chromium-family browser with its DevTools pipe, and owning the process.
//
// On Linux the browser reads commands on its descriptor 3 and writes answers and events on
// descriptor 4 ("--remote-debugging-pipe"); its standard error is a pipe to the runner, its standard
// input and output are /dev/null, and no other descriptor of the runner reaches it. The browser leads
// a process group of its own, so that ending it also ends the helper processes it starts. On Windows
// the two pipes are inherited handles named on its command line ("--remote-debugging-pipe" and then
// "--remote-debugging-io-pipes=<read>,<write>"), no other handle is inherited, and a job object stands in for
// the process group (browser_child_win32.cpp). The runner's pipe ends are descriptors on both (on Windows, C
// runtime descriptors over overlapped handles), for pipe_transport.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/fd.h"

namespace tav::runner::cdp {

// The browser process. Destroying it (or `terminate`) kills the browser's process group and the
// process itself, then reaps the process: when it has not ended at once, on the blocking pool of the
// executor given to `reap_on` (in place without one), waiting at most `kReapBound`.
class BrowserChild {
 public:
  // After the kill only a process stuck in the kernel takes this long; it is then left unreaped.
  static constexpr auto kReapBound = std::chrono::seconds(10);

  // What the system gives to watch and end the process by (a pid descriptor; a process handle and a
  // job object).
  struct Watch;

  BrowserChild();
  BrowserChild(pid_t pid, std::unique_ptr<Watch> watch);
  BrowserChild(BrowserChild&& other) noexcept;
  BrowserChild& operator=(BrowserChild&& other) noexcept;
  BrowserChild(const BrowserChild&) = delete;
  BrowserChild& operator=(const BrowserChild&) = delete;
  ~BrowserChild();

  pid_t pid() const { return pid_; }

  // True while the process has not exited; never blocks. A failed test counts as not running.
  bool is_running() const;

  // Waits up to `limit` for the process to exit, on the process itself.
  boost::asio::awaitable<void> wait_for_exit(std::chrono::steady_clock::duration limit) const;

  // Kills and reaps the process (see above); does nothing once done.
  void terminate();

  // Where a reap that must wait goes: the blocking pool of `executor`'s context, which the context
  // joins before it goes. The child must then be destroyed before that context.
  void reap_on(boost::asio::any_io_executor executor) { reaper_ = std::move(executor); }

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Watch> watch_;  // none once done
  boost::asio::any_io_executor reaper_;
};

// What a successful start hands over: the process and the runner's three pipe ends.
struct SpawnedBrowser {
  BrowserChild child;
  UniqueFd stderr_read;  // the browser's standard error
  UniqueFd output_read;  // the browser's DevTools output (its descriptor 4)
  UniqueFd input_write;  // the browser's DevTools input (its descriptor 3)
};

// Starts `executable` with "--remote-debugging-pipe" (on Windows, and the handles' flag after it)
// followed by `args`. Fails with the system error's
// text; then nothing is left to release. `local_service` runs the browser under the Windows
// LocalService account, with that account's environment, on the window station the system gives
// its logon session; other systems have no such account and fail with "Operation not supported".
Result<SpawnedBrowser> spawn_browser_process(const std::filesystem::path& executable,
                                             const std::vector<std::string>& args, bool local_service);

}  // namespace tav::runner::cdp
