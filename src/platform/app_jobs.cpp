#include "platform/app_jobs.h"

#include "platform/not_available.h"

namespace tav::platform {
namespace {

class LinuxAppJobs final : public AppJobs {
 public:
  Result<JobStart> start_in_job(const JobCommand& /*command*/) override { return not_available(); }
  std::optional<std::string> adopt(std::uint32_t /*pid*/) override { return not_available().text(); }
  std::optional<std::vector<std::uint32_t>> take_job() override { return std::nullopt; }
  void finish_taken_job(std::chrono::milliseconds /*grace*/) override {}
};

}  // namespace

AppJobs& system_app_jobs() {
  static LinuxAppJobs jobs;
  return jobs;
}

}  // namespace tav::platform
