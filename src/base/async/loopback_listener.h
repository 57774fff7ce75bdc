// A TCP listener on 127.0.0.1 with a port of the system's choice: the runner's loopback servers
// (the browser-wide deny listener, each run's guard proxy) are reachable from this machine only.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace tav::async {

// Opens, binds and starts listening; the bound port is `local_endpoint().port()`. Fails with the
// system error's text, and a half-made listener is closed.
Result<boost::asio::ip::tcp::acceptor> listen_on_loopback(const boost::asio::any_io_executor& executor);

}  // namespace tav::async
