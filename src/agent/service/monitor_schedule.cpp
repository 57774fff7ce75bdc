#include "agent/service/monitor_schedule.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/service/monitor_runs.h"
#include "base/async/sleep.h"
#include "base/schedule_slot.h"

namespace tav::agent::service {

using std::chrono::milliseconds;

namespace {

std::uint64_t period_ms(milliseconds interval) {
  return interval > milliseconds(1000) ? static_cast<std::uint64_t>(interval.count()) : 1000;
}

}  // namespace

milliseconds schedule_offset(std::string_view a, std::string_view b, milliseconds interval) {
  return milliseconds(static_cast<std::int64_t>(slot_offset_ms(a, b, period_ms(interval))));
}

milliseconds next_tick_delay(milliseconds offset, milliseconds interval, const time::Clock& clock) {
  const auto since_epoch = std::chrono::duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  const std::uint64_t now = since_epoch > 0 ? static_cast<std::uint64_t>(since_epoch) : 0;
  const std::uint64_t period = period_ms(interval);
  const std::uint64_t phase = static_cast<std::uint64_t>(std::max<std::int64_t>(offset.count(), 0)) % period;
  const std::uint64_t next = next_slot_ms(now, phase, period);
  return milliseconds(static_cast<std::int64_t>(next - now));
}

bool monitor_tick(const boost::asio::any_io_executor& executor, const std::shared_ptr<ServiceShared>& shared,
                  const std::shared_ptr<const runs::MonitorRun>& run, const std::string& name) {
  auto flag = monitor_running_flag(*shared, name);
  if (flag->exchange(true)) {
    note_run_skipped(*shared, name);
    return false;
  }
  spawn_scheduled_monitor(executor, shared, run, name, std::move(flag));
  return true;
}

boost::asio::awaitable<void> run_monitor_schedule(std::shared_ptr<const runs::MonitorRun> run,
                                                  std::string name, std::shared_ptr<ServiceShared> shared) {
  const milliseconds offset = schedule_offset(name, shared->instance_id, run->interval);
  for (;;) {
    const milliseconds delay = next_tick_delay(offset, run->interval, *shared->clock);
    if (!co_await async::sleep_unless_stopped(*shared->clock, delay)) co_return;
    const auto executor = co_await boost::asio::this_coro::executor;
    monitor_tick(executor, shared, run, name);
  }
}

}  // namespace tav::agent::service
