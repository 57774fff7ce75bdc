// Loopback servers for HTTP request steps: an origin with scripted answers (plain or TLS with a
// certificate of a test CA made here), and a small forwarding proxy that plays the guard: it
// serves CONNECT and absolute-form requests for the host names it is given, and refuses others.
#pragma once

#include "testing/test_certificates.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/async/race.h"

namespace tav::runner::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

inline constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// A CA and one server certificate for the given DNS names, in PEM.
using tav::testing::make_test_certificates;
using tav::testing::TestCertificates;

// What the origin saw of one request.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string host;
  std::string body;
  http::fields headers;
};

// Serves on a thread of its own; stops and joins when destroyed (subclasses call `stop` first).
class CoroutineServer {
 public:
  CoroutineServer() : acceptor_(context_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
  }
  virtual ~CoroutineServer() = default;
  std::uint16_t port() const { return port_; }

 protected:
  void start() {
    asio::co_spawn(context_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }
  void stop() {
    context_.stop();
    if (thread_.joinable()) thread_.join();
  }
  virtual asio::awaitable<void> serve_connection(tcp::socket socket) = 0;
  asio::io_context context_;

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(kTuple);
      if (error) co_return;
      asio::co_spawn(context_, serve_connection(std::move(socket)), asio::detached);
    }
  }

  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

class FakeOrigin final : public CoroutineServer {
 public:
  using Handler = std::function<Response(const Request&)>;
  // TLS when certificates are given.
  explicit FakeOrigin(Handler handler, const TestCertificates* tls = nullptr) : handler_(std::move(handler)) {
    if (tls) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(tls->cert_pem));
      tls_->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    start();
  }
  ~FakeOrigin() override { stop(); }

  std::vector<SeenRequest> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  template <typename Stream>
  asio::awaitable<void> answer(Stream& stream) {
    boost::beast::flat_buffer buffer;
    Request request;
    if (auto [error, read] = co_await http::async_read(stream, buffer, request, kTuple); error) co_return;
    {
      const std::lock_guard lock(mutex_);
      seen_.push_back(SeenRequest{std::string(request.method_string()), std::string(request.target()),
                                  std::string(request[http::field::host]), request.body(), request.base()});
    }
    Response response = handler_(request);
    response.version(11);
    response.keep_alive(false);
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
    (void)co_await http::async_write(stream, response, kTuple);
  }

  asio::awaitable<void> serve_connection(tcp::socket socket) override {
    if (!tls_) {
      co_await answer(socket);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple); error)
      co_return;
    co_await answer(stream);
    (void)co_await stream.async_shutdown(kTuple);
  }

  Handler handler_;
  std::unique_ptr<asio::ssl::context> tls_;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

class ForwardingProxy final : public CoroutineServer {
 public:
  // Its CONNECT answer has a head larger than any client should read.
  static constexpr std::string_view kBloatedTunnel = "bloated.test:443";

  // `routes` maps "host:port" as requested to the loopback port that serves it.
  explicit ForwardingProxy(std::map<std::string, std::uint16_t> routes) : routes_(std::move(routes)) {
    start();
  }
  ~ForwardingProxy() override { stop(); }

  // "CONNECT host:port" or "GET http://…", in arrival order.
  std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  static asio::awaitable<void> pump(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16384> chunk{};
    for (;;) {
      auto [read_error, read] = co_await from.async_read_some(asio::buffer(chunk), kTuple);
      if (read_error) break;
      if (auto [write_error, written] =
              co_await asio::async_write(to, asio::buffer(chunk.data(), read), kTuple);
          write_error) {
        break;
      }
    }
    boost::system::error_code ignored;
    to.shutdown(tcp::socket::shutdown_send, ignored);
  }

  std::optional<std::uint16_t> route(const std::string& authority) const {
    const auto found = routes_.find(authority);
    if (found == routes_.end()) return std::nullopt;
    return found->second;
  }

  asio::awaitable<void> serve_connection(tcp::socket client) override {
    boost::beast::flat_buffer buffer;
    Request request;
    if (auto [error, read] = co_await http::async_read(client, buffer, request, kTuple); error) co_return;
    const std::string target(request.target());
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(std::string(request.method_string()) + " " + target);
    }
    std::string authority = target;
    if (request.method() != http::verb::connect) {
      // "http://host[:port]/…" → "host:port"
      authority = target.substr(7, target.find('/', 7) - 7);
      if (authority.find(':') == std::string::npos) authority += ":80";
    }
    if (authority == kBloatedTunnel) {
      // A proxy that never ends its answer's head: the client must stop reading on its own.
      const std::string bloated =
          "HTTP/1.1 200 Connection established\r\nX-Pad: " + std::string(20000, 'p') + "\r\n\r\n";
      (void)co_await asio::async_write(client, asio::buffer(bloated), kTuple);
      co_return;
    }
    const auto port = route(authority);
    tcp::socket upstream(context_);
    if (port) {
      auto [error] =
          co_await upstream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), *port), kTuple);
      if (error) co_return;
    }
    if (!port) {
      Response refused = text_response(403, "refused by the test proxy");
      (void)co_await http::async_write(client, refused, kTuple);
      co_return;
    }
    if (request.method() == http::verb::connect) {
      static constexpr std::string_view kOpen = "HTTP/1.1 200 Connection established\r\n\r\n";
      if (auto [error, written] = co_await asio::async_write(client, asio::buffer(kOpen), kTuple); error)
        co_return;
      auto outward = pump(client, upstream);
      auto inward = pump(upstream, client);
      co_await async::together(std::move(outward), std::move(inward));
      co_return;
    }
    // The origin is asked in origin form, as a proxy would.
    const std::size_t path = target.find('/', 7);
    request.target(path == std::string::npos ? "/" : target.substr(path));
    if (auto [error, written] = co_await http::async_write(upstream, request, kTuple); error) co_return;
    co_await pump(upstream, client);
  }

 public:
  static Response text_response(unsigned status, std::string body = {}) {
    Response response{static_cast<http::status>(status), 11};
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  }

 private:
  std::map<std::string, std::uint16_t> routes_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline Response text_response(unsigned status, std::string body = {}) {
  return ForwardingProxy::text_response(status, std::move(body));
}

inline Response redirect_response(unsigned status, std::string location) {
  Response response = text_response(status, "moved");
  response.set(http::field::location, location);
  return response;
}

}  // namespace tav::runner::testing
