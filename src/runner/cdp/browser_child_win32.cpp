// The browser's process on Windows. Its DevTools pipes are two named pipes whose browser ends are
// inherited handles, opened by "--remote-debugging-pipe" and named to it by the
// "--remote-debugging-io-pipes=<read>,<write>" that follows; its standard
// error is a third, its standard input and output are NUL, and the handle list of its start lets
// no other handle of the runner reach it. It starts suspended inside a job object that ends every
// process of the job when the job's last handle closes: ending the browser ends its helpers too, as
// the process group does on Linux, also when the runner itself ends.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "base/async/blocking.h"
#include "base/async/child_environment.h"
#include "base/async/child_process_win32.h"
#include "base/async/timeout.h"
#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "runner/cdp/browser_child.h"

namespace tav::runner::cdp {
namespace {

using async::win32::HandleList;
using async::win32::OwnedHandle;
using async::win32::PipeEnds;

// The browser's ends are made inheritable here; the start's handle list keeps every other handle of
// the runner from it.
Result<PipeEnds> make_pipe(bool browser_reads) {
  auto made = async::win32::make_overlapped_pipe(browser_reads, 1024 * 1024);
  if (!made) return Error(made.error().message());
  PipeEnds ends = std::move(made).value();
  if (!::SetHandleInformation(ends.theirs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return platform::win32::last_error();
  }
  return ends;
}

// The runner's end as a C runtime descriptor, for the connection (pipe_transport_win32.cpp).
Result<UniqueFd> as_descriptor(OwnedHandle handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  if (fd < 0) return Error(os_error_text(errno));
  handle.release();
  return UniqueFd(fd);
}

// A job that ends its processes when its last handle closes.
Result<OwnedHandle> make_job() {
  OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.is_valid()) return platform::win32::last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return platform::win32::last_error();
  }
  return job;
}

// The browser's environment: ours, or for a browser under another account's token that account's
// own variables and none of ours. None when the system cannot build the account's (GetLastError says
// why).
std::optional<std::vector<std::string>> browser_environment(HANDLE token) {
  if (token == nullptr) return async::own_inheritable_environment();
  return async::win32::user_environment(token);
}

// The LocalService account's token, for a browser that must not run as the service's own account.
Result<OwnedHandle> local_service_token() {
  HANDLE token = nullptr;
  if (!::LogonUserW(L"LocalService", L"NT AUTHORITY", nullptr, LOGON32_LOGON_SERVICE,
                    LOGON32_PROVIDER_DEFAULT, &token)) {
    return platform::win32::last_error();
  }
  return OwnedHandle(token);
}

}  // namespace

struct BrowserChild::Watch {
  OwnedHandle process;
  OwnedHandle job;
};

BrowserChild::BrowserChild() = default;

BrowserChild::BrowserChild(pid_t pid, std::unique_ptr<Watch> watch) : pid_(pid), watch_(std::move(watch)) {}

BrowserChild::~BrowserChild() { terminate(); }

BrowserChild::BrowserChild(BrowserChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      watch_(std::move(other.watch_)),
      reaper_(std::move(other.reaper_)) {}

BrowserChild& BrowserChild::operator=(BrowserChild&& other) noexcept {
  if (this != &other) {
    terminate();
    pid_ = std::exchange(other.pid_, -1);
    watch_ = std::move(other.watch_);
    reaper_ = std::move(other.reaper_);
  }
  return *this;
}

bool BrowserChild::is_running() const {
  return watch_ && ::WaitForSingleObject(watch_->process.get(), 0) == WAIT_TIMEOUT;
}

boost::asio::awaitable<void> BrowserChild::wait_for_exit(std::chrono::steady_clock::duration limit) const {
  if (!is_running()) co_return;
  // A copy for the waiter to own and close; the child keeps its own.
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), watch_->process.get(), ::GetCurrentProcess(), &copy,
                         SYNCHRONIZE, FALSE, 0)) {
    co_return;
  }
  boost::asio::windows::object_handle exited(co_await boost::asio::this_coro::executor);
  boost::system::error_code error;
  exited.assign(copy, error);
  if (error) {
    ::CloseHandle(copy);
    co_return;
  }
  (void)co_await async::with_timeout(exited.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable)),
                                     limit);
}

