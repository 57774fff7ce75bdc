#include "base/async/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/posix/descriptor_base.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/child_environment.h"
#include "base/async/internal/process_state.h"
#include "base/fd.h"

namespace tav::async {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

error_code last_os_error() { return error_code(errno, boost::system::system_category()); }

// Through syscall(2): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++ callers.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }
int send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u));
}

// One standard stream of the child: the end we keep and the end the child gets (pipes only).
struct StreamEnds {
  UniqueFd ours;
  UniqueFd theirs;
};

// Moves `fd` above the standard descriptors. A process started with, say, its standard input closed
// gets pipe ends numbered 0 to 2, and the child's dup2 onto 0, 1 and 2 would then overwrite one
// pipe end before it is copied.
IoResult<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!moved.is_valid()) return last_os_error();
  return moved;
}

IoResult<StreamEnds> make_stream(Stdio mode, bool child_reads) {
  if (mode != Stdio::Pipe) return StreamEnds{};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (child_reads) {
    BOOST_OUTCOME_TRY(UniqueFd theirs, above_standard_streams(std::move(read_end)));
    return StreamEnds{std::move(write_end), std::move(theirs)};
  }
  BOOST_OUTCOME_TRY(UniqueFd theirs, above_standard_streams(std::move(write_end)));
  return StreamEnds{std::move(read_end), std::move(theirs)};
}

