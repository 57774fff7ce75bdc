/*
 * Starts the browser with posix_spawn on three pipes, then watches, awaits and ends it through a
 * pid descriptor. spawn_browser_process makes the pipes, lets SpawnSetup lay out the child's
 * descriptors, signals and process group, and hands the pid and its descriptor to a BrowserChild.
 * A set watch_ means that there is still a process to end: terminate empties it first, so the kill
 * and the reap happen once, and the destructor and move assignment both go through terminate. A
 * killed process that has not exited yet is left to reap_blocking, on the pool of reaper_ or in
 * place.
 */
#include "runner/cdp/browser_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/child_environment.h"
#include "base/async/timeout.h"

namespace tav::runner::cdp {
namespace {

constexpr int kBrowserInputFd = 3;   // the browser reads DevTools commands here
constexpr int kBrowserOutputFd = 4;  // and writes answers and events here
// While the child is set up, its ends sit at or above this number, clear of the slots 0 to 4 that
// they are moved into.
constexpr int kSetupFdFloor = 10;

// The descriptor stands for the process itself, not for its number, so it cannot come to mean a
// later process with the same pid. Returns -1 with errno set on failure.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec is set as the pipe is made, so a process started by another thread at that
  // moment does not keep an end open and hold back the end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(os_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Returns a duplicate numbered 10 or higher; `fd` stays open. Without the move a pipe end could
// already sit in a target slot: if the output's write end were 3, copying the input's read end to
// 3 would overwrite it before it reached 4.
Result<UniqueFd> above_child_slots(const UniqueFd& fd) {
  UniqueFd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, kSetupFdFloor));
  if (!moved.is_valid()) return Error(os_error_text(errno));
  return moved;
}

// posix_spawn's attribute and file-action objects, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or the first error number.
  int prepare(int input_read, int output_write, int stderr_write) {
    sigset_t no_signals;
    sigset_t all_signals;
    ::sigemptyset(&no_signals);
    ::sigfillset(&all_signals);
    // Each attribute set below takes effect through its flag here.
    int error = ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose id is the child's pid, which is what lets terminate signal
    // the group as -pid_.
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, 0);
    // Blocked and ignored signals would otherwise pass from the runner to the browser; it starts
    // with none blocked and all at their defaults.
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &no_signals);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes_, &all_signals);
    if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (error == 0) error = ::posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    // The file actions run in the order they are added. These copies lose close-on-exec and so
    // survive the start of the browser; they must come before the closing step, which also closes
    // their sources at 10 and above.
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, stderr_write, 2);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, input_read, kBrowserInputFd);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, output_write, kBrowserOutputFd);
    // Whatever else this process has open, even without close-on-exec, stays out of the browser.
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, kBrowserOutputFd + 1);
    return error;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Waits up to `BrowserChild::kReapBound` for the killed process to exit, reaps it and closes its
// descriptor.
void reap_blocking(int pidfd) {
  // The deadline is fixed once, so interrupted polls do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + BrowserChild::kReapBound;
  while (true) {
    // Rounded up: with 0.4 ms left it polls for 1 ms, where rounding down would give 0 and end the
    // wait early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd exited{pidfd, POLLIN, 0};
    const int polled = ::poll(&exited, 1, static_cast<int>(left.count()));
    if (polled > 0) break;
    if (polled < 0 && errno != EINTR) break;
  }
  siginfo_t info{};
  // Does not block, so a process that outlasted the deadline stays unreaped; an interrupted call
  // is repeated.
  while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0 &&
         errno == EINTR) {
  }
  ::close(pidfd);
}

}  // namespace

struct BrowserChild::Watch {
  UniqueFd pidfd;  // readable once the process has exited
};

BrowserChild::BrowserChild() = default;

BrowserChild::BrowserChild(pid_t pid, std::unique_ptr<Watch> watch) : pid_(pid), watch_(std::move(watch)) {}

BrowserChild::~BrowserChild() { terminate(); }

// The source is left without a watch, so its destructor ends nothing.
BrowserChild::BrowserChild(BrowserChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      watch_(std::move(other.watch_)),
      reaper_(std::move(other.reaper_)) {}

BrowserChild& BrowserChild::operator=(BrowserChild&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended with its own reaper_, before that is replaced. The
    // self-assignment test keeps an object from killing the process it should keep.
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    watch_ = std::move(other.watch_);
    reaper_ = std::move(other.reaper_);
  }
  return *this;
}

bool BrowserChild::is_running() const {
  if (!watch_) return false;
  // With a zero timeout, poll returns 0 while the process runs; 1 (exited) and -1 (error) both
  // read as not running.
  pollfd poll_entry{watch_->pidfd.get(), POLLIN, 0};
  // The pid descriptor becomes readable when the process exits.
  return ::poll(&poll_entry, 1, 0) == 0;
}

