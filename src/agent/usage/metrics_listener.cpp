#include "agent/usage/metrics_listener.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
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

// One accepted scrape. Its answer task and a forced close both run on `strand`.
struct MetricsConnection {
  explicit MetricsConnection(asio::strand<asio::any_io_executor> on) : strand(on), socket(on) {}
  asio::strand<asio::any_io_executor> strand;
  tcp::socket socket;
  // Set once the request has been read and the answer is being written.
  std::atomic<bool> answering{false};
};

// The connections being answered, oldest first. The listener's own: only its accept loop admits and
// evicts; the answer tasks hold their connection alive until they end and say through the
// connection's `answering` flag that they write.
class ConnectionTable {
 public:
  // Makes room for `connection` and takes it in: at the limit, the oldest connection still waiting
  // for its request is closed (or, when every one is being answered, the oldest), never the newest,
  // so that idle connections cannot shut scrapes out.
  void admit(const std::shared_ptr<MetricsConnection>& connection) {
    std::shared_ptr<MetricsConnection> evicted;
    std::erase_if(open_, [](const auto& known) { return known.expired(); });
    if (open_.size() >= kMaxMetricsConnections) {
      auto victim = std::find_if(open_.begin(), open_.end(), [](const auto& known) {
        const auto held = known.lock();
        return held && !held->answering.load();
      });
      if (victim == open_.end()) victim = open_.begin();
      evicted = victim->lock();
      open_.erase(victim);
    }
    open_.push_back(connection);
    if (evicted) {
      asio::post(evicted->strand, [evicted] {
        boost::system::error_code ignored;
        evicted->socket.close(ignored);
      });
    }
  }

 private:
  std::deque<std::weak_ptr<MetricsConnection>> open_;
};

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> read_some(
    tcp::socket& socket, std::array<char, kMetricsRequestBytes>& buffer) {
  return socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_all(tcp::socket& socket,
                                                                              const std::string& bytes) {
  return asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> answer_metrics_request(std::shared_ptr<MetricsConnection> connection, std::string text,
                                             std::shared_ptr<const time::Clock> clock) {
  std::array<char, kMetricsRequestBytes> buffer{};
  // What arrives is not examined: every request gets the same answer, and a read error, an empty
  // read or the time limit change nothing.
  auto reading = read_some(connection->socket, buffer);
  (void)co_await async::with_timeout(*clock, std::move(reading), kMetricsReadTimeout);
  connection->answering.store(true);
  const std::string answer = metrics_answer(text);
  // A peer that does not read its answer is not waited for beyond the limit either.
  auto writing = write_all(connection->socket, answer);
  (void)co_await async::with_timeout(*clock, std::move(writing), kMetricsWriteTimeout);
  boost::system::error_code ignored;
  connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
  connection->socket.close(ignored);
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

asio::awaitable<void> serve_usage_metrics(tcp::acceptor acceptor, std::shared_ptr<UsageShared> shared,
                                          std::shared_ptr<const time::Clock> clock) {
  const auto executor = co_await asio::this_coro::executor;
  ConnectionTable table;
  while (true) {
    auto connection = std::make_shared<MetricsConnection>(asio::make_strand(executor));
    auto [error] = co_await acceptor.async_accept(connection->socket, asio::as_tuple(asio::use_awaitable));
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (cancelled != asio::cancellation_type::none || error == asio::error::operation_aborted) co_return;
    if (error) continue;
    table.admit(connection);
    std::string text = usage_metrics_text(*shared);
    const auto strand = connection->strand;
    async::spawn_logged(strand, answer_metrics_request(std::move(connection), std::move(text), clock),
                        "usage metrics answer");
  }
}

}  // namespace tav::agent::usage
