// The guard proxy's requests: classification, CONNECT tunnels, forwarded http:// exchanges.
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>

#include <fmt/core.h>
#include <spdlog/logger.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/async/race.h"
#include "base/async/spawn.h"
#include "base/async/timeout.h"
#include "base/log/output.h"
#include "base/text/utf8.h"
#include "runner/proxy/internal/guard_request.h"

namespace tav::runner::proxy::guard {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Errors arrive as the first element of a tuple, so each call site decides what a failure means
// instead of catching it.
constexpr auto kRequestToken = asio::as_tuple(asio::use_awaitable);
// One buffer per direction of a tunnel and per streamed body.
constexpr std::size_t kCopyBufferBytes = 8192;

spdlog::logger& proxy_log() {
  static spdlog::logger& log = tav::log::logger("tav_runner::proxy");
  return log;
}

void log_failure(const Target& target, std::string_view error) {
  proxy_log().debug("guard proxy: {} host={} port={}", error, target.host, target.port);
}

// Accepts 0 to 65535 with an optional leading plus sign. An empty text, another character or 65536
// is absent. The range is checked after each digit, so a long run of digits cannot overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Refuses spaces, control characters and DEL, since a space or line end would split the request
// line it is written into. Bytes from 0x80 up pass, thanks to the unsigned cast.
bool is_valid_origin_form(std::string_view target) {
  return std::all_of(target.begin(), target.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7F;
  });
}

// Empties the buffer into a string. These are bytes read from the socket past the end of a head; a
// tunnel must send them first or they would be lost.
std::string take_buffered(beast::flat_buffer& buffer) {
  std::string bytes(static_cast<const char*>(buffer.data().data()), buffer.size());
  buffer.consume(buffer.size());
  return bytes;
}

// Answers one request with a fixed text; false when the answer could not be written.
asio::awaitable<bool> answer(tcp::socket& socket, unsigned version, const FixedAnswer& fixed) {
  http::response<http::string_body> response{http::int_to_status(fixed.status), version};
  response.body() = std::string(fixed.body);
  // Sets Content-Length from the body, so the peer knows where the answer ends while the
  // connection stays open.
  response.prepare_payload();
  const auto [error, written] = co_await http::async_write(socket, response, kRequestToken);
  (void)written;
  co_return !error;
}

// Resolves `host` and keeps the first address that accepts, all within `limit`.
asio::awaitable<Result<tcp::socket>> connect_any(std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const auto [resolve_error, endpoints] = co_await resolver.async_resolve(
      host, std::to_string(port), asio::ip::resolver_base::numeric_service, kRequestToken);
  if (resolve_error) co_return Error(resolve_error.message());
  // Stands as the reported error when the resolver succeeds with an empty list.
  boost::system::error_code last_error = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    tcp::socket socket(executor);
    const auto [error] = co_await socket.async_connect(entry.endpoint(), kRequestToken);
    if (!error) co_return socket;
    last_error = error;
    // A cancelled connect means the time limit has struck, so trying the next address would
    // outlive it.
    if (error == asio::error::operation_aborted) break;
  }
  co_return Error(last_error.message());
}

// The limit covers the name lookup and all connection attempts together, not each address on its
// own.
asio::awaitable<Result<tcp::socket>> connect_target(const std::string& host, std::uint16_t port,
                                                    Clock::duration limit) {
  auto outcome = co_await async::with_timeout(connect_any(host, port), limit);
  if (!outcome) {
    if (outcome.error() == asio::error::timed_out)
      co_return make_error("connecting to {}:{} timed out", host, port);
    co_return Error(outcome.error().message());
  }
  co_return std::move(outcome).value();
}

// The upstream proxy's answer head, read a byte at a time so that nothing after it is taken from
// the tunnel.
asio::awaitable<Result<std::string>> read_connect_answer(tcp::socket& socket, std::size_t limit) {
  std::string head;
  char byte = 0;
  for (;;) {
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) co_return head;
    const auto [error, count] = co_await socket.async_read_some(asio::buffer(&byte, 1), kRequestToken);
    if (error == asio::error::eof || (!error && count == 0))
      co_return Error("upstream proxy closed the connection");
    if (error) co_return Error(error.message());
    // An answer that outgrows the limit gives up with the same text as a closed connection.
    if (head.size() > limit) co_return Error("upstream proxy closed the connection");
    head.push_back(byte);
  }
}