// Does not tell why it returned: an exit, the limit and a failed setup look the same, so a caller
// that needs to know asks is_running. Once the descriptor is copied, no member is used any more.
boost::asio::awaitable<void> BrowserChild::wait_for_exit(std::chrono::steady_clock::duration limit) const {
  if (!is_running()) co_return;
  // A copy for the stream to own and close; the child keeps its own.
  UniqueFd exit_fd(::fcntl(watch_->pidfd.get(), F_DUPFD_CLOEXEC, 0));
  if (!exit_fd.is_valid()) co_return;
  boost::asio::posix::stream_descriptor exit_stream(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  exit_stream.assign(exit_fd.get(), error);
  if (error) co_return;
  // The stream owns the descriptor after a successful assign, so it is released here and not
  // earlier; on the error path exit_fd still closes it.
  exit_fd.release();
  (void)co_await async::with_timeout(
      exit_stream.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                             boost::asio::as_tuple(boost::asio::use_awaitable)),
      limit);
}

void BrowserChild::terminate() {
  if (!watch_) return;
  // Taken out before anything else, so a second call returns at once and is_running is false from
  // here on.
  UniqueFd pidfd = std::move(watch_->pidfd);
  watch_.reset();
  siginfo_t info{};
  // WNOWAIT looks without reaping. The result is 0 for a running child and for one that has exited
  // but is not reaped; an error means it is no longer ours to wait for, and the pid may belong to
  // someone else.
  const int waitable = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info,
                                WEXITED | WNOHANG | WNOWAIT);
  // Until the browser is reaped its pid cannot be reused, so its process group is still its own.
  if (waitable == 0) ::kill(-pid_, SIGKILL);
  // Also reaches the browser when the group was not signalled; after a reap it fails instead of
  // hitting another process.
  pidfd_send_signal(pidfd.get(), SIGKILL);
  // waitid with WNOHANG returns 0 whether or not it reaped something; si_pid, cleared here, stays
  // 0 when the process has not exited yet.
  info = {};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) !=
          0 ||
      info.si_pid != 0) {
    return;
  }
  // Ownership passes on as a plain number; reap_blocking closes it.
  const int released = pidfd.release();
  if (!reaper_) {
    // The process has been killed, so this wait is short.
    reap_blocking(released);
    return;
  }
  async::blocking_pool(reaper_).post([released] { reap_blocking(released); });
}

Result<SpawnedBrowser> spawn_browser_process(const std::filesystem::path& executable,
                                             const std::vector<std::string>& args, bool local_service) {
  // Refused before any pipe is made.
  if (local_service) return Error(os_error_text(ENOTSUP));
  // The pipe ends are held by UniqueFd, so each early return below closes them.
  TAV_TRY(auto input, make_pipe());
  TAV_TRY(auto output, make_pipe());
  TAV_TRY(auto error_output, make_pipe());
  TAV_TRY(auto child_input, above_child_slots(input.read));
  TAV_TRY(auto child_output, above_child_slots(output.write));
  TAV_TRY(auto child_stderr, above_child_slots(error_output.write));

  SpawnSetup setup;
  if (const int error = setup.prepare(child_input.get(), child_output.get(), child_stderr.get());
      error != 0) {
    return Error(os_error_text(error));
  }
  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 2);
  arguments.push_back(executable.string());
  arguments.emplace_back("--remote-debugging-pipe");
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  // argv points into the strings of `arguments`, which must not change until posix_spawn has
  // returned; the same holds for envp and `environment`.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Our environment less the token, the secrets and the desktop password.
  std::vector<std::string> environment = async::own_inheritable_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (const int error = ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(),
                                      argv.data(), envp.data());
      error != 0) {
    return Error(os_error_text(error));
  }
  // The child has not been reaped, so its pid cannot have been reused in between.
  UniqueFd pidfd(pidfd_open(pid));
  if (!pidfd.is_valid()) {
    // Saved first, since the kill and wait calls below may overwrite errno.
    const int error = errno;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Without a pid descriptor no BrowserChild can look after the process, so it is killed and
    // reaped here, with a wait that blocks.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error(os_error_text(error));
  }
  // The runner's copies of the child's ends close as this function returns; were they kept,
  // reading the output would not reach its end when the browser goes.
  return SpawnedBrowser{
      BrowserChild(pid, std::make_unique<BrowserChild::Watch>(BrowserChild::Watch{std::move(pidfd)})),
      std::move(error_output.read), std::move(output.read), std::move(input.write)};
}

}  // namespace tav::runner::cdp
