/*
 * Runs an accept loop as a coroutine that hands each connection to a coroutine of its own, which
 * sends the fixed answer and closes. The loop and the listener share one state object, so the
 * acceptor can outlive a destroyed listener. Stopping has a fixed order: the flag is set first,
 * then a posted close wakes a pending accept.
 */
#include "runner/browser/deny_listener.h"

#include <atomic>
#include <chrono>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/async/loopback_listener.h"
#include "base/async/spawn.h"
#include "base/fd.h"

namespace tav::runner::browser {

namespace asio = boost::asio;
using asio::ip::tcp;

struct DenyListener::State {
  explicit State(tcp::acceptor acceptor) : acceptor(std::move(acceptor)) {}
  tcp::acceptor acceptor;  // used on its executor only
  std::atomic<bool> stopped{false};
};

namespace {

using namespace std::chrono_literals;

constexpr auto kAcceptRetryPause = 100ms;
// Errors come back as values instead of exceptions, so a failed accept reaches the retry in the
// loop.
constexpr auto token = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> deny(tcp::socket socket) {
  (void)co_await asio::async_write(socket, asio::buffer(kDenyAnswer.data(), kDenyAnswer.size()), token);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

asio::awaitable<void> serve(std::shared_ptr<DenyListener::State> state) {
  while (!state->stopped.load()) {
    auto [error, socket] = co_await state->acceptor.async_accept(token);
    // Checked again because the stop may come during the accept; the close ends that accept with
    // an error, which must not lead to a retry.
    if (state->stopped.load()) break;
    if (error) {
      // Without the pause, an accept that keeps failing at once would spin the loop.
      asio::steady_timer pause(state->acceptor.get_executor(), kAcceptRetryPause);
      (void)co_await pause.async_wait(token);
      continue;
    }
    async::spawn_logged(state->acceptor.get_executor(), deny(std::move(socket)), "deny listener connection");
  }
}

}  // namespace

Result<std::unique_ptr<DenyListener>> DenyListener::start(asio::any_io_executor executor) {
  // One strand for the accept loop and the close, which may come from any thread.
  const auto strand = asio::make_strand(executor);
  TAV_TRY(tcp::acceptor acceptor, async::listen_on_loopback(strand));
  boost::system::error_code error;
  // Read before the loop is spawned, while nothing else uses the acceptor.
  const auto port = acceptor.local_endpoint(error).port();
  if (error) return Error(os_error_text(error.value()));
  auto state = std::make_shared<State>(std::move(acceptor));
  async::spawn_logged(strand, serve(state), "deny listener accept loop");
  auto listener = std::make_unique<DenyListener>(std::move(state));
  listener->port_ = port;
  return listener;
}

DenyListener::~DenyListener() {
  state_->stopped.store(true);
  // The captured pointer keeps the acceptor alive until the close has run, even after the listener
  // is gone.
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
}

}  // namespace tav::runner::browser
