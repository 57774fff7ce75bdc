#include "agent/service/desktop_upkeep.h"

#include "base/async/sleep.h"

namespace tav::agent::service {

boost::asio::awaitable<void> keep_desktop(std::shared_ptr<runs::Engines> engines,
                                          std::shared_ptr<const time::Clock> clock) {
  for (;;) {
    boost::asio::awaitable<void> upkeep = engines->desktop_upkeep();
    co_await std::move(upkeep);
    const bool waited = co_await async::sleep_unless_stopped(*clock, kDesktopUpkeepEvery);
    if (!waited) co_return;
  }
}

}  // namespace tav::agent::service
