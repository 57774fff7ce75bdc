// The job object that holds the app a desktop test opened: started suspended, put into a new job
// whose processes all end when it closes, and only then resumed, so that nothing it starts escapes;
// or a running process adopted into a new job. At most one such job exists at a time (Windows:
// job objects with kill-on-close; Linux: "not available on this system").
//
// `AppJobs` is the facility; `system_app_jobs()` gives this system's, `FakeAppJobs`
// (tests/platform/fakes/fake_app_jobs.h) a scripted one for the tests of the worker's job rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tav::platform {

// A program to start: its path, its arguments in order, and a working directory.
struct JobCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_dir;
};

struct JobStart {
  std::uint32_t pid = 0;
  // Set when the app runs without a job: the system's text of why the job could not be made.
  std::optional<std::string> job_error;
};

class AppJobs {
 public:
  virtual ~AppJobs() = default;

  // Starts `command` suspended (standard streams on the null device), puts it into a new job and
  // resumes it, in every case. Fails only when the program does not start.
  virtual Result<JobStart> start_in_job(const JobCommand& command) = 0;
  // Puts a running process into a new job. Answers the system's text when the process could not be
  // opened or assigned; none when it was, or when the job itself could not be made.
  virtual std::optional<std::string> adopt(std::uint32_t pid) = 0;
  // Takes the current job out (none without one): the ids of its processes (at most 1024), those
  // that could be opened for waiting, in the job's order. Empty when the list cannot be read.
  virtual std::optional<std::vector<std::uint32_t>> take_job() = 0;
  // Closes the taken job, which ends its processes, and waits for the opened ones until one
  // deadline `grace` from now.
  virtual void finish_taken_job(std::chrono::milliseconds grace) = 0;
};

// This system's jobs; lives as long as the program.
AppJobs& system_app_jobs();

}  // namespace tav::platform
