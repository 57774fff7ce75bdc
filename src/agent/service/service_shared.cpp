#include "agent/service/service_shared.h"

#include <utility>

#include "agent/wire/logged_text.h"
#include "base/log/output.h"

namespace tav::agent {

SlotUse exploration_slot_use(ServiceShared& shared, std::uint32_t configured) {
  std::function<SlotUse()> load;
  {
    std::lock_guard guard(shared.exploration_mutex);
    load = shared.exploration_load;
  }
  // Read outside the lock: the census takes the exploration's own locks.
  if (load) return load();
  return SlotUse{0, configured};
}

std::shared_ptr<std::atomic<bool>> monitor_running_flag(ServiceShared& shared, const std::string& name) {
  std::lock_guard guard(shared.running_mutex);
  auto& flag = shared.running[name];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

void note_run_skipped(ServiceShared& shared, const std::string& name) {
  {
    std::lock_guard guard(shared.skipped_mutex);
    ++shared.skipped[name];
  }
  log::logger("tavolin_agent::service")
      .info("run skipped: the previous run is still running or no slot was free monitor={}",
            logged_text(name));
}

void queue_monitor_result(ServiceShared& shared, runner::api::RunResult result) {
  {
    std::lock_guard guard(shared.outbox_mutex);
    shared.outbox.push(std::move(result), shared.clock->now());
  }
  shared.outbox_notify.notify();
}

}  // namespace tav::agent
