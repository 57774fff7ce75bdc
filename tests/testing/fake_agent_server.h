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

// One part of a multipart/form-data body.
struct FakeFormPart {
  std::string name;
  std::string content_type;
  std::string body;
};

// A results post taken apart: its parts in order (the first is "results") and the run ids that
// its "results" part names.
struct FakeResultsPost {
  std::vector<FakeFormPart> parts;
  std::vector<std::string> run_ids;
};

inline FakeResultsPost parse_results_post(const FakeRequest& request) {
  FakeResultsPost post;
  const auto type = request.headers.find("content-type");
  if (type == request.headers.end()) return post;
  const auto at = type->second.find("boundary=");
  if (at == std::string::npos) return post;
  const std::string delimiter = "--" + type->second.substr(at + 9);
  const std::string& body = request.body;
  std::size_t start = body.find(delimiter);
  while (start != std::string::npos) {
    start += delimiter.size();
    if (body.compare(start, 2, "--") == 0) break;
    start += 2;  // CRLF
    const std::size_t next = body.find("\r\n" + delimiter, start);
    if (next == std::string::npos) break;
    const std::size_t headers_end = body.find("\r\n\r\n", start);
    if (headers_end == std::string::npos || headers_end > next) break;
    FakeFormPart part;
    const std::string headers = body.substr(start, headers_end - start);
    if (const auto name = headers.find("name=\""); name != std::string::npos) {
      part.name = headers.substr(name + 6, headers.find('"', name + 6) - (name + 6));
    }
    if (const auto content = headers.find("Content-Type: "); content != std::string::npos) {
      const auto end = headers.find("\r\n", content);
      part.content_type =
          headers.substr(content + 14, end == std::string::npos ? std::string::npos : end - content - 14);
    }
    part.body = body.substr(headers_end + 4, next - headers_end - 4);
    post.parts.push_back(std::move(part));
    start = next + 2;
  }
  if (!post.parts.empty()) {
    const std::string& json = post.parts.front().body;
    const std::string key = "\"run_id\":\"";
    for (std::size_t found = json.find(key); found != std::string::npos; found = json.find(key, found + 1)) {
      post.run_ids.push_back(json.substr(found + key.size(), 36));
    }
  }
  return post;
}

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
      // A connection whose client never sends (a request cancelled between its connect and its
      // write, its socket left with the client's coroutine) would hold its worker's read forever.
      for (auto* socket : open_) socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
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

  // The results endpoint as a server that keeps what it stores: each posted result is answered
  // "stored" the first time and "duplicate" after, unless `rule` (given the run id and the number of
  // earlier posts of it) gives another receipt's members, such as
  // R"("status":"rejected","reason":"evidence_too_large")"; a rule's "stored" counts as stored.
  using ReceiptRule = std::function<std::optional<std::string>(const std::string& run_id, int earlier)>;
  void serve_results(ReceiptRule rule = {}) {
    on("results", [this, rule](const FakeRequest& request) {
      const FakeResultsPost post = parse_results_post(request);
      std::string items;
      for (const auto& run_id : post.run_ids) {
        std::string members;
        {
          std::lock_guard guard(results_mutex_);
          const int earlier = posted_[run_id]++;
          std::optional<std::string> chosen = rule ? rule(run_id, earlier) : std::nullopt;
          if (!chosen) chosen = stored_.contains(run_id) ? R"("status":"duplicate")" : R"("status":"stored")";
          if (chosen->find(R"("stored")") != std::string::npos) ++stored_[run_id];
          members = *chosen;
        }
        if (!items.empty()) items += ",";
        items += R"({"run_id":")" + run_id + R"(",)" + members + "}";
      }
      return FakeReply{200, R"({"items":[)" + items + "]}"};
    });
  }
  // Run id -> the number of times it was answered "stored".
  std::map<std::string, int> stored() const {
    std::lock_guard guard(results_mutex_);
    return stored_;
  }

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
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return;
      open_.push_back(&socket);
    }
    struct Closing {
      FakeAgentServer* server;
      boost::asio::ip::tcp::socket* socket;
      ~Closing() {
        std::lock_guard guard(server->mutex_);
        std::erase(server->open_, socket);
      }
    } closing{this, &socket};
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
  // The connections being served, shut down by `stop`.
  std::vector<boost::asio::ip::tcp::socket*> open_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::deque<FakeReply>> queued_;
  std::vector<FakeRequest> requests_;
  mutable std::mutex results_mutex_;
  std::map<std::string, int> posted_;
  std::map<std::string, int> stored_;
};

}  // namespace tav::testing