asio::awaitable<Result<tcp::socket>> connect_upstream(const ProxyEndpoint& endpoint,
                                                      const GuardProxyLimits& limits) {
  auto connected = co_await connect_target(endpoint.host, endpoint.port, limits.connect_timeout);
  if (!connected) {
    co_return make_error("upstream proxy {}:{}: {}", endpoint.host, endpoint.port, connected.error().text());
  }
  co_return std::move(connected).value();
}

// A connection that carries bytes to `target`: the destination itself, or a tunnel through the
// upstream proxy.
asio::awaitable<Result<tcp::socket>> open_tunnel_to(const Target& target, const Shared& shared) {
  // The shared state's upstream rules choose the route. The destination's name is handed to the
  // upstream proxy unresolved, so in that case no lookup of it happens here.
  const auto& limits = shared.options().limits;
  const auto endpoint = proxy_for_host(shared.upstream(), target.host, /*tunnel=*/true);
  if (!endpoint) co_return co_await connect_target(target.host, target.port, limits.connect_timeout);

  TAV_CO_TRY(auto socket, co_await connect_upstream(*endpoint, limits));
  const std::string authority = format_authority(target.host, target.port);
  std::string request = fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n", authority, authority);
  if (endpoint->authorization)
    request += fmt::format("Proxy-Authorization: {}\r\n", *endpoint->authorization);
  request += "\r\n";
  const auto [write_error, written] =
      co_await asio::async_write(socket, asio::buffer(request), kRequestToken);
  (void)written;
  if (write_error) co_return Error(write_error.message());
  auto head = co_await async::with_timeout(read_connect_answer(socket, limits.max_connect_answer_bytes),
                                           limits.connect_answer_timeout);
  // The outer failure is the time limit or a broken wait; the inner one, tested next, is what
  // read_connect_answer itself reported.
  if (!head) co_return Error("upstream proxy did not answer CONNECT");
  if (!head.value()) co_return head.value().error();
  const std::string status = connect_answer_status(head.value().value());
  // Other 2xx answers are refused too: the status word must be exactly `200` before bytes may
  // flow.
  if (status != "200") co_return make_error("upstream proxy answered CONNECT {} with {}", authority, status);
  co_return socket;
}

// What the two pumps and the idle watch of one tunnel share. It refers to the connection's sockets
// without owning them, so the connection must outlive it; run_tunnel holds both.
struct TunnelEnds {
  tcp::socket& first;
  tcp::socket& second;
  Clock::time_point last_activity = Clock::now();

  // Closing both sockets makes the reads and writes still pending on them fail, which is how one
  // direction stops the other. Closing again is harmless, as errors are ignored.
  void close() {
    boost::system::error_code ignored;
    first.close(ignored);
    second.close(ignored);
  }
};

// One direction of a tunnel: `pending` first, then whatever `from` sends. The end of `from` shuts
// down the writing side of `to`; a failure closes both ends.
asio::awaitable<void> pump(TunnelEnds& ends, tcp::socket& from, tcp::socket& to, std::string pending) {
  if (!pending.empty()) {
    const auto [error, written] = co_await asio::async_write(to, asio::buffer(pending), kRequestToken);
    (void)written;
    if (error) {
      ends.close();
      co_return;
    }
  }
  std::array<char, kCopyBufferBytes> buffer;
  for (;;) {
    const auto [read_error, count] = co_await from.async_read_some(asio::buffer(buffer), kRequestToken);
    if (read_error == asio::error::eof) {
      boost::system::error_code ignored;
      // A half close: one side has finished sending, but the answer may still flow the other way,
      // so neither socket is closed here.
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (read_error) {
      ends.close();
      co_return;
    }
    // Stamped after the read and again after the write, so a slow receiver's completed write also
    // counts as activity.
    ends.last_activity = Clock::now();
    const auto [write_error, written] =
        co_await asio::async_write(to, asio::buffer(buffer.data(), count), kRequestToken);
    (void)written;
    if (write_error) {
      ends.close();
      co_return;
    }
    ends.last_activity = Clock::now();
  }
}

// Ends when the tunnel has carried no byte in either direction for `limit`.
asio::awaitable<void> idle_watch(TunnelEnds& ends, Clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    // Worked out again after each wait, so the pumps need not touch the timer. With a limit of 10
    // minutes and a last byte at minute 4, the wait ends at minute 10, finds the new deadline of
    // 14 and waits once more.
    const auto deadline = ends.last_activity + limit;
    if (Clock::now() >= deadline) co_return;
    timer.expires_at(deadline);
    const auto [error] = co_await timer.async_wait(kRequestToken);
    if (error) co_return;
  }
}

