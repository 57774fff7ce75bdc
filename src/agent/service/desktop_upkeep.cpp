/*
 * Awaits one upkeep pass at a time, so passes of this loop never overlap, and returns when the
 * pause between them reports a stop.
 */
#include "agent/service/desktop_upkeep.h"

#include "base/async/sleep.h"

namespace tav::agent::service {

boost::asio::awaitable<void> keep_desktop(std::shared_ptr<ServiceShared> shared) {
  for (;;) {
    boost::asio::awaitable<void> upkeep = shared->engines->desktop_upkeep();
    co_await std::move(upkeep);
    ++shared->task_work.desktop_upkeeps;
    // Counted from the pass's end: a pass of 2 s puts 7 s between two starts.
    const bool waited = co_await async::sleep_unless_stopped(*shared->clock, kDesktopUpkeepEvery);
    if (!waited) co_return;
  }
}

}  // namespace tav::agent::service
