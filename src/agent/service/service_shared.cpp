/*
 * Small helpers over the state that the service's tasks share: exploration's slot use, and each
 * monitor's running flag, skip count and queued result.
 */
#include "agent/service/service_shared.h"

#include <utility>

#include "agent/wire/logged_text.h"
#include "base/log/output.h"

namespace tav::agent::service {

wire::SlotUse exploration_slot_use(ServiceShared& shared, std::uint32_t configured) {
  if (shared.exploration_load) return shared.exploration_load();
  return wire::SlotUse{0, configured};
}

std::shared_ptr<std::atomic<bool>> monitor_running_flag(ServiceShared& shared, const std::string& name) {
  auto& flag = shared.running[name];
  // A name seen for the first time gets a null entry; later callers share the one flag made here.
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  return flag;
}

void note_run_skipped(ServiceShared& shared, const std::string& name) {
  ++shared.skipped[name];
  log::logger("tavolin_agent::service")
      .info("run skipped: the previous run is still running or no slot was free monitor={}",
            wire::logged_text(name));
}

void queue_monitor_result(ServiceShared& shared, runner::api::RunResult result) {
  shared.outbox.push(std::move(result), shared.clock->now());
  // Woken after the push, so the result is already queued by then.
  shared.outbox_notify.notify();
}

}  // namespace tav::agent::service