// The tunnel keeps the connection (both its sockets) alive, so that dropping the guard closes it.
asio::awaitable<void> run_tunnel(std::shared_ptr<Connection> connection, std::string browser_pending,
                                 std::string destination_pending, std::shared_ptr<Shared> shared) {
  // Lives in this coroutine's frame, which both pumps and the watch refer to while the race runs.
  TunnelEnds ends{connection->socket, connection->destination};
  try {
    auto outward = pump(ends, ends.first, ends.second, std::move(browser_pending));
    auto inward = pump(ends, ends.second, ends.first, std::move(destination_pending));
    auto pumping = async::together(std::move(outward), std::move(inward));
    auto idle = idle_watch(ends, shared->options().limits.tunnel_idle_timeout);
    (void)co_await async::race(std::move(pumping), std::move(idle));
  } catch (const std::exception&) {
    // A cancelled wait that Asio refused to start: the tunnel ends all the same.
  }
  ends.close();
  // Gives back the place that serve_connect or TunnelPlace took. It stands after the catch, so a
  // tunnel that ended by an exception returns its place as well.
  shared->close_tunnel();
}

// Precondition: `connection->destination` is open and one tunnel place is held; the tunnel takes
// over both. The pending strings are bytes already read from each side, and each is sent before
// anything newer.
void start_tunnel(const std::shared_ptr<Connection>& connection, std::string browser_pending,
                  std::string destination_pending, std::shared_ptr<Shared> shared) {
  async::spawn_logged(
      connection->strand,
      run_tunnel(connection, std::move(browser_pending), std::move(destination_pending), std::move(shared)),
      "guard proxy tunnel");
}

// Ends when the browser has closed its side of the connection (or it failed) while a forwarded
// exchange waits for its server: the exchange is then abandoned and its server connection closed.
// Bytes the browser sends meanwhile (a pipelined request) are left for later; the watch then waits
// until it is cancelled.
// The peek must not block: a wait may report the socket readable after its bytes were taken (a
// readiness the reactor had collected before the request was read), and a blocking peek would then
// hold the connection's strand, and the server's answer with it, until the browser sent or left.
asio::awaitable<void> browser_gone(tcp::socket& browser) {
  boost::system::error_code mode_error;
  browser.non_blocking(true, mode_error);
  // Ending the watch counts as the browser having left, so a socket whose mode cannot be set has
  // its exchange abandoned.
  if (mode_error) co_return;
  for (;;) {
    const auto [error] = co_await browser.async_wait(tcp::socket::wait_read, kRequestToken);
    if (error) co_return;
    char byte = 0;
    boost::system::error_code peek_error;
    const std::size_t count = browser.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, peek_error);
    if (peek_error == asio::error::would_block || peek_error == asio::error::try_again) continue;
    // No byte without a would-block error means the browser has closed its side or the socket
    // failed.
    if (count == 0 || peek_error) co_return;
    // Returning here would win the race in serve_forward and cancel the answer, so the coroutine
    // sleeps with no deadline until the race cancels it.
    asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
    (void)co_await never.async_wait(kRequestToken);
    co_return;
  }
}

