/*
 * Does the network work of one exchange, with the connection's state held in an HttpHop. The calls
 * must come in order: open_hop connects, asks the proxy for a tunnel where needed and runs the TLS
 * handshake; send_and_read_head writes the request and leaves the parser at the start of the body;
 * read_body takes the body from that parser and the same buffer. The hop's tls flag, set once the
 * handshake is done, tells the later steps which stream to use. Network errors come back as
 * Results with a text that names the failed step.
 */
#include "runner/http/http_transport.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <new>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tav::runner::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

// Makes an operation return its error code as the first tuple element instead of throwing, so each
// step can put its own words around it.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyChunkBytes = 16384;

// Zero outside the tests (`set_body_memory_for_test`).
std::atomic<std::size_t> body_memory_for_test{0};

// The host as sockets and certificates name it: without the brackets of an IPv6 address.
std::string bare_host(const url::Url& url) {
  std::string host(url.host().value_or(""));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// A colon in a host without brackets means IPv6: ::1 and 8080 give [::1]:8080, where the plain
// form would blur address and port.
std::string host_port(std::string_view host, std::uint16_t port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// Runs `operation(stream)` on the hop's TLS stream or on its bare socket.
template <typename Operation>
auto on_stream(HttpHop& hop, Operation operation) {
  // Both branches must yield the same type, so the operation has to return an awaitable that does
  // not depend on the stream, as those built with kAsTuple do. Before the handshake this picks the
  // bare socket.
  return hop.tls ? operation(hop.stream) : operation(hop.stream.next_layer());
}

asio::awaitable<Result<void>> connect_to(HttpHop& hop, const std::string& host, std::uint16_t port,
                                         std::string_view what) {
  const std::string shown = host_port(host, port);
  tcp::resolver resolver(hop.stream.get_executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAsTuple);
  if (resolve_error) {
    co_return make_error("connecting to {} at {} failed: {}", what, shown, resolve_error.message());
  }
  // Tries the resolved endpoints in turn; the error is set only when none of them accepted.
  auto [connect_error, endpoint] = co_await asio::async_connect(hop.stream.next_layer(), endpoints, kAsTuple);
  if (connect_error) {
    co_return make_error("connecting to {} at {} failed: {}", what, shown, connect_error.message());
  }
  co_return ok();
}

asio::awaitable<Result<void>> open_tunnel(HttpHop& hop, const HttpRoute& route, const url::Url& url) {
  // The host keeps its IPv6 brackets here, unlike in start_tls, because the port follows it
  // directly.
  const std::string target =
      fmt::format("{}:{}", url.host().value_or(""), url.port_or_known_default().value_or(443));
  http::request<http::empty_body> connect{http::verb::connect, target, 11};
  connect.set(http::field::host, target);
  if (route.proxy_authorization) connect.set(http::field::proxy_authorization, *route.proxy_authorization);
  tcp::socket& socket = hop.stream.next_layer();
  if (auto [error, written] = co_await http::async_write(socket, connect, kAsTuple); error) {
    co_return make_error("asking {} for a tunnel to {} failed: {}", route.proxy_label, target,
                         error.message());
  }
  // The tunnel's own bytes follow the answer, so it is read in a buffer of its own that the
  // answer must fill exactly.
  beast::flat_buffer answer_buffer{kConnectAnswerLimit};
  http::response_parser<http::empty_body> answer;
  answer.header_limit(kConnectAnswerLimit);
  answer.skip(true);
  if (auto [error, read] = co_await http::async_read(socket, answer_buffer, answer, kAsTuple); error) {
    co_return make_error("reading {}'s answer for a tunnel to {} failed: {}", route.proxy_label, target,
                         error.message());
  }
  const auto& head = answer.get();
  // Integer division accepts any 2xx: 204 / 100 is 2, while 407 gives 4 and is reported with the
  // proxy's reason.
  if (head.result_int() / 100 != 2) {
    co_return make_error("{} refused a tunnel to {}: {} {}", route.proxy_label, target, head.result_int(),
                         std::string_view(head.reason().data(), head.reason().size()));
  }
  // Leftover bytes would be lost to the handshake, which reads from the socket and not from this
  // local buffer.
  if (answer_buffer.size() != 0) {
    co_return make_error("{} sent data before the tunnel to {} was open", route.proxy_label, target);
  }
  co_return ok();
}

asio::awaitable<Result<void>> start_tls(HttpHop& hop, const url::Url& url) {
  const std::string host = bare_host(url);
  boost::system::error_code error;
  // The server name extension carries host names only, so nothing is set for an IP address; the
  // certificate is still checked against it below.
  if (url.host_kind() == url::HostKind::Domain) {
    if (SSL_set_tlsext_host_name(hop.stream.native_handle(), host.c_str()) != 1) {
      co_return make_error("TLS with {}: the server name cannot be sent", host);
    }
  }
  hop.stream.set_verify_mode(ssl::verify_peer, error);
  // verify_peer alone checks the certificate chain; this callback adds the match with the host.
  // Both must be set before the handshake, and one error code serves both, so the second call is
  // skipped when the first failed.
  if (!error) hop.stream.set_verify_callback(ssl::host_name_verification(host), error);
  if (error) co_return make_error("TLS with {}: {}", host, error.message());
  if (auto [handshake_error] = co_await hop.stream.async_handshake(ssl::stream_base::client, kAsTuple);
      handshake_error) {
    co_return make_error("TLS handshake with {} failed: {}", host, handshake_error.message());
  }
  // Set only after success, because on_stream sends through the TLS layer from here on.
  hop.tls = true;
  co_return ok();
}

}  // namespace

std::string http_request_target(const url::Url& url, const HttpRoute& route) {
  std::string target(url.path());
  if (target.empty()) target = "/";
  if (auto query = url.query()) target += fmt::format("?{}", *query);
  // Through a proxy, the absolute form without the URL's user information: no peer needs it, and
  // the guard would report it as part of the host.
  if (route.proxy_host && !is_tls(url))
    return fmt::format("{}://{}{}", url.scheme(), http_authority(url), target);
  return target;
}

std::string http_authority(const url::Url& url) {
  std::string text(url.host().value_or(""));
  if (auto port = url.port()) text += fmt::format(":{}", *port);
  return text;
}

asio::awaitable<Result<void>> open_hop(HttpHop& hop, const HttpRoute& route, const url::Url& url) {
  if (route.proxy_host) {
    TAV_CO_TRY(co_await connect_to(hop, *route.proxy_host, route.proxy_port, route.proxy_label));
    if (is_tls(url)) {
      TAV_CO_TRY(co_await open_tunnel(hop, route, url));
    }
  } else {
    const std::string host = bare_host(url);
    const std::uint16_t port = url.port_or_known_default().value_or(is_tls(url) ? 443 : 80);
    TAV_CO_TRY(co_await connect_to(hop, host, port, "the server"));
  }
  // Runs after the tunnel is open, so the handshake is with the server itself and the proxy only
  // passes bytes on.
  if (is_tls(url)) {
    TAV_CO_TRY(co_await start_tls(hop, url));
  }
  co_return ok();
}

asio::awaitable<Result<void>> send_and_read_head(HttpHop& hop, const HttpRoute& route,
                                                 http::request<http::string_body>& request, bool is_head) {
  // Over TLS the header would reach the server instead of the proxy; there open_tunnel has already
  // sent it with CONNECT.
  if (route.proxy_host && route.proxy_authorization && !hop.tls) {
    request.set(http::field::proxy_authorization, *route.proxy_authorization);
  }
  // Each operation is a named local, not a temporary of its co_await (see CONTRIBUTING.md).
  auto writing = on_stream(hop, [&](auto& stream) { return http::async_write(stream, request, kAsTuple); });
  auto [write_error, written] = co_await std::move(writing);
  if (write_error) co_return make_error("sending the request failed: {}", write_error.message());
  for (;;) {
    // A parser reads one message only, so each interim answer needs a new one. The hop's buffer is
    // kept, as it may already hold bytes of the next head.
    hop.parser.emplace();
    hop.parser->header_limit(kHttpAnswerHeadLimit);
    // Lifts the library's own limit, which would fail a large answer; read_body bounds what is
    // kept instead.
    hop.parser->body_limit(boost::none);
    // An answer to HEAD may state a length yet has no body, and without this the parser would wait
    // for one.
    if (is_head) hop.parser->skip(true);
    auto reading = on_stream(hop, [&](auto& stream) {
      return http::async_read_header(stream, hop.buffer, *hop.parser, kAsTuple);
    });
    auto [read_error, read] = co_await std::move(reading);
    if (read_error) co_return make_error("reading the answer failed: {}", read_error.message());
    const unsigned status = hop.parser->get().result_int();
    // Interim answers such as 100 or 103 go round again; 101 ends the wait, as no further HTTP
    // answer follows it.
    if (status >= 200 || status == 101 || status < 100) co_return ok();
  }
}

asio::awaitable<Result<void>> read_body(HttpHop& hop, HttpBody& body, std::size_t keep) {
  std::array<char, kBodyChunkBytes> chunk{};
  while (!hop.parser->is_done() && body.bytes.size() < keep) {
    // The parser advances this pointer and shrinks the size as it writes, so both are reset for
    // each round.
    auto& buffer_body = hop.parser->get().body();
    buffer_body.data = chunk.data();
    buffer_body.size = chunk.size();
    auto reading = on_stream(
        hop, [&](auto& stream) { return http::async_read(stream, hop.buffer, *hop.parser, kAsTuple); });
    auto [error, read] = co_await std::move(reading);
    // need_buffer only says that the chunk is full and more body is to come.
    if (error && error != http::error::need_buffer) {
      co_return make_error("reading the answer's body failed: {}", error.message());
    }
    // The size now holds the unused rest: 16000 left of 16384 means that 384 bytes came.
    const std::size_t got = chunk.size() - hop.parser->get().body().size;
    // Compares before adding, so the counter stops at its maximum instead of wrapping round.
    body.received = got > std::numeric_limits<std::uint64_t>::max() - body.received
                        ? std::numeric_limits<std::uint64_t>::max()
                        : body.received + got;
    const std::size_t room = keep - body.bytes.size();
    if (got > room) body.cut = true;
    const std::size_t kept = std::min(got, room);
    if (const std::size_t memory = body_memory_for_test.load();
        memory != 0 && body.bytes.size() + kept > memory)
      throw std::bad_alloc();
    body.bytes.append(chunk.data(), kept);
  }
  // Covers a body that fills the bound exactly without its end being seen: with keep at 262144,
  // sixteen full chunks of 16384 leave no excess in the last one, so the test inside the loop does
  // not fire.
  if (!hop.parser->is_done()) body.cut = true;
  co_return ok();
}

// Applies to every later read_body in the process until it is set back to 0.
void set_body_memory_for_test(std::size_t bytes) { body_memory_for_test.store(bytes); }

}  // namespace tav::runner::http
