// What the monitor schedules, the monitor runs (scheduled and manual), the monitor-result upload
// and the check-in share for the life of the service.
//
// Owned by the agent strand: the service's own strand (`run_service`), on which the check-in, the
// schedules, the upload, the exploration and the starts and ends of monitor runs all run (the tasks
// of the service's sets on strands nested in it). Nothing else touches it, so its members are plain;
// the runs themselves go on strands of their own and hand back only their results.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/live/live_hub.h"
#include "agent/runs/engines.h"
#include "agent/runs/run_input.h"
#include "agent/service/result_outbox.h"
#include "agent/wire/checkin.h"
#include "base/async/notify.h"
#include "base/async/semaphore.h"
#include "base/async/task_set.h"
#include "base/time/clock.h"

namespace tav::agent::service {

struct ServiceShared {
  ServiceShared(std::string instance_id, std::shared_ptr<runs::Engines> engines, std::uint32_t concurrency,
                std::shared_ptr<const time::Clock> clock)
      : instance_id(std::move(instance_id)),
        engines(std::move(engines)),
        clock(std::move(clock)),
        concurrency(concurrency),
        run_slots(concurrency) {}

  // The enrolment's instance id: the second key of every monitor's phase.
  const std::string instance_id;
  const std::shared_ptr<runs::Engines> engines;
  // Wall-clock readings (result times, schedule ticks); the waits use the runtime's timers.
  const std::shared_ptr<const time::Clock> clock;
  const std::uint32_t concurrency;
  // One permit per browser monitor run, scheduled or manual.
  async::Semaphore run_slots;

  ResultOutbox outbox;
  // Given once per queued result.
  async::Notify outbox_notify;

  // The monitors of the applied configuration, by name.
  std::map<std::string, runs::MonitorRun> monitors;

  // The scheduled monitor runs under way, each a task of its own: only the service's stop aborts
  // them (a new configuration leaves them to deliver their results). Made by the first run.
  std::unique_ptr<async::TaskSet> monitor_runs;

  // True while a run of the monitor, scheduled or manual, goes on; entries are never removed.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;

  // Ticks skipped and scheduled runs given up since the last scheduled run took the count.
  std::map<std::string, std::uint64_t> skipped;

  // The secrets the runner holds for its monitors (values never logged).
  std::map<std::string, std::string> secrets;
  // The configuration revision that delivered `secrets`; none when they are empty.
  std::optional<std::int64_t> secrets_revision;

  // Some monitor of the applied configuration is a browser test / a desktop test.
  bool browser_monitors = false;
  bool desktop_monitors = false;

  // The live view hub that monitor runs, case runs and exploration register with; set before any
  // task starts and never replaced. None: nothing registers (as with live views off).
  std::shared_ptr<live::LiveHub> live;

  // The exploration sessions in use and the capacity, while the exploration poll runs.
  std::function<wire::SlotUse()> exploration_load;

  // What the service's long-lived tasks got done, counted as they go: the watch of the tasks tells
  // one that did its work from one that keeps failing.
  struct TaskWork {
    std::uint64_t results_posted = 0;
    std::uint64_t desktop_upkeeps = 0;
    std::uint64_t exploration_polls = 0;
  };
  TaskWork task_work;
};

// The exploration sessions in use (busy) and the sessions served at once (total): from the running
// exploration, else none in use of `configured`.
wire::SlotUse exploration_slot_use(ServiceShared& shared, std::uint32_t configured);

// A monitor's running flag while one run has it: cleared when the guard is dropped or released, so
// no way out of a run (a failure, an exception, a cancelled or destroyed coroutine) leaves it set.
class MonitorBusy {
 public:
  explicit MonitorBusy(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  MonitorBusy(MonitorBusy&& other) noexcept = default;
  MonitorBusy& operator=(MonitorBusy&&) = delete;
  MonitorBusy(const MonitorBusy&) = delete;
  MonitorBusy& operator=(const MonitorBusy&) = delete;
  ~MonitorBusy() { release(); }
  // Clears the flag now; later calls do nothing.
  void release() {
    if (flag_) flag_->store(false);
    flag_.reset();
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// The monitor's running flag, created clear on first use.
std::shared_ptr<std::atomic<bool>> monitor_running_flag(ServiceShared& shared, const std::string& name);

// Counts a skipped tick (or a scheduled run given up) and logs it.
void note_run_skipped(ServiceShared& shared, const std::string& name);

// Hands a monitor result to the upload: queued with the current time, then the upload woken.
void queue_monitor_result(ServiceShared& shared, runner::api::RunResult result);

}  // namespace tav::agent::service