// Carries one message (head and streamed body) from `input` to `output`.
template <bool IsRequest>
asio::awaitable<boost::system::error_code> relay(tcp::socket& input, beast::flat_buffer& buffer,
                                                 http::parser<IsRequest, http::buffer_body>& parser,
                                                 tcp::socket& output) {
  // The serializer writes the parser's own message, so header changes made before this call are
  // what gets sent. The head must already have been parsed.
  http::serializer<IsRequest, http::buffer_body> serializer{parser.get()};
  std::array<char, kCopyBufferBytes> chunk;
  auto& body = parser.get().body();
  // Runs at least once, because the head goes out with the first write even when there is no body.
  do {
    if (!parser.is_done()) {
      body.data = chunk.data();
      body.size = chunk.size();
      auto [read_error, read] = co_await http::async_read(input, buffer, parser, kRequestToken);
      (void)read;
      // Not a failure: it says that the chunk is full and must be passed on before more is read.
      if (read_error == http::error::need_buffer) read_error = {};
      if (read_error) co_return read_error;
      // After a read `body.size` holds the space left over. With 8192 offered and 5192 left, 3000
      // bytes arrived, and that is the size handed to the serializer.
      body.size = chunk.size() - body.size;
      body.data = chunk.data();
      // Tells the serializer whether another chunk follows; false lets it finish the message, with
      // the closing chunk when the encoding is chunked.
      body.more = !parser.is_done();
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    auto [write_error, written] = co_await http::async_write(output, serializer, kRequestToken);
    (void)written;
    // On the writing side this means the chunk is used up and the serializer wants the next one.
    if (write_error == http::error::need_buffer) write_error = {};
    if (write_error) co_return write_error;
  } while (!parser.is_done() || !serializer.is_done());
  co_return boost::system::error_code{};
}

using RequestParser = http::request_parser<http::buffer_body>;

void apply_limits(auto& parser, const GuardProxyLimits& limits) {
  // Clamped because the parser takes 32 bits: a limit of 4294967296 would otherwise turn into 0.
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.max_head_bytes, UINT32_MAX)));
  // Beast sets a default body limit, which would cut off large uploads and downloads; bodies are
  // streamed in chunks, so none is needed.
  parser.body_limit(boost::none);
}

// Whether the connection can serve another request after a fixed answer: only when the request
// had no body left unread and did not ask to close.
bool can_continue(const RequestParser& parser) { return parser.is_done() && parser.get().keep_alive(); }

// CONNECT: true when the connection now belongs to a tunnel, whose destination is then open in
// `connection.destination` (or when the connection is gone).
asio::awaitable<bool> serve_connect(Connection& connection, unsigned version, const Target& target,
                                    const std::shared_ptr<Shared>& shared) {
  // The place is taken before connecting, so attempts still under way count towards the limit as
  // well. Each failure path below gives it back, and after success the tunnel does.
  if (!shared->open_tunnel()) {
    log_failure(target,
                fmt::format("too many open tunnels (at most {})", shared->options().limits.max_tunnels));
    // The negation turns a written answer into false, so the connection goes on to another
    // request, and a failed write into true, which ends it.
    co_return !co_await answer(connection.socket, version, kUnreachable);
  }
  auto destination = co_await open_tunnel_to(target, *shared);
  if (!destination) {
    shared->close_tunnel();
    log_failure(target, destination.error().text());
    co_return !co_await answer(connection.socket, version, kUnreachable);
  }
  http::response<http::empty_body> established{http::status::ok, version};
  const auto [error, written] = co_await http::async_write(connection.socket, established, kRequestToken);
  (void)written;
  if (error) {
    shared->close_tunnel();
    co_return true;
  }
  // Set only after the browser has its 200. serve_requests looks at whether this socket is open to
  // tell a tunnel from a lost connection.
  connection.destination = std::move(destination).value();
  co_return true;
}

// The connection to send a forwarded request on, with the request made ready for it.
asio::awaitable<Result<tcp::socket>> prepare_forward(RequestParser& parser, const ForwardRequest& forward,
                                                     const Shared& shared) {
  auto& request = parser.get();
  // Both headers are meant for this proxy and not for the next hop. They are erased before the
  // upstream proxy's own credentials are set, so the browser's cannot travel along.
  request.erase("proxy-connection");
  request.erase("proxy-authorization");
  const auto& limits = shared.options().limits;
  const auto endpoint = proxy_for_host(shared.upstream(), forward.target.host, /*tunnel=*/false);
  if (endpoint) {
    if (endpoint->authorization) {
      // Checked before it is stored, since a line end in the value would start a new header. The
      // request then fails before any connection is made.
      if (!is_valid_header_value(*endpoint->authorization)) co_return Error("bad proxy credentials");
      request.set("proxy-authorization", *endpoint->authorization);
    }
    co_return co_await connect_upstream(*endpoint, limits);
  }
  if (!is_valid_origin_form(forward.origin_form)) co_return Error("bad path");
  // A server reached directly gets just the path and query, as `/a?b=1`, instead of the absolute
  // URL the browser sent.
  request.target(forward.origin_form);
  co_return co_await connect_target(forward.target.host, forward.target.port, limits.connect_timeout);
}