void BrowserChild::terminate() {
  if (!watch_) return;
  auto watch = std::move(watch_);
  // Every process of the job, the browser's helpers with it.
  ::TerminateJobObject(watch->job.get(), 1);
  ::TerminateProcess(watch->process.get(), 1);
  if (::WaitForSingleObject(watch->process.get(), 0) == WAIT_OBJECT_0) return;
  const auto wait = [watch = std::shared_ptr<Watch>(std::move(watch))] {
    (void)::WaitForSingleObject(
        watch->process.get(),
        static_cast<DWORD>(std::chrono::milliseconds(BrowserChild::kReapBound).count()));
  };
  if (!reaper_) {
    // The process has been ended, so this wait is short.
    wait();
    return;
  }
  async::blocking_pool(reaper_).post(wait);
}

Result<SpawnedBrowser> spawn_browser_process(const std::filesystem::path& executable,
                                             const std::vector<std::string>& args, bool local_service) {
  OwnedHandle token;
  if (local_service) {
    TAV_TRY(token, local_service_token());
  }
  TAV_TRY(auto input, make_pipe(/*browser_reads=*/true));
  TAV_TRY(auto output, make_pipe(/*browser_reads=*/false));
  TAV_TRY(auto error_output, make_pipe(/*browser_reads=*/false));
  OwnedHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null.is_valid() || !::SetHandleInformation(null.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return platform::win32::last_error();
  }

  std::vector<std::string> arguments;
  arguments.reserve(args.size() + 2);
  // The browser opens its DevTools pipe only for "--remote-debugging-pipe"; the second flag then
  // names the handles to use in place of the C runtime's descriptors 3 and 4, which a start through
  // CreateProcessW does not hand over. Handle values are what the browser reads back as numbers.
  arguments.emplace_back("--remote-debugging-pipe");
  arguments.push_back(fmt::format("--remote-debugging-io-pipes={},{}",
                                  reinterpret_cast<std::uintptr_t>(input.theirs.get()),
                                  reinterpret_cast<std::uintptr_t>(output.theirs.get())));
  arguments.insert(arguments.end(), args.begin(), args.end());
  const std::string program = text::narrow(executable.native());
  std::wstring line = async::win32::command_line(program, arguments);
  auto entries = browser_environment(token.get());
  if (!entries) return platform::win32::last_error();
  // Less the token, the secrets and the desktop password, as the block Windows takes.
  auto environment = async::environment_block(std::move(*entries));
  if (!environment) return make_error("the environment holds a variable that is not UTF-8");

  HandleList handles({input.theirs.get(), output.theirs.get(), error_output.theirs.get(), null.get()});
  if (!handles.prepare()) return platform::win32::last_error();
  TAV_TRY(auto job, make_job());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null.get();
  startup.StartupInfo.hStdOutput = null.get();
  startup.StartupInfo.hStdError = error_output.theirs.get();
  startup.lpAttributeList = handles.list();
  // Under LocalService an empty desktop name lets the system pick the window station of the
  // service's logon session; otherwise the browser shares ours.
  wchar_t no_desktop[] = L"";
  if (token.is_valid()) startup.StartupInfo.lpDesktop = no_desktop;
  constexpr DWORD flags =
      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED;
  PROCESS_INFORMATION started{};
  const BOOL created =
      token.is_valid()
          ? ::CreateProcessAsUserW(token.get(), executable.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   flags, environment->data(), nullptr, &startup.StartupInfo, &started)
          : ::CreateProcessW(executable.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                             environment->data(), nullptr, &startup.StartupInfo, &started);
  if (!created) return platform::win32::last_error();
  OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get()) ||
      ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const Error error = platform::win32::last_error();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(),
                          static_cast<DWORD>(std::chrono::milliseconds(BrowserChild::kReapBound).count()));
    return error;
  }
  BrowserChild child(
      static_cast<pid_t>(started.dwProcessId),
      std::make_unique<BrowserChild::Watch>(BrowserChild::Watch{std::move(process), std::move(job)}));
  TAV_TRY(auto stderr_read, as_descriptor(std::move(error_output.ours), _O_RDONLY));
  TAV_TRY(auto output_read, as_descriptor(std::move(output.ours), _O_RDONLY));
  TAV_TRY(auto input_write, as_descriptor(std::move(input.ours), _O_WRONLY));
  return SpawnedBrowser{std::move(child), std::move(stderr_read), std::move(output_read),
                        std::move(input_write)};
}

}  // namespace tav::runner::cdp
