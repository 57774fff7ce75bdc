// The browser-wide proxy of every browser: a loopback listener that answers each connection with
// "HTTP/1.1 403 Forbidden" and closes it, so that only the test browser contexts (each behind its
// run's guard proxy) reach the network.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.h"

namespace tav::runner::browser {

// The 64 bytes the listener sends, and nothing else.
inline constexpr std::string_view kDenyAnswer =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class DenyListener {
 public:
  struct State;

  // Binds 127.0.0.1 with a port of the system's choice and starts serving on `executor`. Fails with
  // the system error's text.
  static Result<std::unique_ptr<DenyListener>> start(boost::asio::any_io_executor executor);

  explicit DenyListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
  DenyListener(const DenyListener&) = delete;
  DenyListener& operator=(const DenyListener&) = delete;
  // Stops accepting and closes the listening socket (on the executor); connections already accepted
  // finish on their own. Callable from any thread.
  ~DenyListener();

  std::uint16_t port() const { return port_; }

 private:
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace tav::runner::browser
