// A fake test server for the agent's API on 127.0.0.1 (port 0): answers each path from a script,
// records every request, and injects faults (a reset connection, a stall, a garbage answer).
//
// Blocking Beast on threads of its own (one per connection), independent of the runtime under
// test. Waits in the helpers are bounded by limits that only a hang exceeds.
#pragma once

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tav::testing {

struct FakeRequest {
  std::string method;
  std::string target;                          // as sent: the path (and query)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

enum class FakeFault { None, Reset, Stall, Garbage };

struct FakeReply {
  unsigned status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  FakeFault fault = FakeFault::None;
  std::string content_type = "application/json";
};

class FakeAgentServer {
 public:
  using Handler = std::function<FakeReply(const FakeRequest&)>;

  FakeAgentServer() : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }
  FakeAgentServer(const FakeAgentServer&) = delete;
  FakeAgentServer& operator=(const FakeAgentServer&) = delete;
  ~FakeAgentServer() { stop(); }

  void stop() {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    changed_.notify_all();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    // Wake the blocking accept.
    boost::asio::ip::tcp::socket poke(context_);
    poke.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ignored);
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard guard(mutex_);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
  }

  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The answer for a path (the part after "/agent/v1/tavolin-agent/"), used when no queued reply waits.
  void on(const std::string& path, Handler handler) {
    std::lock_guard guard(mutex_);
    handlers_[path] = std::move(handler);
  }
  void on(const std::string& path, FakeReply reply) {
    on(path, [reply](const FakeRequest&) { return reply; });
  }
  // Replies given once each, in order, before the handler.
  void queue(const std::string& path, FakeReply reply) {
    std::lock_guard guard(mutex_);
    queued_[path].push_back(std::move(reply));
  }

  std::vector<FakeRequest> requests(const std::string& path) const {
    std::lock_guard guard(mutex_);
    std::vector<FakeRequest> found;
    for (const auto& request : requests_) {
      if (request.target == kPrefix + path) found.push_back(request);
    }
    return found;
  }
  std::size_t count(const std::string& path) const { return requests(path).size(); }

  // Waits until `path` has seen `count` requests; false after `limit` (a hang).
  bool wait_for(const std::string& path, std::size_t wanted,
                std::chrono::steady_clock::duration limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& request : requests_) seen += request.target == kPrefix + path ? 1 : 0;
      return seen >= wanted;
    });
  }

  static constexpr const char* kPrefix = "/agent/v1/tavolin-agent/";

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      if (error) continue;
      workers_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  FakeReply reply_for(const FakeRequest& request) {
    std::unique_lock lock(mutex_);
    const std::string path = request.target.rfind(kPrefix, 0) == 0
                                 ? request.target.substr(std::string(kPrefix).size())
                                 : request.target;
    if (auto found = queued_.find(path); found != queued_.end() && !found->second.empty()) {
      FakeReply reply = std::move(found->second.front());
      found->second.pop_front();
      return reply;
    }
    auto handler = handlers_.find(path);
    if (handler == handlers_.end()) return FakeReply{404, "{\"error\":\"no such path\"}"};
    Handler copy = handler->second;
    lock.unlock();
    return copy(request);
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    boost::system::error_code error;
    http::read(socket, buffer, parser, error);
    if (error) return;
    const auto& message = parser.get();
    FakeRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers[name] = std::string(field.value());
    }
    request.body = message.body();
    {
      std::lock_guard guard(mutex_);
      requests_.push_back(request);
    }
    changed_.notify_all();
    const FakeReply reply = reply_for(request);
    switch (reply.fault) {
      case FakeFault::Reset: {
        socket.set_option(boost::asio::socket_base::linger(true, 0), error);
        socket.close(error);
        return;
      }
      case FakeFault::Stall: {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return stopping_; });
        return;
      }
      case FakeFault::Garbage: {
        boost::asio::write(socket, boost::asio::buffer(std::string("this is not HTTP\r\n\r\n")), error);
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        return;
      }
      case FakeFault::None:
        break;
    }
    http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
    response.set(http::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) response.insert(name, value);
    response.body() = reply.body;
    response.keep_alive(false);
    response.prepare_payload();
    http::write(socket, response, error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<std::uint16_t> port_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::deque<FakeReply>> queued_;
  std::vector<FakeRequest> requests_;
};

}  // namespace tav::testing
