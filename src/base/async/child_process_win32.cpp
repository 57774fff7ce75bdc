// Child processes on Windows (child_process.cpp is the POSIX form of the same contract).
//
// Each piped stream is a named pipe of its own: our end is opened for overlapped I/O, which Asio's
// stream_handle needs and an anonymous pipe (CreatePipe) cannot do; the child's end is an ordinary
// blocking handle. The child inherits exactly its three standard handles: they are the only entries
// of its PROC_THREAD_ATTRIBUTE_HANDLE_LIST, so that no other inheritable handle of this process
// (another child's pipe being set up on another thread) leaks into it. Waiting is on the process
// handle, which also means the pid cannot be recycled while the handle is held.
#include "base/async/child_process_win32.h"

#include <windows.h>
// userenv.h needs the types of windows.h first.
#include <userenv.h>

#include <cwchar>

#include <atomic>
#include <mutex>
#include <string_view>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/system/system_error.hpp>

#include "base/async/child_environment.h"
#include "base/async/child_process.h"
#include "base/async/internal/process_state.h"
#include "base/text/utf16_win32.h"

namespace tav::async {

namespace asio = boost::asio;
using boost::system::error_code;
using win32::HandleList;
using win32::OwnedHandle;
using win32::PipeEnds;

namespace {

error_code last_os_error() {
  return error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

// One standard stream of the child: the end we keep (pipes only) and the end the child gets.
using StreamEnds = PipeEnds;

IoResult<StreamEnds> make_pipe(bool child_reads) {
  return win32::make_overlapped_pipe(child_reads, 64 * 1024);
}

IoResult<StreamEnds> make_stream(Stdio mode, DWORD standard_handle, bool child_reads) {
  switch (mode) {
    case Stdio::Pipe:
      return make_pipe(child_reads);
    case Stdio::Null: {
      OwnedHandle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!null.is_valid()) return last_os_error();
      return StreamEnds{OwnedHandle(), std::move(null)};
    }
    case Stdio::Inherit: {
      // A copy of our own stream, so that it can be made inheritable for the child alone; a process
      // without that stream gives the child NUL.
      const HANDLE own = ::GetStdHandle(standard_handle);
      HANDLE copy = nullptr;
      if (own == nullptr || own == INVALID_HANDLE_VALUE ||
          !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, FALSE,
                             DUPLICATE_SAME_ACCESS)) {
        return make_stream(Stdio::Null, standard_handle, child_reads);
      }
      return StreamEnds{OwnedHandle(), OwnedHandle(copy)};
    }
  }
  return error_code(asio::error::invalid_argument);
}

// What the common check lets pass but Windows cannot: the program name is parsed without escapes,
// so a quote in it cannot be passed.
bool is_valid(const ChildOptions& options) {
  return internal::has_valid_texts(options) && options.program.find('"') == std::string::npos;
}

bool same_name(std::wstring_view left, std::wstring_view right) {
  return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// The child's environment: ours, or with a token its user's (unless cleared), with the changes
// applied; names compare without case, as Windows does.
std::vector<std::string> changed_environment(const ChildOptions& options, std::vector<std::string> base) {
  std::vector<std::string> entries;
  if (!options.clear_environment) {
    for (std::string& entry : base) {
      // Names may start with '=' (the per-drive folders): the separator is the next '='.
      const auto name = text::widen(std::string_view(entry).substr(0, entry.find('=', 1)));
      bool changed = false;
      for (const auto& change : options.environment) {
        const auto changed_name = text::widen(change.first);
        changed = changed || (name && changed_name && same_name(*changed_name, *name));
      }
      if (!changed) entries.push_back(std::move(entry));
    }
  }
  for (const auto& [name, value] : options.environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

IoResult<asio::windows::stream_handle> make_stream_handle(const asio::any_io_executor& executor,
                                                          OwnedHandle handle) {
  asio::windows::stream_handle stream(executor);
  error_code error;
  stream.assign(handle.get(), error);
  if (error) return error;
  handle.release();
  return stream;
}

}  // namespace

IoResult<PipeEnds> win32::make_overlapped_pipe(bool child_reads, std::uint32_t buffer_bytes) {
  static std::atomic<unsigned> pipe_counter{0};
  const std::wstring name = L"\\\\.\\pipe\\tavolin-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(pipe_counter.fetch_add(1)) + L"-" +
                            std::to_wstring(::GetTickCount64());
  const DWORD direction = child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  OwnedHandle ours(
      ::CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         buffer_bytes, buffer_bytes, 0, nullptr));
  if (!ours.is_valid()) return last_os_error();
  OwnedHandle theirs(::CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!theirs.is_valid()) return last_os_error();
  return PipeEnds{std::move(ours), std::move(theirs)};
}

namespace internal {

// The process handle and exit status of one child, shared by its handle and any `wait()`.
class ProcessState {
 public:
  ProcessState(DWORD pid, asio::windows::object_handle process) : pid_(pid), process_(std::move(process)) {}

  DWORD pid() const { return pid_; }
  asio::windows::object_handle& process() { return process_; }

  IoResult<std::optional<ExitStatus>> reap(bool block) {
    const std::lock_guard lock(mutex_);
    if (status_) return status_;
    const DWORD waited = ::WaitForSingleObject(process_.native_handle(), block ? INFINITE : 0);
    if (waited == WAIT_TIMEOUT) return std::optional<ExitStatus>();
    if (waited != WAIT_OBJECT_0) return last_os_error();
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.native_handle(), &code)) return last_os_error();
    status_ = ExitStatus{.exit_code = static_cast<int>(code)};
    return status_;
  }

  IoResult<void> kill() {
    const std::lock_guard lock(mutex_);
    if (status_) return ok();
    if (::TerminateProcess(process_.native_handle(), 1)) return ok();
    const error_code error = last_os_error();
    // A process that has ended already refuses to be terminated; there is nothing left to kill.
    if (::WaitForSingleObject(process_.native_handle(), 0) == WAIT_OBJECT_0) return ok();
    return error;
  }

 private:
  std::mutex mutex_;
  const DWORD pid_;
  asio::windows::object_handle process_;
  std::optional<ExitStatus> status_;  // set once ended
};

class ChildAccess {
 public:
  static IoResult<ChildProcess> spawn(const asio::any_io_executor& executor, const ChildOptions& options,
                                      const win32::SpawnPlace& place);
};

int process_id(const ProcessState& state) { return static_cast<int>(state.pid()); }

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
      auto [error] = co_await state->process().async_wait(asio::as_tuple(asio::use_awaitable));
      if (error) co_return error;
    }
  } catch (const boost::system::system_error& error) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return error.code();
  }
}

}  // namespace internal

