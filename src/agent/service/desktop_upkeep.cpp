#include "agent/service/desktop_upkeep.h"

#include "agent/runs/task_set.h"

namespace tav::agent {

boost::asio::awaitable<void> keep_desktop(std::shared_ptr<Engines> engines) {
  for (;;) {
    boost::asio::awaitable<void> upkeep = engines->desktop_upkeep();
    co_await std::move(upkeep);
    const bool waited = co_await wait_for(kDesktopUpkeepEvery);
    if (!waited) co_return;
  }
}

}  // namespace tav::agent
