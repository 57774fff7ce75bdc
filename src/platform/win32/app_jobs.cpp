// The app's job: CreateProcessW suspended, a kill-on-close job object, the new process's thread
// resumed only after the assignment; ending it closes the job and waits for its processes.
#include "platform/app_jobs.h"

#include <windows.h>

#include <mutex>

#include "base/async/child_process_win32.h"
#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform {
namespace {

using win32::UniqueHandle;

// The most process ids read back from a job.
constexpr DWORD kMaxJobProcesses = 1024;

Result<UniqueHandle> make_kill_on_close_job() {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return win32::last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return win32::last_error();
  return job;
}

class Win32AppJobs final : public AppJobs {
 public:
  Result<JobStart> start_in_job(const JobCommand& command) override {
    std::wstring line = async::win32::command_line(command.program, command.args);
    const auto program = text::widen(command.program);
    std::optional<std::wstring> folder;
    if (command.working_dir) folder = text::widen(*command.working_dir);
    if (!program || (command.working_dir && !folder))
      return Error(win32::error_text(ERROR_NO_UNICODE_TRANSLATION));
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             &inherit, OPEN_EXISTING, 0, nullptr));
    const UniqueHandle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, OPEN_EXISTING, 0, nullptr));
    if (!null_in || !null_out) return win32::last_error();
    // Only the two null-device handles are inherited, never the worker's own pipes.
    HANDLE inherited[] = {null_in.get(), null_out.get()};
    SIZE_T attribute_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<std::uint64_t> attribute_storage((attribute_size + 7) / 8);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) return win32::last_error();
    const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                    inherited, sizeof inherited, nullptr, nullptr) != FALSE;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in.get();
    startup.StartupInfo.hStdOutput = null_out.get();
    startup.StartupInfo.hStdError = null_out.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    const BOOL created =
        listed && ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                   folder ? folder->c_str() : nullptr, &startup.StartupInfo, &started);
    const DWORD start_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!created) return Error(win32::error_text(start_error));
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    JobStart outcome{.pid = started.dwProcessId};
    auto job = make_kill_on_close_job();
    if (job && ::AssignProcessToJobObject(job.value().get(), process.get())) {
      const std::lock_guard lock(mutex_);
      job_ = std::move(job).value();
    } else {
      outcome.job_error = job ? win32::last_error().text() : job.error().text();
    }
    // The primary thread, through the handle that CreateProcessW gave: a process started suspended
    // has no other, and the handle names it for certain where a snapshot of the system's threads
    // would first have to find it.
    ::ResumeThread(thread.get());
    return outcome;
  }

  std::optional<std::string> adopt(std::uint32_t pid) override {
    auto job = make_kill_on_close_job();
    if (!job) return std::nullopt;
    const UniqueHandle process(::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
    if (!process || !::AssignProcessToJobObject(job.value().get(), process.get()))
      return win32::last_error().text();
    const std::lock_guard lock(mutex_);
    job_ = std::move(job).value();
    return std::nullopt;
  }

  std::optional<std::vector<std::uint32_t>> take_job() override {
    const std::lock_guard lock(mutex_);
    if (!job_) return std::nullopt;
    taken_job_ = std::move(job_);
    taken_processes_.clear();
    std::vector<std::uint64_t> storage(1 + kMaxJobProcesses + 1);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    std::vector<std::uint32_t> opened;
    if (::QueryInformationJobObject(taken_job_.get(), JobObjectBasicProcessIdList, list,
                                    static_cast<DWORD>(storage.size() * sizeof(std::uint64_t)), nullptr)) {
      const DWORD count = std::min<DWORD>(list->NumberOfProcessIdsInList, kMaxJobProcesses);
      for (DWORD index = 0; index < count; ++index) {
        const auto pid = static_cast<DWORD>(list->ProcessIdList[index]);
        UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (!process) continue;
        opened.push_back(pid);
        taken_processes_.push_back(std::move(process));
      }
    }
    return opened;
  }

  void finish_taken_job(std::chrono::milliseconds grace) override {
    const std::lock_guard lock(mutex_);
    taken_job_.reset();  // kill-on-close ends every process still in it
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (UniqueHandle& process : taken_processes_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      ::WaitForSingleObject(process.get(), left.count() > 0 ? static_cast<DWORD>(left.count()) : 0);
    }
    taken_processes_.clear();
  }

 private:
  std::mutex mutex_;
  UniqueHandle job_;                           // guarded by `mutex_`
  UniqueHandle taken_job_;                     // guarded by `mutex_`
  std::vector<UniqueHandle> taken_processes_;  // guarded by `mutex_`
};

}  // namespace

AppJobs& system_app_jobs() {
  static Win32AppJobs jobs;
  return jobs;
}

}  // namespace tav::platform