// One of the tunnel places, given back when dropped unless handed over to a tunnel.
class TunnelPlace {
 public:
  explicit TunnelPlace(Shared& shared) : shared_(shared) {}
  TunnelPlace(const TunnelPlace&) = delete;
  TunnelPlace& operator=(const TunnelPlace&) = delete;
  // Covers the ways out that do not pass a normal return, such as a coroutine cancelled or
  // destroyed in the middle of the relay.
  ~TunnelPlace() {
    if (held_) shared_.close_tunnel();
  }
  // Called at most once per object. When no place is free `held_` stays false, so the destructor
  // does not give back one that was never taken.
  bool take() {
    held_ = shared_.open_tunnel();
    return held_;
  }
  // After this the tunnel must call close_tunnel; the destructor no longer does.
  void hand_over() { held_ = false; }

 private:
  Shared& shared_;
  bool held_ = false;
};

// What a forwarded exchange leaves the connection to.
enum class AfterForward : std::uint8_t { Close, KeepServing, Tunnel };

// The server's answers (informational ones, then the final one) carried to the browser.
asio::awaitable<AfterForward> relay_answers(Connection& connection, beast::flat_buffer& server_buffer,
                                            const ForwardRequest& forward, bool is_head,
                                            bool browser_keeps_alive, unsigned version, Shared& shared) {
  for (;;) {
    // A parser handles one message, so each answer gets a new one. `server_buffer` is kept across
    // rounds, because it may already hold the start of the next answer.
    http::response_parser<http::buffer_body> response;
    apply_limits(response, shared.options().limits);
    // An answer to HEAD may announce a length but carries no body. Without this the parser would
    // wait for bytes that never come.
    if (is_head) response.skip(true);
    const auto [head_error, head_bytes] =
        co_await http::async_read_header(connection.destination, server_buffer, response, kRequestToken);
    (void)head_bytes;
    if (head_error) {
      log_failure(forward.target, head_error.message());
      const bool answered = co_await answer(connection.socket, version, kUnreachable);
      // A written 502 leaves the browser's side in order, so it may go on if it asked to. The
      // server's connection is closed by serve_forward in either case.
      co_return answered&& browser_keeps_alive ? AfterForward::KeepServing : AfterForward::Close;
    }
    const unsigned status = response.get().result_int();
    const bool upgrade = status == 101;
    // Held until the tunnel takes it over; given back however this ends, an abandoned exchange
    // included.
    TunnelPlace place(shared);
    // Tested before the 101 is passed on, so the browser is not told of an upgrade that cannot be
    // served.
    if (upgrade && !place.take()) {
      log_failure(forward.target,
                  fmt::format("too many open tunnels (at most {})", shared.options().limits.max_tunnels));
      (void)co_await answer(connection.socket, version, kUnreachable);
      co_return AfterForward::Close;
    }
    if (const auto error =
            co_await relay(connection.destination, server_buffer, response, connection.socket)) {
      // Part of the answer may already have gone out, so a fixed answer can no longer be sent;
      // closing is the only signal left.
      log_failure(forward.target, error.message());
      co_return AfterForward::Close;
    }
    if (upgrade) {
      place.hand_over();
      co_return AfterForward::Tunnel;
    }
    // Informational answers come before the real one: for 100 followed by 200, the first is
    // relayed and the loop reads the second.
    if (status >= 100 && status < 200) continue;
    // A body that ends with the server's close has no other end mark, so the browser's connection
    // must close too for it to see the end.
    const bool reusable = browser_keeps_alive && response.get().keep_alive() && !response.need_eof();
    co_return reusable ? AfterForward::KeepServing : AfterForward::Close;
  }
}

