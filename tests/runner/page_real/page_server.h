// A small HTTP server on 127.0.0.1 that serves fixed pages by path, for browser tests. The same
// port is reachable as "localhost", which the browser treats as another site: a page on one name
// that frames the other gets an out-of-process frame.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"

namespace tav::runner::testing {

// Serves a fixed map of pages over HTTP on the loopback address from background threads. The
// constructor binds a port and starts one accepting thread, which gives each connection a thread
// of its own; that thread reads one request head, answers from `pages_` and closes. `pages_` is
// const, so those threads read it without a lock. `stop_` ends the waits for input, and the
// destructor sets it before it joins.
class PageServer {
 public:
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 64), 0);
    // The zeroed address asked for port 0, so the kernel chose a free one; `getsockname` reads it
    // back for `url`.
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener at once.
    accepter_ = std::thread([this] { accept_loop(); });
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;
  ~PageServer() {
    // The accepting thread is joined first, after which nothing adds to `connections_` and the
    // loop over it is complete.
    stop_ = true;
    accepter_.join();
    const std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection.join();
  }

  // "http://<host>:<port><path>"
  std::string url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::uint16_t port() const { return port_; }

 private:
  bool wait_readable(int fd) const {
    while (!stop_) {
      pollfd ready{fd, POLLIN, 0};
      // Wakes after 20 ms without input to look at `stop_` again, so an idle connection cannot
      // hold up the destructor.
      if (::poll(&ready, 1, 20) > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_.get())) {
      const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] { serve(UniqueFd(client)); });
    }
  }

  // One request per connection, answered and closed.
  void serve(UniqueFd client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      if (!wait_readable(client.get())) return;
      const auto count = ::read(client.get(), buffer, sizeof buffer);
      if (count <= 0) return;
      request.append(buffer, static_cast<std::size_t>(count));
    }
    // For "GET /a?x=1 HTTP/1.1" `path_start` is 4 and the next space is at 10, which gives
    // "/a?x=1" and, without the query, "/a".
    const auto path_start = request.find(' ') + 1;
    auto path = request.substr(path_start, request.find(' ', path_start) - path_start);
    path = path.substr(0, path.find('?'));
    const auto page = pages_.find(path);
    const std::string status = page != pages_.end() ? "200 OK" : "404 Not Found";
    const std::string body = page != pages_.end() ? page->second : "";
    const auto answer =
        "HTTP/1.1 " + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    std::string_view rest = answer;
    // `send` may take only part of the answer, so what is left is sent again. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the test process.
    while (!rest.empty()) {
      const auto written = ::send(client.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  const std::map<std::string, std::string> pages_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accepter_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;  // guarded by `mutex_`
};

}  // namespace tav::runner::testing
