// Racing a wait against a run's cancellation token: the operation's value, or none when the token
// fired first (the operation is then cancelled and has ended before this returns).
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/run/cancel_token.h"

namespace tav::agent {

namespace internal {

template <typename T>
boost::asio::awaitable<std::optional<T>> race_cancel_token(boost::asio::awaitable<T> operation,
                                                           std::shared_ptr<runner::run::CancelToken> token) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto fired = token->cancelled();
  auto raced = std::move(operation) || std::move(fired);
  auto winner = co_await std::move(raced);
  if (winner.index() == 0) co_return std::optional<T>(std::move(std::get<0>(winner)));
  co_return std::nullopt;
}

}  // namespace internal

template <typename T>
boost::asio::awaitable<std::optional<T>> unless_cancelled(boost::asio::awaitable<T> operation,
                                                          std::shared_ptr<runner::run::CancelToken> token) {
  if (token->is_cancelled()) co_return std::nullopt;
  // On a strand of its own: Asio's parallel group must not see its two sides end at once on two
  // threads.
  const auto executor = co_await boost::asio::this_coro::executor;
  auto race = internal::race_cancel_token(std::move(operation), std::move(token));
  co_return co_await boost::asio::co_spawn(boost::asio::make_strand(executor), std::move(race),
                                           boost::asio::use_awaitable);
}

}  // namespace tav::agent
