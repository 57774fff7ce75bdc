#include "runner/run/cancel_token.h"

#include <string>
#include <utility>

#include "runner/engine/run_control.h"

namespace tav::runner::run {

boost::asio::awaitable<void> CancelToken::cancelled() const {
  // The base token registers before it reads its flag, and its `cancel` sets the flag before it
  // wakes; a wait that ends without the flag was itself cancelled, and then has nothing to wait for.
  (void)co_await token_.wait();
}

boost::asio::awaitable<void> cancelled_error(std::shared_ptr<CancelToken> token,
                                             std::shared_ptr<engine::RunControl> control) {
  co_await token->cancelled();
  if (!token->is_cancelled()) co_return;
  control->cancel("cancelled");
}

}  // namespace tav::runner::run
