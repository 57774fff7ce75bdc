#include "agent/service/engines.h"

#include <memory>
#include <utility>

#include "base/async/timeout.h"

namespace tav::agent {

boost::asio::awaitable<std::optional<DesktopHold>> Engines::try_hold_desktop(RunRef holder) {
  // The hold travels in a shared box: a grant that loses the race is released when the box goes.
  auto taking = [](Engines& engines, RunRef who) -> boost::asio::awaitable<std::shared_ptr<DesktopHold>> {
    co_return std::make_shared<DesktopHold>(co_await engines.hold_desktop(std::move(who)));
  };
  auto waited = co_await async::with_timeout(taking(*this, std::move(holder)), std::chrono::milliseconds(0));
  if (!waited || !waited.value() || !*waited.value()) co_return std::nullopt;
  co_return std::optional<DesktopHold>(std::move(*waited.value()));
}

}  // namespace tav::agent
