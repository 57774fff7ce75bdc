/*
 * Runs open, bind and listen in turn on one error code; the first failure skips the remaining
 * steps and becomes the returned text.
 */
#include "base/async/loopback_listener.h"

#include "base/fd.h"

namespace tav::async {

namespace asio = boost::asio;
using asio::ip::tcp;

Result<tcp::acceptor> listen_on_loopback(const asio::any_io_executor& executor) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code error;
  // Port 0 makes bind take a free port.
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  acceptor.open(loopback.protocol(), error);
  if (!error) acceptor.bind(loopback, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return Error(os_error_text(error.value()));
  return acceptor;
}

}  // namespace tav::async