namespace {

void append_quoted_argument(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is doubled, and the quote
    // gets one of its own.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

}  // namespace

namespace win32 {

std::optional<std::vector<std::string>> user_environment(HANDLE token) {
  void* block = nullptr;
  if (!::CreateEnvironmentBlock(&block, token, FALSE)) return std::nullopt;
  std::vector<std::string> entries;
  for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    entries.push_back(text::narrow(entry));
  }
  ::DestroyEnvironmentBlock(block);
  return entries;
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  // The program name is read up to the closing quote, without escapes.
  std::wstring line = L"\"" + text::widen(program).value_or(L"") + L"\"";
  for (const std::string& arg : args) {
    line.push_back(L' ');
    append_quoted_argument(line, text::widen(arg).value_or(L""));
  }
  return line;
}

IoResult<ChildProcess> spawn_in(const asio::any_io_executor& executor, const ChildOptions& options,
                                const SpawnPlace& place) {
  return internal::ChildAccess::spawn(executor, options, place);
}

}  // namespace win32

IoResult<ChildProcess> internal::ChildAccess::spawn(const asio::any_io_executor& executor,
                                                    const ChildOptions& options,
                                                    const win32::SpawnPlace& place) {
  const HANDLE job = static_cast<HANDLE>(place.job);
  if (!is_valid(options)) return error_code(asio::error::invalid_argument);
  for (const std::string& arg : options.args) {
    if (!text::widen(arg)) return error_code(asio::error::invalid_argument);
  }
  const auto program = text::widen(options.program);
  const auto directory = text::widen(options.working_directory);
  std::vector<std::string> base;
  if (!options.clear_environment) {
    if (place.token != nullptr) {
      auto user = win32::user_environment(static_cast<HANDLE>(place.token));
      if (!user) return last_os_error();
      base = std::move(*user);
    } else {
      base = own_inheritable_environment();
    }
  }
  // Less what no child may see (child_environment.h), as the block Windows takes.
  auto environment = environment_block(changed_environment(options, std::move(base)));
  if (!program || !directory || !environment) return error_code(asio::error::invalid_argument);
  std::wstring line = win32::command_line(options.program, options.args);

  BOOST_OUTCOME_TRY(StreamEnds input,
                    make_stream(options.stdin_mode, STD_INPUT_HANDLE, /*child_reads=*/true));
  BOOST_OUTCOME_TRY(StreamEnds output, make_stream(options.stdout_mode, STD_OUTPUT_HANDLE, false));
  BOOST_OUTCOME_TRY(StreamEnds errors, make_stream(options.stderr_mode, STD_ERROR_HANDLE, false));
  // Inheritable only now, and only through the list below.
  for (const StreamEnds* ends : {&input, &output, &errors}) {
    if (!::SetHandleInformation(ends->theirs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return last_os_error();
    }
  }
  HandleList handles({input.theirs.get(), output.theirs.get(), errors.theirs.get()});
  if (!handles.prepare()) return last_os_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.theirs.get();
  startup.StartupInfo.hStdOutput = output.theirs.get();
  startup.StartupInfo.hStdError = errors.theirs.get();
  startup.lpAttributeList = handles.list();
  std::wstring desktop = place.desktop;
  if (!desktop.empty()) startup.StartupInfo.lpDesktop = desktop.data();
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                      (job != nullptr ? CREATE_SUSPENDED : 0);
  PROCESS_INFORMATION started{};
  const wchar_t* const folder = directory->empty() ? nullptr : directory->c_str();
  const BOOL created =
      place.token != nullptr
          ? ::CreateProcessAsUserW(static_cast<HANDLE>(place.token), nullptr, line.data(), nullptr, nullptr,
                                   TRUE, flags, environment->data(), folder, &startup.StartupInfo, &started)
          : ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, environment->data(), folder,
                             &startup.StartupInfo, &started);
  if (!created) return last_os_error();
  OwnedHandle process(started.hProcess);
  OwnedHandle thread(started.hThread);
  input.theirs.reset();
  output.theirs.reset();
  errors.theirs.reset();
  if (job != nullptr) {
    if (!::AssignProcessToJobObject(job, process.get()) ||
        ::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const error_code error = last_os_error();
      ::TerminateProcess(process.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      return error;
    }
  }

  asio::windows::object_handle waitable(executor);
  error_code assigned;
  waitable.assign(process.get(), assigned);
  if (assigned) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return assigned;
  }
  process.release();
  // From here on the handle owns the child: an early return ends it.
  ChildProcess child(std::make_shared<ProcessState>(started.dwProcessId, std::move(waitable)), std::nullopt,
                     std::nullopt, std::nullopt);
  if (input.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto stream, make_stream_handle(executor, std::move(input.ours)));
    child.stdin_.emplace(std::move(stream));
  }
  if (output.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto stream, make_stream_handle(executor, std::move(output.ours)));
    child.stdout_.emplace(std::move(stream), options.max_line_bytes);
  }
  if (errors.ours.is_valid()) {
    BOOST_OUTCOME_TRY(auto stream, make_stream_handle(executor, std::move(errors.ours)));
    child.stderr_.emplace(std::move(stream), options.max_line_bytes);
  }
  return child;
}

IoResult<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                           const ChildOptions& options) {
  return internal::ChildAccess::spawn(executor, options, win32::SpawnPlace{});
}

}  // namespace tav::async
