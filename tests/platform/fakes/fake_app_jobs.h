// Scripted app jobs: a started or adopted app gets a job holding the processes the test says; a
// start or an adoption can be scripted to fail.
#pragma once

#include <utility>

#include "platform/app_jobs.h"

namespace tav::platform {

class FakeAppJobs final : public AppJobs {
 public:
  // The next start answers `pid`; its job holds `job_pids` (the app's first).
  void next_start(std::uint32_t pid, std::vector<std::uint32_t> job_pids,
                  std::optional<std::string> job_error = {}) {
    next_ = JobStart{pid, std::move(job_error)};
    next_job_ = std::move(job_pids);
  }
  void fail_start(std::string text) { start_failure_ = std::move(text); }
  void refuse_adoption(std::string text) { adoption_refusal_ = std::move(text); }
  const std::vector<JobCommand>& started() const { return started_; }
  bool has_job() const { return job_.has_value(); }
  // The jobs closed so far, each with the ids that were waited for.
  const std::vector<std::vector<std::uint32_t>>& finished() const { return finished_; }

  Result<JobStart> start_in_job(const JobCommand& command) override {
    started_.push_back(command);
    if (start_failure_) return Error(*start_failure_);
    if (!next_.job_error) job_ = next_job_;
    return next_;
  }
  std::optional<std::string> adopt(std::uint32_t pid) override {
    if (adoption_refusal_) return adoption_refusal_;
    job_ = std::vector<std::uint32_t>{pid};
    return std::nullopt;
  }
  std::optional<std::vector<std::uint32_t>> take_job() override {
    taken_ = std::exchange(job_, std::nullopt);
    return taken_;
  }
  void finish_taken_job(std::chrono::milliseconds /*grace*/) override {
    if (taken_) finished_.push_back(*taken_);
    taken_.reset();
  }

 private:
  JobStart next_;
  std::vector<std::uint32_t> next_job_;
  std::optional<std::string> start_failure_;
  std::optional<std::string> adoption_refusal_;
  std::optional<std::vector<std::uint32_t>> job_;
  std::optional<std::vector<std::uint32_t>> taken_;
  std::vector<JobCommand> started_;
  std::vector<std::vector<std::uint32_t>> finished_;
};

}  // namespace tav::platform
