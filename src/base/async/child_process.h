// Child processes with line-framed standard streams (Linux).
//
// A child starts from an argv vector, never through a shell. It gets exactly three descriptors:
// standard input, output and error, each a pipe to us (the default), /dev/null or ours; every other
// descriptor is closed in the child whatever its close-on-exec flag, and every descriptor this
// module opens is close-on-exec in the first place. Signal dispositions and the signal mask are
// reset to the defaults in the child.
//
// The process is tracked through a pidfd, so a signal can never reach a recycled pid, and waiting
// reaps it through that pidfd (`waitid(P_PIDFD)`; Linux 5.4 or later). The program must not ignore
// SIGCHLD nor reap children with `waitpid(-1)` elsewhere, or the exit status would be lost.
//
// Ownership: `ChildProcess` is the RAII handle of the process; destroying it kills the child
// (SIGKILL) if it is still running and reaps it, blocking the destroying thread for the moment the
// kernel needs to end a killed process. The pipes come out of the handle as `LineWriter` /
// `LineReader` objects that live on by themselves, so that separate tasks can own them; pipes never
// taken are closed with the handle. Everything bound to the executor must be destroyed before the
// executor's io_context.
//
// Cancellation: `wait()` follows its coroutine's cancellation slot and then fails with
// `operation_aborted`; the process is untouched. For the streams see line_stream.h.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "base/async/io_result.h"
#include "base/async/line_stream.h"

namespace tav::async {

namespace internal {
class ProcessState;
class ChildAccess;  // the Windows spawner's way to the private constructor
}  // namespace internal

// Where one standard stream of the child goes.
enum class Stdio {
  Pipe,     // a pipe to this process, taken with `take_stdin()` / `take_stdout()` / `take_stderr()`
  Null,     // /dev/null
  Inherit,  // the same stream as this process
};

struct ChildOptions {
  // The program: a path, or a bare name looked up in this process's PATH.
  std::string program;
  // The arguments after argv[0]; argv[0] is `program`.
  std::vector<std::string> args;
  // Start from an empty environment instead of this process's.
  bool clear_environment = false;
  // Changes to the environment: a value sets the variable, none removes it.
  std::map<std::string, std::optional<std::string>> environment;
  // The child's working directory; empty keeps ours.
  std::string working_directory;
  Stdio stdin_mode = Stdio::Pipe;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // The longest line that the stdout and stderr readers accept (see line_stream.h).
  std::size_t max_line_bytes = kDefaultMaxLineBytes;
};

// How a process ended: exactly one of the two is set.
struct ExitStatus {
  std::optional<int> exit_code;  // the code of a normal exit
  std::optional<int> signal;     // the signal that ended the process

  bool is_success() const { return exit_code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class ChildProcess {
 public:
  // Starts the child. Fails with `invalid_argument` for an empty program, a NUL byte in any text,
  // or an environment name that is empty or holds '='; otherwise with the operating system's error
  // (`no_such_file_or_directory` for a missing program or working directory, `permission_denied`,
  // ...). A failed start leaves no process behind.
  static IoResult<ChildProcess> spawn(const boost::asio::any_io_executor& executor,
                                      const ChildOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills the child if it is still running and reaps it.
  ~ChildProcess();

  int pid() const;

  // The pipe ends, each available once (none when the stream is not a pipe or was taken).
  std::optional<LineWriter> take_stdin();
  std::optional<LineReader> take_stdout();
  std::optional<LineReader> take_stderr();

  // Sends SIGKILL unless the child has been reaped already. Fails only with the error of the
  // signal (never for a child that has exited).
  IoResult<void> kill();

  // The exit status if the child has ended (reaping it), none while it runs. Fails when the status
  // cannot be read (`no_child_processes` when somebody else reaped the child).
  IoResult<std::optional<ExitStatus>> try_wait();

  // Waits for the child to end and reaps it; once known, the status is returned again by every
  // later call. One `wait()` at a time per handle. The wait keeps what it needs alive by itself, so
  // the handle may be destroyed meanwhile (which kills the child and ends the wait).
  boost::asio::awaitable<IoResult<ExitStatus>> wait();

 private:
  friend class internal::ChildAccess;
  ChildProcess(std::shared_ptr<internal::ProcessState> state, std::optional<LineWriter> stdin_writer,
               std::optional<LineReader> stdout_reader, std::optional<LineReader> stderr_reader);

  std::shared_ptr<internal::ProcessState> state_;  // null once moved from
  std::optional<LineWriter> stdin_;
  std::optional<LineReader> stdout_;
  std::optional<LineReader> stderr_;
};

}  // namespace tav::async
