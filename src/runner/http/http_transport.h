// The HTTP/1.1 exchange that every client of the agent shares: the script's own requests through
// the run's guard proxy, and the agent's requests to its test server (directly or through the
// company proxy).
//
// One `HttpHop` is one connection for one exchange (no reuse). `open_hop` connects to the route's
// first stop (the proxy when there is one, else the URL's host), opens a CONNECT tunnel for an
// https URL behind a proxy, and starts TLS with SNI and host-name checking against the trust of
// the given `ssl::context`. `send_and_read_head` sends the request and reads the answer's head,
// past any interim 1xx answers; `read_body` then reads the body in chunks into a bounded buffer.
//
// This header carries Asio, Beast and OpenSSL: include it only from .cpp files.
//
// Limits: an answer head of at most `kHttpAnswerHeadLimit`, a proxy's answer to CONNECT of at most
// `kConnectAnswerLimit`; the read buffer never grows past `kHttpReadBufferLimit`. Time limits are
// the caller's (a race with a timer around each call).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/error.h"
#include "base/url/url.h"

namespace tav::runner::http {

inline constexpr std::uint32_t kHttpAnswerHeadLimit = 64 * 1024;
inline constexpr std::uint32_t kConnectAnswerLimit = 16384;
inline constexpr std::size_t kHttpReadBufferLimit = 128 * 1024;

// Where the connection of one exchange goes first.
struct HttpRoute {
  // A proxy: plain requests go to it in absolute form, https through a CONNECT tunnel. Without
  // one, the connection goes to the URL's host and port.
  std::optional<std::string> proxy_host;  // a name or an address, IPv6 without brackets
  std::uint16_t proxy_port = 0;
  // The whole Proxy-Authorization value for the proxy; a secret, never shown.
  std::optional<std::string> proxy_authorization;
  // How messages name the proxy ("the guard proxy", "the proxy").
  std::string proxy_label = "the proxy";
};

// One exchange's connection. The TLS layer exists for plain hops too (it is only a wrapper until
// a handshake), so that one type serves both.
struct HttpHop {
  HttpHop(const boost::asio::any_io_executor& executor, boost::asio::ssl::context& tls)
      : stream(executor, tls) {}

  boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream;
  bool tls = false;
  boost::beast::flat_buffer buffer{kHttpReadBufferLimit};
  std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser;
};

// The request target for `url` on `route`: absolute form (without the fragment) for a plain
// request through a proxy, else the path and query.
// Whether `url` is reached over TLS.
inline bool is_tls(const url::Url& url) { return url.scheme() == "https"; }

std::string http_request_target(const url::Url& url, const HttpRoute& route);

// "host" or "host:port", as the Host header carries it (the scheme's default port left out).
std::string http_authority(const url::Url& url);

// Connects, tunnels and starts TLS as the file comment says. Fails with a message that names the
// stop that failed; never with a secret.
boost::asio::awaitable<Result<void>> open_hop(HttpHop& hop, const HttpRoute& route, const url::Url& url);

// Sends `request` (a plain request through a proxy gets the route's Proxy-Authorization) and reads
// the answer's head. `is_head`: the answer has no body.
boost::asio::awaitable<Result<void>> send_and_read_head(
    HttpHop& hop, const HttpRoute& route,
    boost::beast::http::request<boost::beast::http::string_body>& request, bool is_head);

// The body bytes read: at most `keep` are kept; `received` counts all (saturating).
struct HttpBody {
  std::string bytes;
  std::uint64_t received = 0;
  // More came than `keep` allowed; reading stopped there.
  bool cut = false;
};

// Reads the body after `send_and_read_head` until its end or until more than `keep` bytes came.
// Throws what growing the kept bytes throws (`std::bad_alloc` when the memory is short).
boost::asio::awaitable<Result<void>> read_body(HttpHop& hop, HttpBody& body, std::size_t keep);

// Test seam: past this many kept bytes of one body, `read_body` throws `std::bad_alloc`, as a body
// that the memory cannot hold does. Zero: no such limit (the program's).
void set_body_memory_for_test(std::size_t bytes);

}  // namespace tav::runner::http