// An absolute http:// request: true when the connection may serve another request. The server's
// connection lives in `connection.destination` and is closed when the exchange ends, when the
// browser leaves before its answer, or when the guard is dropped.
asio::awaitable<bool> serve_forward(const std::shared_ptr<Connection>& connection, beast::flat_buffer& buffer,
                                    RequestParser& parser, const ForwardRequest& forward,
                                    const std::shared_ptr<Shared>& shared) {
  // These are read before prepare_forward changes the request and stay fixed for the rest of the
  // exchange.
  const unsigned version = parser.get().version();
  const bool is_head = parser.get().method() == http::verb::head;
  const bool browser_keeps_alive = parser.get().keep_alive();
  auto server = co_await prepare_forward(parser, forward, *shared);
  if (!server) {
    log_failure(forward.target, server.error().text());
    // No body has been read yet at this point. If the request has one, the connection must close,
    // or those bytes would be parsed as the next head.
    co_return co_await answer(connection->socket, version, kUnreachable) && can_continue(parser);
  }
  connection->destination = std::move(server).value();
  if (const auto error = co_await relay(connection->socket, buffer, parser, connection->destination)) {
    log_failure(forward.target, error.message());
    // The 502 is sent only when the request was read to its end; with a body still arriving, the
    // connection is closed without an answer.
    if (parser.is_done()) (void)co_await answer(connection->socket, version, kUnreachable);
    connection->close();
    co_return false;
  }

  // Declared outside the race because its leftover bytes are needed after it: following a 101 they
  // are the first bytes of the tunnel.
  beast::flat_buffer server_buffer;
  // The default for the paths that set nothing: the browser leaving first, or an exception from
  // the race.
  AfterForward after = AfterForward::Close;
  try {
    auto relaying =
        relay_answers(*connection, server_buffer, forward, is_head, browser_keeps_alive, version, *shared);
    auto leaving = browser_gone(connection->socket);
    auto raced = co_await async::race(std::move(relaying), std::move(leaving));
    if (raced.index() == 0) {
      after = std::get<0>(raced);
    } else {
      log_failure(forward.target, "the browser left before the answer came");
    }
  } catch (const std::exception&) {
    // A cancelled wait that Asio refused to start: the exchange ends all the same.
  }
  if (after == AfterForward::Tunnel) {
    // Both sockets now belong to the tunnel. Returning false stops serve_requests from reading the
    // same socket as the tunnel, and the closing below is skipped.
    start_tunnel(connection, take_buffered(buffer), take_buffered(server_buffer), shared);
    co_return false;
  }
  boost::system::error_code ignored;
  // Closed even when the browser's connection goes on. A later CONNECT on it relies on this, since
  // an open destination there means that a tunnel was set up.
  connection->destination.close(ignored);
  if (after == AfterForward::Close) connection->socket.close(ignored);
  co_return after == AfterForward::KeepServing;
}

}  // namespace

// A missing list becomes an empty static one, so callers need no null check. The reference stays
// valid as long as this object does.
const AllowedHosts& Shared::allowed_hosts() const {
  static const AllowedHosts kNone;
  return options_.allowed_hosts ? *options_.allowed_hosts : kNone;
}

const UpstreamProxy& Shared::upstream() const {
  static const UpstreamProxy kDirect;
  return options_.upstream ? *options_.upstream : kDirect;
}

void Shared::record_blocked(std::string_view host) {
  // An authority such as `:80` splits into an empty host, which would be of no use in the list.
  if (host.empty()) return;
  const std::lock_guard lock(mutex_);
  // Looked up before the cap is tested, so a host already listed is not counted as dropped when
  // the list is full.
  if (std::find(blocked_.begin(), blocked_.end(), host) != blocked_.end()) return;
  if (blocked_.size() >= GuardProxy::kMaxBlockedHosts) {
    // Counts refusals and not distinct hosts: with the list full, a new host refused three times
    // adds 3.
    ++blocked_dropped_;
    return;
  }
  blocked_.emplace_back(host);
}

