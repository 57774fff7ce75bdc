// Racing a wait against a run's cancellation token: the operation's value, or none when the token
// fired first (the operation is then cancelled and has ended before this returns).
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "base/async/race.h"
#include "runner/run/cancel_token.h"

namespace tav::agent::cases {

template <typename T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(boost::asio::awaitable<T> operation,
                                                          std::shared_ptr<runner::run::CancelToken> token) {
  if (token->is_cancelled()) co_return std::nullopt;
  auto fired = token->cancelled();
  auto winner = co_await async::race(std::move(operation), std::move(fired));
  if (winner.index() == 0) co_return std::optional<T>(std::move(std::get<0>(winner)));
  co_return std::nullopt;
}

}  // namespace tav::agent::cases
