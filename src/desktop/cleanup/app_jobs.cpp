#include "desktop/cleanup/app_jobs.h"

#include <map>

#include "base/text/utf8.h"
#include "desktop/cleanup/keep_rules.h"

namespace tav::desktop::cleanup {
namespace {

void warn_without_job(JobServices& services, std::uint32_t pid, const std::string& error) {
  if (services.error_line)
    services.error_line("cleanup: the app (pid " + std::to_string(pid) + ") runs without a job: " + error);
}

std::vector<platform::SessionProcess> own_session_processes(platform::ProcessTable& processes) {
  const auto session = processes.current_session();
  if (!session) return {};
  return processes.list_session_processes(session.value());
}

}  // namespace

Result<std::uint32_t> start_app_in_job(JobServices& services, const platform::JobCommand& command) {
  end_current_job(services, std::nullopt);
  services.state.clear_ended_by_jobs();
  // Noted before the start, so that a cleanup ends its processes even when the start fails late.
  const std::string_view file = protocol::path_file_name(command.program);
  if (!file.empty()) services.state.add_started_app_name(text::to_valid_utf8(file));
  TAV_TRY(const platform::JobStart started, services.jobs.start_in_job(command));
  if (started.job_error) warn_without_job(services, started.pid, *started.job_error);
  return started.pid;
}

void adopt_into_job(JobServices& services, std::uint32_t pid) {
  end_current_job(services, std::nullopt);
  services.state.clear_ended_by_jobs();
  for (const platform::SessionProcess& process : own_session_processes(services.processes)) {
    if (process.pid != pid) continue;
    services.state.add_started_app_name(process.name);
    break;
  }
  if (const auto refused = services.jobs.adopt(pid)) warn_without_job(services, pid, *refused);
}

void end_current_job(JobServices& services, const std::optional<KeptProcess>& keep) {
  const auto ids = services.jobs.take_job();
  if (!ids) return;
  std::map<std::uint32_t, const platform::SessionProcess*> listed;
  const auto processes = own_session_processes(services.processes);
  for (const platform::SessionProcess& process : processes) listed.emplace(process.pid, &process);
  services.jobs.finish_taken_job(std::chrono::duration_cast<std::chrono::milliseconds>(kJobEndWait));
  for (const std::uint32_t pid : *ids) {
    const auto found = listed.find(pid);
    if (keep) {
      if (pid == keep->pid) continue;
      // Another process of the app's own executable is the app too.
      if (found != listed.end() && found->second->path &&
          same_ignoring_ascii_case(*found->second->path, keep->path)) {
        continue;
      }
    }
    services.state.add_ended_by_job((found != listed.end() ? found->second->name : std::string("?")) + " (" +
                                    std::to_string(pid) + ")");
  }
}

LaunchedProcess note_launched_process(platform::ProcessTable& processes, std::uint32_t pid) {
  LaunchedProcess launched{.pid = pid};
  for (const platform::SessionProcess& process : own_session_processes(processes)) {
    if (process.pid != pid) continue;
    launched.name = process.name;
    launched.started_ms = process.started_ms;
    break;
  }
  return launched;
}

platform::EndedProcesses end_launched_process(platform::ProcessTable& processes,
                                              const LaunchedProcess& launched) {
  // The table ends a listed process only while its id still names a process of that start time.
  const platform::SessionProcess process{
      .name = launched.name, .started_ms = launched.started_ms, .pid = launched.pid};
  return processes.end_processes({process}, std::chrono::milliseconds(0));
}

}  // namespace tav::desktop::cleanup