// Returns a copy made under the lock, because connections on other strands may be adding hosts.
std::vector<std::string> Shared::blocked_hosts() const {
  const std::lock_guard lock(mutex_);
  return blocked_;
}

std::size_t Shared::blocked_hosts_dropped() const {
  const std::lock_guard lock(mutex_);
  return blocked_dropped_;
}

// Takes a place if one is free, from any thread. A true result must be matched by exactly one
// close_tunnel.
bool Shared::open_tunnel() {
  std::size_t open = open_tunnels_.load();
  do {
    if (open >= options_.limits.max_tunnels) return false;
  } while (!open_tunnels_.compare_exchange_weak(open, open + 1));
  return true;
}

void Shared::close_tunnel() { open_tunnels_.fetch_sub(1); }

// Splits `host:port`, using `default_port` when there is none. In `[::1]:8080` the bracket closes
// at index 4, so the host is the 3 characters `::1` and the port 8080. A port that does not parse
// makes the result absent instead of falling back to the default.
std::optional<Target> split_host_port(std::string_view authority, std::uint16_t default_port) {
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    Target target{.host = std::string(authority.substr(1, close - 1)), .port = default_port};
    const std::string_view rest = authority.substr(close + 1);
    if (rest.starts_with(':')) {
      const auto port = parse_port(rest.substr(1));
      if (!port) return std::nullopt;
      target.port = *port;
    }
    return target;
  }
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return Target{.host = std::string(authority), .port = default_port};
  const auto port = parse_port(authority.substr(colon + 1));
  if (!port) return std::nullopt;
  return Target{.host = std::string(authority.substr(0, colon)), .port = *port};
}

std::string format_authority(std::string_view host, std::uint16_t port) {
  // An IPv6 address holds colons itself, so it needs brackets to keep the port apart: `::1` and
  // 443 give `[::1]:443`.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string_view authority_host_port(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// Decides from the method and target alone, without any network use. The returned value owns its
// strings, so it stays valid when the parser's request changes. The host checked against `allowed`
// is the same one placed in the result, and that is the one later connected to.
Classified classify_request(std::string_view method, std::string_view target, const AllowedHosts& allowed) {
  if (method == "CONNECT") {
    // Only the authority form names a tunnel's destination.
    if (target.empty() || target.find_first_of("/?#@") != std::string_view::npos)
      return kConnectNeedsHostPort;
    auto destination = split_host_port(target, 443);
    if (!destination) return kConnectNeedsHostPort;
    if (!host_allowed(allowed, destination->host)) return Blocked{std::move(destination->host), "CONNECT"};
    return ConnectTunnel{std::move(*destination)};
  }
  constexpr std::string_view kScheme = "http://";
  if (!target.starts_with(kScheme)) return kOnlyConnectAndHttp;
  const std::string_view rest = target.substr(kScheme.size());
  // The authority is cut off before user information is looked for, so an `@` in the path or query
  // cannot be taken for part of it.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = authority_host_port(rest.substr(0, authority_end));
  if (authority.empty()) return kOnlyConnectAndHttp;
  auto destination = split_host_port(authority, 80);
  if (!destination) return kBadHost;
  if (!host_allowed(allowed, destination->host)) return Blocked{std::move(destination->host), "a request"};
  std::string_view path_and_query = rest.substr(authority_end);
  path_and_query = path_and_query.substr(0, path_and_query.find('#'));
  std::string origin_form =
      path_and_query.starts_with('/') ? std::string(path_and_query) : "/" + std::string(path_and_query);
  return ForwardRequest{std::move(*destination), std::move(origin_form)};
}

// True for heads that break the HTTP grammar, which get a fixed answer. The excluded codes mean
// that the peer closed, the head was cut short or a size limit was reached, and those connections
// close without one. Socket errors belong to other categories.
bool is_malformed_head(const boost::system::error_code& error) {
  // bad_method serves just to reach Beast's error category; any other HTTP error would do.
  static const boost::system::error_category& kHttpErrors =
      make_error_code(http::error::bad_method).category();
  return error.category() == kHttpErrors && error != http::error::end_of_stream &&
         error != http::error::partial_message && error != http::error::header_limit &&
         error != http::error::buffer_overflow && error != http::error::need_more &&
         error != http::error::need_buffer;
}

// Refuses control characters other than tab, line ends above all, since those would let a value
// run into a further header. An empty value passes.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
  });
}