// The child's environment as "NAME=value" entries: ours (unless cleared) with the changes applied,
// less what no child may see (child_environment.h).
std::vector<std::string> child_environment(const ChildOptions& options) {
  std::vector<std::string> entries;
  if (!options.clear_environment) {
    for (std::string& entry : own_inheritable_environment()) {
      const std::string name = entry.substr(0, entry.find('='));
      if (options.environment.contains(name)) continue;
      entries.push_back(std::move(entry));
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return inheritable_environment(std::move(entries));
}

// A NULL-terminated array of pointers into `texts`, which must outlive it.
std::vector<char*> c_array(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }

  // Connects the child's descriptor `target` as `mode` says; `theirs` is the child's pipe end.
  int connect(int target, Stdio mode, const UniqueFd& theirs, int null_flags) {
    switch (mode) {
      case Stdio::Pipe:
        // dup2 clears close-on-exec on the copy only; the original closes at exec.
        return posix_spawn_file_actions_adddup2(&actions_, theirs.get(), target);
      case Stdio::Null:
        return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", null_flags, 0);
      case Stdio::Inherit:
        return 0;
    }
    return EINVAL;
  }
  int close_all_from(int lowest) { return posix_spawn_file_actions_addclosefrom_np(&actions_, lowest); }
  int change_directory(const std::string& path) {
    return posix_spawn_file_actions_addchdir_np(&actions_, path.c_str());
  }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  // The child starts with no blocked signal and every signal at its default disposition: ours
  // (SIGPIPE ignored, handlers) are no business of the child's.
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Kills and reaps a child that we could not take charge of.
void abandon_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

IoResult<asio::posix::stream_descriptor> make_descriptor(const asio::any_io_executor& executor, UniqueFd fd) {
  asio::posix::stream_descriptor descriptor(executor);
  error_code error;
  descriptor.assign(fd.get(), error);
  if (error) return error;
  fd.release();
  return descriptor;
}

}  // namespace

namespace internal {

// The pidfd and exit status of one child, shared by its handle and any `wait()` in progress.
class ProcessState {
 public:
  ProcessState(pid_t pid, asio::posix::stream_descriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid() const { return pid_; }
  asio::posix::stream_descriptor& pidfd() { return pidfd_; }

  // Reaps the child if it has ended (with `block`, waits for that); none while it runs.
  IoResult<std::optional<ExitStatus>> reap(bool block) {
    const std::lock_guard lock(mutex_);
    if (status_) return status_;
    const int pidfd = pidfd_.native_handle();
    for (;;) {
      // Always WNOHANG: Asio made the pidfd non-blocking, and waitid on a non-blocking pidfd
      // without WNOHANG fails with EAGAIN instead of waiting.
      siginfo_t info{};
      if (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
        if (errno == EINTR) continue;
        return last_os_error();
      }
      if (info.si_pid != 0) {
        status_ = info.si_code == CLD_EXITED ? ExitStatus{.exit_code = info.si_status}
                                             : ExitStatus{.signal = info.si_status};
        return status_;
      }
      if (!block) return std::optional<ExitStatus>();
      pollfd ready{.fd = pidfd, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return last_os_error();
    }
  }

  IoResult<void> kill() {
    const std::lock_guard lock(mutex_);
    if (status_) return ok();
    // ESRCH: the child has exited and waits to be reaped; there is nothing left to kill.
    if (send_signal(pidfd_.native_handle(), SIGKILL) != 0 && errno != ESRCH) {
      return last_os_error();
    }
    return ok();
  }

 private:
  std::mutex mutex_;  // serialises reaping and signalling, so no signal follows the reap
  const pid_t pid_;
  asio::posix::stream_descriptor pidfd_;
  std::optional<ExitStatus> status_;  // set once reaped
};

int process_id(const ProcessState& state) { return state.pid(); }

IoResult<void> kill_process(ProcessState& state) { return state.kill(); }

IoResult<std::optional<ExitStatus>> reap_process(ProcessState& state, bool block) {
  return state.reap(block);
}

asio::awaitable<IoResult<ExitStatus>> wait_for_exit(std::shared_ptr<ProcessState> state) {
  try {
    for (;;) {
      auto reaped = state->reap(/*block=*/false);
      if (!reaped) co_return reaped.error();
      if (reaped.value()) co_return *reaped.value();
      // A pidfd turns readable when its process has ended.
      auto [error] = co_await state->pidfd().async_wait(asio::posix::descriptor_base::wait_read,
                                                        asio::as_tuple(asio::use_awaitable));
      if (error) co_return error;
    }
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

}  // namespace internal

IoResult<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                           const ChildOptions& options) {
  if (!internal::has_valid_texts(options)) return error_code(asio::error::invalid_argument);

  BOOST_OUTCOME_TRY(StreamEnds input, make_stream(options.stdin_mode, /*child_reads=*/true));
  BOOST_OUTCOME_TRY(StreamEnds output, make_stream(options.stdout_mode, /*child_reads=*/false));
  BOOST_OUTCOME_TRY(StreamEnds errors, make_stream(options.stderr_mode, /*child_reads=*/false));

  SpawnActions actions;
  int failure = actions.connect(STDIN_FILENO, options.stdin_mode, input.theirs, O_RDONLY);
  if (failure == 0) failure = actions.connect(STDOUT_FILENO, options.stdout_mode, output.theirs, O_WRONLY);
  if (failure == 0) failure = actions.connect(STDERR_FILENO, options.stderr_mode, errors.theirs, O_WRONLY);
  // Whatever some library opened without close-on-exec stays with us, too.
  if (failure == 0) failure = actions.close_all_from(STDERR_FILENO + 1);
  if (failure == 0 && !options.working_directory.empty()) {
    failure = actions.change_directory(options.working_directory);
  }
  if (failure != 0) return error_code(failure, boost::system::system_category());
  const SpawnAttributes attributes;

  std::vector<std::string> arguments{options.program};
  arguments.insert(arguments.end(), options.args.begin(), options.args.end());
  std::vector<std::string> environment = child_environment(options);
  const std::vector<char*> argv = c_array(arguments);
  const std::vector<char*> envp = c_array(environment);

  pid_t pid = -1;
  const bool search_path = options.program.find('/') == std::string::npos;
  // glibc reports a failed exec (and a failed chdir) as the result of the call itself.
  failure = search_path ? posix_spawnp(&pid, options.program.c_str(), actions.get(), attributes.get(),
                                       argv.data(), envp.data())
                        : posix_spawn(&pid, options.program.c_str(), actions.get(), attributes.get(),
                                      argv.data(), envp.data());
  if (failure != 0) return error_code(failure, boost::system::system_category());
  input.theirs.reset();
  output.theirs.reset();
  errors.theirs.reset();

  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd.is_valid()) {
    const error_code error = last_os_error();
    abandon_child(pid);
    return error;
  }
  auto pidfd_descriptor = make_descriptor(executor, std::move(pidfd));
  if (!pidfd_descriptor) {
    abandon_child(pid);
    return pidfd_descriptor.error();
  }
  // From here on the handle owns the child: an early return kills and reaps it.
  ChildProcess child(std::make_shared<internal::ProcessState>(pid, std::move(pidfd_descriptor.value())),
                     std::nullopt, std::nullopt, std::nullopt);
  if (input.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto descriptor, make_descriptor(executor, std::move(input.ours)));
    child.stdin_.emplace(std::move(descriptor));
  }
  if (output.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto descriptor, make_descriptor(executor, std::move(output.ours)));
    child.stdout_.emplace(std::move(descriptor), options.max_line_bytes);
  }
  if (errors.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto descriptor, make_descriptor(executor, std::move(errors.ours)));
    child.stderr_.emplace(std::move(descriptor), options.max_line_bytes);
  }
  return child;
}

}  // namespace tav::async
