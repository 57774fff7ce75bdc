// The app a desktop test opened lives in a job object, so that ending the job stops it with
// everything it started; the names of what that stopped go to the next cleanup as its first
// `ended` entries. And the one rule for ending the app's main process by its id: only the process
// that was started then, never a newer one that reused the id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/cleanup/cleanup_state.h"
#include "platform/app_jobs.h"
#include "platform/processes.h"

namespace tav::desktop::cleanup {

struct JobServices {
  platform::AppJobs& jobs;
  platform::ProcessTable& processes;
  CleanupState& state;
  // Writes one line to the worker's standard error.
  std::function<void(const std::string&)> error_line;
};

// Ends the previous job, starts `command` in a new one and answers its process id. A job that
// cannot be made leaves the app running without one, with a warning line.
Result<std::uint32_t> start_app_in_job(JobServices& services, const platform::JobCommand& command);

// Ends the previous job and puts the running process `pid` into a new one; never fails.
void adopt_into_job(JobServices& services, std::uint32_t pid);

// A process the ending of a job does not report: the app's own main process.
struct KeptProcess {
  std::uint32_t pid = 0;
  std::string path;
};

// Ends the current job (its processes end as it closes), waits up to 3 s for them and records
// each, but `keep` and processes of its executable, in the state's ended-by-jobs list.
void end_current_job(JobServices& services, const std::optional<KeptProcess>& keep);

// The app's main process as it was at its start: its id, name and start time.
struct LaunchedProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::int64_t started_ms = platform::kUnknownStart;
};

// Notes the start time of the just started process `pid` of this session; its start stays
// unknown when it is gone already.
LaunchedProcess note_launched_process(platform::ProcessTable& processes, std::uint32_t pid);

// Ends the launched process when it is still the one that was started: a process that reused its
// id (another start time), or one whose start was never known, is left alone.
platform::EndedProcesses end_launched_process(platform::ProcessTable& processes,
                                              const LaunchedProcess& launched);

inline constexpr auto kJobEndWait = std::chrono::seconds(3);

}  // namespace tav::desktop::cleanup
