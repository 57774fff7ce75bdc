#include "agent/usage/metrics_listener.h"

#include <array>
#include <atomic>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "agent/usage/usage_log.h"
#include "base/async/spawn.h"
#include "base/async/timeout.h"
#include "base/log/output.h"

namespace tav::agent::usage {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Counts the answers in progress; shared by the listener and its answer tasks.
struct ConnectionCount {
  std::atomic<std::size_t> open{0};
};

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
    tcp::socket& socket, std::array<char, kMetricsRequestBytes>& buffer) {
  return socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> answer_metrics_request(tcp::socket socket, std::string text,
                                             std::shared_ptr<ConnectionCount> count) {
  std::array<char, kMetricsRequestBytes> buffer{};
  // What arrives is not examined: every request gets the same answer, and a read error, an empty
  // read or the time limit change nothing.
  auto reading = read_some(socket, buffer);
  (void)co_await async::with_timeout(std::move(reading), kMetricsReadTimeout);
  const std::string answer = metrics_answer(text);
  (void)co_await asio::async_write(socket, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
  count->open.fetch_sub(1);
}

}  // namespace

std::string metrics_answer(std::string_view text) {
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      kMetricsContentType, text.size(), text);
}

Result<tcp::acceptor> bind_metrics_listener(const asio::any_io_executor& executor, std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code error;
  if (acceptor.open(endpoint.protocol(), error); error) return Error(error.message());
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), error); error) return Error(error.message());
  if (acceptor.bind(endpoint, error); error) return Error(error.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) return Error(error.message());
  return acceptor;
}

asio::awaitable<void> serve_usage_metrics(tcp::acceptor acceptor, std::shared_ptr<UsageShared> shared) {
  const auto executor = co_await asio::this_coro::executor;
  auto count = std::make_shared<ConnectionCount>();
  while (true) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none || error == asio::error::operation_aborted) co_return;
    if (error) continue;
    if (count->open.load() >= kMaxMetricsConnections) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    count->open.fetch_add(1);
    std::string text = usage_metrics_text(*shared);
    async::spawn_logged(executor, answer_metrics_request(std::move(socket), std::move(text), count),
                        "usage metrics answer");
  }
}

}  // namespace tav::agent::usage