// Returns the second word of the head: `HTTP/1.1 200 OK` gives `200`, and a head with fewer than
// two words gives an empty string. Invalid bytes are replaced first, because the word may end up
// in an error message.
std::string connect_answer_status(std::string_view head) {
  const std::string text = text::to_valid_utf8(head);
  std::size_t position = 0;
  std::string_view word;
  for (int index = 0; index < 2; ++index) {
    const std::size_t start = text.find_first_not_of(" \t\r\n\f\v", position);
    if (start == std::string::npos) return {};
    const std::size_t end = std::min(text.find_first_of(" \t\r\n\f\v", start), text.size());
    word = std::string_view(text).substr(start, end - start);
    position = end;
  }
  return std::string(word);
}

namespace {

// Reads one request head; the caller bounds the wait for it (an idle persistent connection's
// included).
asio::awaitable<boost::system::error_code> read_request_head(tcp::socket& socket, beast::flat_buffer& buffer,
                                                             RequestParser& parser) {
  const auto [error, head_bytes] = co_await http::async_read_header(socket, buffer, parser, kRequestToken);
  (void)head_bytes;
  co_return error;
}

// Carries no result: its finishing before the head is read is what tells serve_requests that time
// is up.
asio::awaitable<void> head_time_limit(Clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  (void)co_await timer.async_wait(kRequestToken);
}

}  // namespace

asio::awaitable<void> serve_requests(std::shared_ptr<Connection> connection, std::shared_ptr<Shared> shared) {
  // Kept across requests, because a read may bring in the start of the next one; a new buffer per
  // request would lose those bytes.
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    apply_limits(parser, shared->options().limits);
    // Assumed until a head has been read, so both the time limit and an exception from the race
    // lead to the close below.
    boost::system::error_code error = asio::error::timed_out;
    try {
      auto reading = read_request_head(connection->socket, buffer, parser);
      auto limit = head_time_limit(shared->options().limits.request_head_timeout);
      auto raced = co_await async::race(std::move(reading), std::move(limit));
      if (raced.index() == 0) error = std::get<0>(raced);
    } catch (const std::exception&) {
      // A cancelled wait that Asio refused to start: the connection closes all the same.
    }
    if (error == asio::error::timed_out) {
      connection->close();
      co_return;
    }
    if (error) {
      // Nothing after a head that does not parse can be framed: refuse it and close.
      if (is_malformed_head(error)) (void)co_await answer(connection->socket, 11, kMalformedHead);
      co_return;
    }
    const auto& request = parser.get();
    const unsigned version = request.version();
    auto classified = classify_request(request.method_string(), request.target(), shared->allowed_hosts());

    bool keep_serving = false;
    if (const auto* fixed = std::get_if<FixedAnswer>(&classified)) {
      keep_serving = co_await answer(connection->socket, version, *fixed) && can_continue(parser);
    } else if (const auto* blocked = std::get_if<Blocked>(&classified)) {
      shared->record_blocked(blocked->host);
      proxy_log().debug("guard proxy refused {} host={}", blocked->kind, blocked->host);
      keep_serving = co_await answer(connection->socket, version, kBlocked) && can_continue(parser);
    } else if (const auto* tunnel = std::get_if<ConnectTunnel>(&classified)) {
      // On true this loop must stop reading, since the socket belongs to a tunnel or is lost. On
      // false a fixed answer was written and the next request can be read.
      if (co_await serve_connect(*connection, version, tunnel->target, shared)) {
        // The destination has no pending bytes to pass on, because read_connect_answer takes none
        // beyond the upstream proxy's head.
        if (connection->destination.is_open()) start_tunnel(connection, take_buffered(buffer), {}, shared);
        co_return;
      }
      keep_serving = true;
    } else {
      keep_serving =
          co_await serve_forward(connection, buffer, parser, std::get<ForwardRequest>(classified), shared);
    }
    if (!keep_serving) co_return;
  }
}

}  // namespace tav::runner::proxy::guard
