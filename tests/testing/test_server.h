// The loopback HTTP server of the browser tests, on 127.0.0.1. It answers origin-form requests and
// absolute-form ones alike, so it also serves as the context's proxy: a browser context pointed at
// it reaches the server's pages through it. One thread per connection, each answer closes its
// connection. Beside it, a listener that never answers: a page that never loads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tav::runner::testing {

struct Route {
  std::string content_type = "text/html";
  std::string body;
  std::string extra_headers;  // "Name: value\r\n" lines
  // When set, the whole answer (status line, headers and body) made from the request's head.
  std::function<std::string(const std::string& head)> reply;
};

class TestServer {
 public:
  explicit TestServer(std::map<std::string, Route> routes) : shared_(std::make_shared<Shared>()) {
    shared_->routes = std::move(routes);
    // Close-on-exec, here and on each connection: an agent or browser that a test starts meanwhile
    // must not hold the server's sockets, or a closed connection would stay open in the child.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~TestServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepter_.join();
  }

  // Routes that answer each page as HTML.
  static std::map<std::string, Route> html(const std::map<std::string, std::string>& pages) {
    std::map<std::string, Route> routes;
    for (const auto& [path, body] : pages) routes[path] = Route{"text/html; charset=utf-8", body, ""};
    return routes;
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "http://" + address() + path; }
  // The server under another name that reaches 127.0.0.1: "localhost" is another site to the
  // browser, so a page on one name framing the other gets an out-of-process frame.
  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

  // The request heads received so far.
  std::vector<std::string> requests() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->requests;
  }

 private:
  struct Shared {
    std::map<std::string, Route> routes;
    mutable std::mutex mutex;
    std::vector<std::string> requests;
  };

  void accept_loop() {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::thread([shared = shared_, connection] { serve(*shared, connection); }).detach();
    }
  }

  static void serve(Shared& shared, int connection) {
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const auto got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) {
        ::close(connection);
        return;
      }
      head.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(shared.mutex);
      shared.requests.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    std::string target = head.substr(head.find(' ') + 1);
    target = target.substr(0, target.find(' '));
    if (target.starts_with("http://")) {
      const auto path = target.find('/', 7);
      target = path == std::string::npos ? "/" : target.substr(path);
    }
    const auto path = target.substr(0, target.find('?'));
    const auto found = shared.routes.find(path);
    std::string reply;
    if (found == shared.routes.end()) {
      reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    } else {
      const Route& route = found->second;
      if (route.reply) {
        reply = route.reply(head);
      } else {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: " + route.content_type +
                "\r\nContent-Length: " + std::to_string(route.body.size()) + "\r\n" + route.extra_headers +
                "Connection: close\r\n\r\n" + route.body;
      }
    }
    std::size_t sent = 0;
    while (sent < reply.size()) {
      const auto wrote = ::send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    // A lingering close: closing with request bytes unread (a body this server does not read)
    // would send a reset, and the client may then drop the answer it has not read yet. So the
    // answer is ended first and what the client still sends is read until it closes its side.
    ::shutdown(connection, SHUT_WR);
    while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
  }

  std::shared_ptr<Shared> shared_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread accepter_;
};

// A loopback port that accepts connections and never answers: a page that never loads.
class SilentListener {
 public:
  SilentListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(listener_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tav::runner::testing
