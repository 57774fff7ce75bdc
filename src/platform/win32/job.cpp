#include "platform/job.h"

#include <windows.h>

#include "base/async/child_process_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform {

struct Job::Handle {
  win32::UniqueHandle job;
};

Result<Job> Job::create() {
  win32::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return win32::last_error();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return win32::last_error();
  }
  return Job(std::make_unique<Handle>(Handle{std::move(job)}));
}

Job::Job(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

Result<async::ChildProcess> Job::spawn(const boost::asio::any_io_executor& executor,
                                       const async::ChildOptions& options) {
  auto child = async::win32::spawn_in(executor, options, async::win32::SpawnPlace{.job = handle_->job.get()});
  if (!child) return Error(child.error().message());
  return std::move(child).value();
}

Result<std::vector<std::uint32_t>> Job::process_ids() const {
  constexpr std::size_t kMaxIds = 4096;
  std::vector<char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + kMaxIds * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
  if (!::QueryInformationJobObject(handle_->job.get(), JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(storage.size()), nullptr)) {
    return win32::last_error();
  }
  std::vector<std::uint32_t> ids;
  for (DWORD index = 0; index < list->NumberOfProcessIdsInList; ++index) {
    ids.push_back(static_cast<std::uint32_t>(list->ProcessIdList[index]));
  }
  return ids;
}

Result<void> Job::terminate(std::uint32_t exit_code) {
  if (!::TerminateJobObject(handle_->job.get(), exit_code)) return win32::last_error();
  return ok();
}

}  // namespace tav::platform
