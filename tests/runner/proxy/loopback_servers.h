// Small blocking servers on 127.0.0.1 for the guard proxy's tests, each connection on a thread of
// its own: an HTTP origin (plain or TLS) that records what reached it, and a scripted upstream
// proxy. Destroying a server closes every connection and joins its threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_certificates.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tav::runner::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// Accepts on 127.0.0.1 and hands each connection to `serve` on a thread of its own.
class LoopbackServer {
 public:
  using Serve = std::function<void(tcp::socket&)>;

  explicit LoopbackServer(Serve serve) : serve_(std::move(serve)), acceptor_(context_) {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(loopback);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    boost::system::error_code ignored;
    // Wake the accept with a connection of our own, then close every socket.
    tcp::socket waker(context_);
    waker.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ignored);
    accept_thread_.join();
    {
      const std::lock_guard lock(mutex_);
      for (auto& socket : sockets_) socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return port_; }

 private:
  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(context_);
      boost::system::error_code error;
      acceptor_.accept(*socket, error);
      if (error || stopping_) return;
      const std::lock_guard lock(mutex_);
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] {
        try {
          serve_(*socket);
        } catch (const std::exception&) {
          // A peer that went away mid-exchange.
        }
      });
    }
  }

  Serve serve_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> threads_;
};

// What reached an origin: "<method> <target> host=<Host header>" per request.
class RequestLog {
 public:
  void add(std::string line) {
    const std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Serves HTTP requests on `stream` (a socket or a TLS stream): "/big/<n>" answers n bytes of "x",
// "/chunked" a chunked answer, "/huge-head" an answer with an 8 KiB header, a WebSocket upgrade "101" and
// then an echo of every byte; every other request its own body size as text. Headers come back as
// "seen-<name>: <value>" for the names listed in "x-echo" .
template <typename Stream>
void serve_http(Stream& stream, RequestLog& log) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code error;
    http::read(stream, buffer, parser, error);
    if (error) return;
    auto& request = parser.get();
    std::string line = std::string(request.method_string()) + " " + std::string(request.target()) +
                       " host=" + std::string(request[http::field::host]);
    for (const auto& field : request) {
      if (beast::iequals(field.name_string(), "proxy-authorization") ||
          beast::iequals(field.name_string(), "proxy-connection")) {
        line += " " + std::string(field.name_string()) + "=" + std::string(field.value());
      }
    }
    log.add(line);
    if (beast::iequals(request[http::field::upgrade], "websocket")) {
      const std::string answer =
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
      asio::write(stream, asio::buffer(answer));
      std::string pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (!pending.empty()) asio::write(stream, asio::buffer(pending));
      char chunk[4096];
      for (;;) {
        const std::size_t count = stream.read_some(asio::buffer(chunk), error);
        if (error) return;
        asio::write(stream, asio::buffer(chunk, count), error);
        if (error) return;
      }
    }
    const std::string target(request.target());
    if (target == "/huge-head") {
      const std::string answer =
          "HTTP/1.1 200 OK\r\nX-Filler: " + std::string(8192, 'f') + "\r\nContent-Length: 0\r\n\r\n";
      asio::write(stream, asio::buffer(answer));
      continue;
    }
    if (target == "/chunked") {
      const std::string answer =
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Mixed-Case: "
          "Kept\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n";
      asio::write(stream, asio::buffer(answer));
      continue;
    }
    http::response<http::string_body> response{http::status::ok, request.version()};
    if (target.starts_with("/big/")) {
      response.body() = std::string(std::stoul(target.substr(5)), 'x');
    } else {
      response.body() = std::to_string(request.body().size());
    }
    response.prepare_payload();
    http::write(stream, response, error);
    if (error || !request.keep_alive()) return;
  }
}

// A test CA and a certificate for "localhost" signed by it, made with OpenSSL for each test run.
using tav::testing::TestCertificates;

// A certificate for "localhost" and 127.0.0.1.
inline TestCertificates make_test_certificates() {
  return tav::testing::make_test_certificates({"DNS:localhost", "IP:127.0.0.1"});
}

}  // namespace tav::runner::testing
