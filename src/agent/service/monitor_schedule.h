// The schedule of one monitor: a tick once per interval at a phase of its own, derived from the
// monitor's name and the runner's instance id, so that the monitors of one runner (and one monitor
// on many runners) spread over the interval. Ticks are points on the wall clock; the waits between
// them run on the monotonic timer. A tick while a run of the same monitor goes on is skipped and
// counted; a missed tick is never replayed.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/service/service_shared.h"
#include "base/time/clock.h"

namespace tav::agent::service {

// The phase within `interval` (I = the interval in whole milliseconds when longer than 1 s, else
// 1000): the first 8 bytes of SHA-256(a, NUL, b) as a big-endian number, modulo I.
std::chrono::milliseconds schedule_offset(std::string_view a, std::string_view b,
                                          std::chrono::milliseconds interval);

// The wait from the clock's wall time to the first tick strictly after it: 1 ms to I ms.
std::chrono::milliseconds next_tick_delay(std::chrono::milliseconds offset,
                                          std::chrono::milliseconds interval, const time::Clock& clock);

// One tick: takes the monitor's running flag and starts a run of its own (belonging to no task
// set), or, when a run still holds the flag, counts and logs the skip. True when a run started.
bool monitor_tick(const boost::asio::any_io_executor& executor, const std::shared_ptr<ServiceShared>& shared,
                  const std::shared_ptr<const runs::MonitorRun>& run, const std::string& name);

// The schedule task of one monitor; it ends only when cancelled.
boost::asio::awaitable<void> run_monitor_schedule(std::shared_ptr<const runs::MonitorRun> run,
                                                  std::string name, std::shared_ptr<ServiceShared> shared);

}  // namespace tav::agent::service
