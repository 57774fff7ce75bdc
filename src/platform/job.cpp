#include "platform/job.h"

#include "platform/not_available.h"

namespace tav::platform {

struct Job::Handle {};

Result<Job> Job::create() { return not_available(); }

Job::Job(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
Job::Job(Job&&) noexcept = default;
Job& Job::operator=(Job&&) noexcept = default;
Job::~Job() = default;

Result<async::ChildProcess> Job::spawn(const boost::asio::any_io_executor& /*executor*/,
                                       const async::ChildOptions& /*options*/) {
  return not_available();
}

Result<std::vector<std::uint32_t>> Job::process_ids() const { return not_available(); }

Result<void> Job::terminate(std::uint32_t /*exit_code*/) { return not_available(); }

}  // namespace tav::platform
