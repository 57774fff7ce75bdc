/*
 * Runs the listening side of the guard proxy: it binds a loopback port, accepts connections,
 * checks who is at the other end and hands the accepted ones to guard::serve_requests. The
 * acceptor lives on one strand and each connection on its own, so sockets are touched without
 * locks; the mutex covers just the stop flag and the connection list. State is shared by the
 * handle and the accept loop, and can outlive the handle. Destroying the handle sets the flag,
 * then posts the closing of the acceptor and of each live connection to their strands.
 */
#include "runner/proxy/guard_proxy.h"

#include <exception>
#include <mutex>

#include <fmt/core.h>
#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/loopback_listener.h"
#include "base/async/spawn.h"
#include "base/fd.h"
#include "base/log/output.h"
#include "platform/tcp_peer.h"
#include "runner/proxy/internal/guard_request.h"

namespace tav::runner::proxy {

namespace asio = boost::asio;
using asio::ip::tcp;

struct GuardProxy::State {
  State(asio::any_io_executor executor, tcp::acceptor acceptor, std::shared_ptr<guard::Shared> shared)
      : executor(std::move(executor)), acceptor(std::move(acceptor)), shared(std::move(shared)) {}

  asio::any_io_executor executor;  // each connection runs on a strand of its own on it
  tcp::acceptor acceptor;          // used on its strand only
  std::shared_ptr<guard::Shared> shared;
  std::uint16_t port = 0;
  std::mutex mutex;
  bool stopped = false;                                       // guarded by mutex
  // Weak, so that the list does not keep a finished connection and its sockets open.
  std::vector<std::weak_ptr<guard::Connection>> connections;  // guarded by mutex
};

namespace {

// Errors come back as values in a tuple instead of being thrown.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

// Posted because the caller may be on another thread, and the sockets may be touched on the strand
// only. The lambda keeps the connection alive until it has run.
void close_connection(const std::shared_ptr<guard::Connection>& connection) {
  asio::post(connection->strand, [connection] { connection->close(); });
}

// The two ports identify the peer's socket to the platform, which decides by account or browser
// process. The lookup is for IPv4, so other addresses are refused first.
bool peer_is_trusted(const tcp::endpoint& peer, const tcp::endpoint& listener,
                     const GuardProxyOptions& options) {
  if (!peer.address().is_v4() || !listener.address().is_v4()) return false;
  return platform::tcp_peer_same_account({.peer_port = peer.port(),
                                          .listener_port = listener.port(),
                                          .local_service = options.local_service,
                                          .browser_pid = options.browser_pid});
}

asio::awaitable<void> serve_guard_connection(std::shared_ptr<guard::Connection> connection,
                                             tcp::endpoint peer, tcp::endpoint listener,
                                             std::shared_ptr<guard::Shared> shared) {
  // Done before a byte is read or written, so a refused peer gets no answer at all.
  if (!peer_is_trusted(peer, listener, shared->options())) {
    static spdlog::logger& log = tav::log::logger("tav_runner::proxy");
    log.warn(
        "guard proxy: refused a connection of another account's process (the runner and its browser connect) "
        "peer={}",
        fmt::format("{}:{}", peer.address().to_string(), peer.port()));
    boost::system::error_code ignored;
    connection->socket.close(ignored);
    co_return;
  }
  co_await guard::serve_requests(std::move(connection), std::move(shared));
}

asio::awaitable<void> guard_accept_loop(std::shared_ptr<GuardProxy::State> state) {
  for (;;) {
    // Made before the accept so that the new socket is bound to its own strand from the start, not
    // to the acceptor's.
    auto connection = std::make_shared<guard::Connection>(asio::make_strand(state->executor));
    const auto [error] = co_await state->acceptor.async_accept(connection->socket, kToken);
    if (error) break;
    boost::system::error_code ignored;
    connection->socket.set_option(tcp::no_delay(true), ignored);
    const auto peer = connection->socket.remote_endpoint(ignored);
    const auto listener = connection->socket.local_endpoint(ignored);
    {
      const std::lock_guard lock(state->mutex);
      // Checked under the same lock as the insertion. Either the destructor finds this connection
      // in the list and closes it, or the loop sees the flag and drops it; none slips between.
      if (state->stopped) break;
      // Finished connections are swept out at each accept, which keeps the list from growing over
      // a long run.
      std::erase_if(state->connections, [](const auto& known) { return known.expired(); });
      state->connections.push_back(connection);
    }
    // Copied first, because the next call moves `connection` and the order in which arguments are
    // evaluated is unspecified.
    const auto strand = connection->strand;
    async::spawn_logged(strand, serve_guard_connection(std::move(connection), peer, listener, state->shared),
                        "guard proxy connection");
  }
  boost::system::error_code ignored;
  state->acceptor.close(ignored);
}

}  // namespace

GuardProxy::GuardProxy(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Returns without waiting: the closing happens later on the strands, so the executor must still
// run for it to take effect.
GuardProxy::~GuardProxy() {
  std::vector<std::weak_ptr<guard::Connection>> connections;
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    // Taken out under the lock and closed after it is released, so the accept loop is not held up.
    connections.swap(state_->connections);
  }
  // Closing the acceptor fails the pending accept, which ends the loop. The captured state keeps
  // the acceptor alive until then.
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  for (const auto& known : connections) {
    if (auto connection = known.lock()) close_connection(connection);
  }
}

std::uint16_t GuardProxy::port() const { return state_->port; }

std::string GuardProxy::address() const { return fmt::format("127.0.0.1:{}", state_->port); }

std::string GuardProxy::proxy_url() const { return "http://" + address(); }

std::vector<std::string> GuardProxy::blocked_hosts() const { return state_->shared->blocked_hosts(); }

std::size_t GuardProxy::blocked_hosts_dropped() const { return state_->shared->blocked_hosts_dropped(); }

Result<std::unique_ptr<GuardProxy>> bind_guard_proxy(asio::any_io_executor executor,
                                                     GuardProxyOptions options) {
  // The accept loop and the close, which may come from any thread, share one strand.
  const auto strand = asio::make_strand(executor);
  TAV_TRY(tcp::acceptor acceptor, async::listen_on_loopback(strand));
  boost::system::error_code error;
  const auto port = acceptor.local_endpoint(error).port();
  if (error) return Error(os_error_text(error.value()));
  auto state = std::make_shared<GuardProxy::State>(executor, std::move(acceptor),
                                                   std::make_shared<guard::Shared>(std::move(options)));
  // Set before the accept loop is spawned and not changed later, so port() reads it without the
  // mutex.
  state->port = port;
  async::spawn_logged(strand, guard_accept_loop(state), "guard proxy accept loop");
  return std::make_unique<GuardProxy>(std::move(state));
}

}  // namespace tav::runner::proxy
