// The guard proxy against origins and upstream proxies on 127.0.0.1.
#include "runner/proxy/guard_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>

#include "base/async/runtime.h"
#include "base/log/output.h"
#include "loopback_servers.h"
#include "platform/tcp_peer.h"
#include "testing/eventually.h"

namespace tav::runner::proxy {
namespace {

using namespace testing;
// Beast's, not the runner's `http` that other test files of the program bring in.
namespace http = boost::beast::http;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// Tests compare this body and the next one by exact equality. The 502 body is the same for an
// origin's oversized head, a full tunnel count, a failing upstream proxy and an unreachable host,
// so only the log tells those causes apart.
constexpr std::string_view kBlockedBody = "blocked by the host guard: the host is outside allowHosts\n";
constexpr std::string_view kUnreachableBody = "the host could not be reached\n";

struct Answer {
  unsigned status = 0;
  std::string body;
  std::string head;  // status line and headers as they came
};

// A browser's side of one proxy connection, with blocking calls.
class ProxyClient {
 public:
  // The connect call has no error argument, so a refused connection throws and fails the test at
  // once rather than at a later read.
  explicit ProxyClient(std::uint16_t port) : socket_(context_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(asio::socket_base::receive_buffer_size(1 << 20));
  }

  void send(std::string_view raw) { asio::write(socket_, asio::buffer(raw.data(), raw.size())); }

  // One answer; a CONNECT's "200" has no body.
  std::optional<Answer> receive(bool connect = false) {
    // The parser is new for each answer while buffer_ lives as long as the client. Bytes that
    // arrive behind one answer stay in buffer_ for the next receive or for read_exactly.
    http::response_parser<http::string_body> parser;
    // Beast stops response bodies at 8 MiB by default, which would cut off the 9 MiB download in
    // the streaming test; 64 MiB leaves room for it.
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code error;
    http::read_header(socket_, buffer_, parser, error);
    if (error) return std::nullopt;
    // A 200 to CONNECT carries no length, so reading its body would wait for the connection's end
    // and swallow the tunnel's bytes. Any other status goes on to the body, even with `connect`
    // set: a 403 or 502 gives its text, and a 101 has no body by HTTP's rules.
    if (!(connect && parser.get().result_int() == 200)) http::read(socket_, buffer_, parser, error);
    if (error) return std::nullopt;
    std::ostringstream head;
    head << parser.get().base();
    return Answer{parser.get().result_int(), parser.get().body(), head.str()};
  }

  std::optional<Answer> exchange(std::string_view raw, bool connect = false) {
    send(raw);
    return receive(connect);
  }

  // Whether the proxy closed the connection without sending a byte.
  bool closed_silently() {
    char byte = 0;
    boost::system::error_code error;
    // Blocks until a byte arrives or the connection ends, so the guard's own limits decide how
    // long this takes. An orderly close and a reset both count. Only the socket is read: bytes
    // left in buffer_ from an earlier answer are not looked at.
    const std::size_t count = socket_.read_some(asio::buffer(&byte, 1), error);
    return count == 0 && error;
  }

  // The bytes already read past the last answer, then up to `size` in all.
  std::string read_exactly(std::size_t size) {
    // With 1 byte already in buffer_ and a size of 4, for example, this takes that byte and the
    // read below waits for the other 3. That read throws if the connection ends too soon.
    std::string bytes(static_cast<const char*>(buffer_.data().data()), std::min(buffer_.size(), size));
    buffer_.consume(bytes.size());
    if (bytes.size() < size) {
      std::string rest(size - bytes.size(), '\0');
      asio::read(socket_, asio::buffer(rest));
      bytes += rest;
    }
    return bytes;
  }

  // For callers that shut down one direction or put TLS on top. They bypass buffer_, which works
  // after a CONNECT because a TLS server does not speak until the client has.
  tcp::socket& socket() { return socket_; }

 private:
  // Declared before socket_, which is built from it and must be destroyed before it.
  asio::io_context context_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
};

std::string get(std::string_view url, std::string_view extra_headers = "") {
  const std::string host = std::string(url.substr(7, url.find('/', 7) - 7));
  return fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\n{}\r\n", url, host, extra_headers);
}

std::string connect(std::string_view authority) {
  return fmt::format("CONNECT {} HTTP/1.1\r\nHost: {}\r\n\r\n", authority, authority);
}

// Gives each test a captured log, a runtime and a recording origin on loopback. A guard is a local
// of the test's body, so it is gone before the members it uses are destroyed.
class GuardProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard reports refusals at DEBUG, so a higher level would hide lines that the tests look
    // for.
    auto filter = log::Filter::parse("debug");
    ASSERT_TRUE(filter.has_value());
    log::install_output(std::move(filter).value(),
                        std::make_shared<spdlog::sinks::ostream_sink_mt>(log_lines_), log::Colour::None);
  }
  // The sink refers to log_lines_, so it has to be taken out before the fixture's members are
  // destroyed.
  void TearDown() override { log::uninstall_output_for_test(); }

  std::string logged() { return log_lines_.str(); }

  // Without an upstream the guard connects to destinations itself. A failed bind marks the test as
  // failed and returns null.
  std::unique_ptr<GuardProxy> bind(std::vector<std::string> allow, GuardProxyLimits limits = {},
                                   std::shared_ptr<const UpstreamProxy> upstream = nullptr) {
    auto guard = bind_guard_proxy(
        runtime_.executor(),
        {.allowed_hosts = std::make_shared<const AllowedHosts>(allowed_hosts(allow, std::nullopt)),
         .upstream = std::move(upstream),
         .limits = limits});
    EXPECT_TRUE(guard.has_value());
    return guard ? std::move(guard).value() : nullptr;
  }

  // The order of these members matters: they are destroyed from the last to the first, so origin_
  // goes before origin_log_, which its handler writes to, and log_lines_ goes last.
  std::ostringstream log_lines_;
  async::Runtime runtime_{2};
  RequestLog origin_log_;
  LoopbackServer origin_{[this](tcp::socket& socket) { serve_http(socket, origin_log_); }};
};

TEST_F(GuardProxyTest, OnlyTheAllowedHostsAreReachedAndTheRestIsRecorded) {
  const auto guard = bind({"localhost"});
  const auto port = origin_.port();
  ProxyClient client(guard->port());

  auto allowed = client.exchange(get(fmt::format("http://localhost:{}/a", port)));
  ASSERT_TRUE(allowed.has_value());
  EXPECT_EQ(allowed->status, 200u);
  // The same connection goes on after a refusal.
  const std::pair<std::string, bool> refused[] = {
      {get(fmt::format("http://127.0.0.1:{}/by-ip", port)), false},
      {get("http://xn--bcher-kva.test/idn"), false},
      {get(fmt::format("http://[::1]:{}/v6", port)), false},
      {connect(fmt::format("127.0.0.1:{}", port)), true},
      {get(fmt::format("http://127.0.0.1:{}/ws", port), "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       false},
  };
  // All the requests use one client, so a refusal that closed the connection would fail the next
  // round. The CONNECT refusal has a body too, which receive reads because the status is not 200.
  for (const auto& [request, is_connect] : refused) {
    SCOPED_TRACE(request);
    auto answer = client.exchange(request, is_connect);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 403u);
    EXPECT_EQ(answer->body, kBlockedBody);
  }
  // The allow list matches without regard to case, while the Host header reaches the origin as the
  // browser spelled it.
  auto again = client.exchange(get(fmt::format("http://LocalHost:{}/b", port)));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->status, 200u);

  // The whole list is matched, so a refused request that still reached the origin would show up as
  // an extra line.
  EXPECT_THAT(origin_log_.lines(), ElementsAre(fmt::format("GET /a host=localhost:{}", port),
                                               fmt::format("GET /b host=LocalHost:{}", port)));
  EXPECT_THAT(guard->blocked_hosts(), ElementsAre("127.0.0.1", "xn--bcher-kva.test", "::1"));
  EXPECT_THAT(logged(), HasSubstr("DEBUG tav_runner::proxy: guard proxy refused CONNECT host=127.0.0.1\n"));
  EXPECT_THAT(logged(),
              HasSubstr("DEBUG tav_runner::proxy: guard proxy refused a request host=xn--bcher-kva.test\n"));
}

TEST_F(GuardProxyTest, AWebSocketUpgradeToAnAllowedHostBecomesATunnel) {
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  auto upgraded = client.exchange(get(fmt::format("http://localhost:{}/ws", origin_.port()),
                                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
                                  /*connect=*/true);
  ASSERT_TRUE(upgraded.has_value());
  EXPECT_EQ(upgraded->status, 101u);
  // These are plain bytes, not a WebSocket frame: after the 101 the guard passes on what comes
  // without reading it as HTTP or as WebSocket messages.
  client.send("ping");
  EXPECT_EQ(client.read_exactly(4), "ping");
}

TEST_F(GuardProxyTest, HttpsPassesThroughATunnelUntouched) {
  const auto certificates = make_test_certificates();
  asio::ssl::context server_tls(asio::ssl::context::tls_server);
  server_tls.use_certificate_chain(asio::buffer(certificates.cert_pem));
  server_tls.use_private_key(asio::buffer(certificates.key_pem), asio::ssl::context::pem);
  RequestLog tls_log;
  // The handler holds references to server_tls and tls_log, so both are declared before the server
  // and outlive it.
  LoopbackServer tls_origin([&](tcp::socket& socket) {
    asio::ssl::stream<tcp::socket&> stream(socket, server_tls);
    stream.handshake(asio::ssl::stream_base::server);
    serve_http(stream, tls_log);
  });
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  auto established =
      client.exchange(connect(fmt::format("localhost:{}", tls_origin.port())), /*connect=*/true);
  ASSERT_TRUE(established.has_value());
  EXPECT_EQ(established->status, 200u);
  // A successful CONNECT answer must not announce a body, since the bytes after the head already
  // belong to the tunnel.
  EXPECT_THAT(established->head, Not(HasSubstr("Content-Length")));

  asio::ssl::context client_tls(asio::ssl::context::tls_client);
  client_tls.add_certificate_authority(asio::buffer(certificates.ca_pem));
  client_tls.set_verify_mode(asio::ssl::verify_peer);
  // TLS runs over the socket on which the CONNECT was answered. The client trusts only the test CA
  // and checks the name, so the handshake throws unless it reaches the origin's own certificate
  // through the guard.
  asio::ssl::stream<tcp::socket&> stream(client.socket(), client_tls);
  // Asio does not send the server name by itself, and the verification callback below only checks
  // the certificate; each has to be set.
  SSL_set_tlsext_host_name(stream.native_handle(), "localhost");
  stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
  stream.handshake(asio::ssl::stream_base::client);
  http::request<http::empty_body> request{http::verb::get, "/secure", 11};
  request.set(http::field::host, "localhost");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_THAT(tls_log.lines(), ElementsAre("GET /secure host=localhost"));
}

TEST_F(GuardProxyTest, AnswersWhatIsNoProxyRequestWithoutConnecting) {
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  const std::pair<std::string, std::string_view> cases[] = {
      {"GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", "only CONNECT and absolute http:// requests\n"},
      {"GET https://localhost/ HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "only CONNECT and absolute http:// requests\n"},
      {"GET http://localhost:99999/ HTTP/1.1\r\nHost: localhost\r\n\r\n", "bad host\n"},
      {"CONNECT localhost:x HTTP/1.1\r\nHost: localhost\r\n\r\n", "CONNECT needs host:port\n"},
  };
  // One client sends all four, so these 400 answers must leave the connection usable, unlike the
  // malformed heads in the next test. The heads are well formed as HTTP; it is their targets that
  // are wrong, such as port 99999, above the highest port 65535.
  for (const auto& [request, body] : cases) {
    SCOPED_TRACE(request);
    auto answer = client.exchange(request);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400u);
    EXPECT_EQ(answer->body, body);
  }
  EXPECT_TRUE(origin_log_.lines().empty());
}

// Found by fuzzing: a request line with stray bytes, a host line with "*", "@//" and a port, bare
// CRs and a NUL.
const std::string kFuzzedHead(
    "\x42\x68\x74\x74\x26\x70\x44\x0a\x73\x74\x3a\x2a\x67\x67\x67\x67\x67\x67\x67\x40\x2f\x2f\x76\x31\x2e\x61"
    "\x70\x69\x2e\x74\x65\x73\x74\x3a\x2a\x67\x67\x67\x67\x67\x67\x67\x67\x67\x67\x67\x0d\x0d\x0d\x0a\xd0\x00"
    "\x87\xfd\xd2\x30\x0d\x0d\x2e\x74\x3a\x38\x30\x6f\x72\x70\x0a\x2e\x61\x70\x69\x2e\x74\x38\x00\x65\x73",
    77);

TEST_F(GuardProxyTest, AMalformedHeadIsRefusedAndTheRestGoesOn) {
  const auto guard = bind({"localhost", "*.api.test"});
  ProxyClient tunnel(guard->port());
  // Opened before the bad heads are sent and used again after them, to show that a refusal on one
  // connection does not disturb another.
  auto established = tunnel.exchange(connect(fmt::format("localhost:{}", origin_.port())), /*connect=*/true);
  ASSERT_TRUE(established.has_value());
  ASSERT_EQ(established->status, 200u);

  // The head with a NUL needs its length of 61 spelled out: built from the bare literal, the
  // string would end at "X-A: a" and be an unfinished head instead of a malformed one.
  const std::string heads[] = {
      kFuzzedHead,
      std::string("GET http://localhost/ HTTP/1.1\r\nHost: localhost\r\nX-A: a\0b\r\n\r\n", 61),
      "GET http://localhost/ HTTP/1.1\rHost: localhost\r\r\n\r\n",
      "GET http://x.api.test:*80/ HTTP/1.1\r\nHost: *@//x.api.test:80\r\n\r\n",
      "CONNECT  HTTP/1.1\r\n\r\n",
  };
  for (const std::string& head : heads) {
    SCOPED_TRACE(::testing::PrintToString(head));
    // Each head gets its own connection, because the guard closes it after the 400.
    ProxyClient client(guard->port());
    client.send(head);
    // Ends the input but keeps the reading side open for the answer. A head without its final
    // blank line is then known to be complete, and the guard does not have to wait for more.
    client.socket().shutdown(tcp::socket::shutdown_send);
    const auto answer = client.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 400u);
    EXPECT_TRUE(client.closed_silently());
  }

  // The open tunnel still carries an exchange, and a new connection is served.
  tunnel.send("GET /through HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const auto through = tunnel.receive();
  ASSERT_TRUE(through.has_value());
  EXPECT_EQ(through->status, 200u);
  ProxyClient fresh(guard->port());
  const auto served = fresh.exchange(get(fmt::format("http://localhost:{}/after", origin_.port())));
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->status, 200u);
}

TEST_F(GuardProxyTest, StreamsBodiesLargerThanTheHttpLibraryKeepsInMemory) {
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  // Beast's default body limits are 1 MiB for requests and 8 MiB for responses, so 3 MiB up and 9
  // MiB down each pass the one that would apply. The origin answers the upload with the number of
  // bytes it got, 3145728.
  const std::size_t upload = 3 * 1024 * 1024;
  auto posted =
      client.exchange(fmt::format("POST http://localhost:{}/upload HTTP/1.1\r\nHost: localhost\r\n"
                                  "Content-Length: {}\r\n\r\n{}",
                                  origin_.port(), upload, std::string(upload, 'u')));
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->body, std::to_string(upload));
  const std::size_t download = 9 * 1024 * 1024;
  auto big = client.exchange(get(fmt::format("http://localhost:{}/big/{}", origin_.port(), download)));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->body.size(), download);
  auto chunked = client.exchange(get(fmt::format("http://localhost:{}/chunked", origin_.port())));
  ASSERT_TRUE(chunked.has_value());
  // The parser joins the chunks, so this compares the content alone. The head check after it shows
  // that header names keep their letter case on the way through.
  EXPECT_EQ(chunked->body, "abcde");
  EXPECT_THAT(chunked->head, HasSubstr("X-Mixed-Case: Kept"));
}

TEST_F(GuardProxyTest, TheBrowsersProxyCredentialsNeverReachTheDestination) {
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  auto answer =
      client.exchange(get(fmt::format("http://localhost:{}/c", origin_.port()),
                          "Proxy-Authorization: Basic c2VjcmV0\r\nProxy-Connection: keep-alive\r\n"));
  ASSERT_TRUE(answer.has_value());
  // The recorded line has to match in full, so anything further that the origin's log noted about
  // this request would fail the test.
  EXPECT_THAT(origin_log_.lines(), ElementsAre(fmt::format("GET /c host=localhost:{}", origin_.port())));
}

TEST_F(GuardProxyTest, OversizedHeadsAreRefused) {
  // The limit holds in both directions but shows differently. An origin's oversized head becomes a
  // 502, since the browser can still be answered; a browser's own oversized head, here over 8192
  // bytes, gets its connection closed without a byte.
  const auto guard = bind({"localhost"}, {.max_head_bytes = 4096});
  ProxyClient answered(guard->port());
  auto answer = answered.exchange(get(fmt::format("http://localhost:{}/huge-head", origin_.port())));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 502u);
  EXPECT_EQ(answer->body, kUnreachableBody);

  ProxyClient client(guard->port());
  client.send(get(fmt::format("http://localhost:{}/", origin_.port()),
                  "X-Filler: " + std::string(8192, 'f') + "\r\n"));
  EXPECT_TRUE(client.closed_silently());
  // Only the first request is listed: the one with the filler header was dropped before the guard
  // passed anything on.
  EXPECT_THAT(origin_log_.lines(),
              ElementsAre(fmt::format("GET /huge-head host=localhost:{}", origin_.port())));
}

TEST_F(GuardProxyTest, OpenTunnelsAreCountedAndIdleOnesClosed) {
  const auto target = connect(fmt::format("localhost:{}", origin_.port()));
  {
    // The default idle limit, which no loaded machine reaches between the two tunnels: the first
    // is surely open when the second asks.
    const auto counting = bind({"localhost"}, {.max_tunnels = 1});
    // `first` stays in scope while `second` asks, which keeps the only tunnel place taken. The
    // refusal comes as an answer with a body, not as a closed connection.
    ProxyClient first(counting->port());
    ASSERT_EQ(first.exchange(target, /*connect=*/true)->status, 200u);
    ProxyClient second(counting->port());
    auto refused = second.exchange(target, /*connect=*/true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 502u);
    EXPECT_EQ(refused->body, kUnreachableBody);
  }
  const auto guard = bind({"localhost"}, {.max_tunnels = 1, .tunnel_idle_timeout = 300ms});
  auto first = std::make_unique<ProxyClient>(guard->port());
  ASSERT_EQ(first->exchange(target, /*connect=*/true)->status, 200u);
  // Left idle, the first tunnel is closed, and its place is free again.
  const auto before = std::chrono::steady_clock::now();
  // Waits in the read until the guard closes the tunnel. The bound of 10 s is far above the 300 ms
  // limit, so that a slow machine does not fail the test.
  EXPECT_TRUE(first->closed_silently());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // The client may see the close a little before the guard has counted the tunnel out, so an early
  // try can still get a 502. Each try uses a new connection.
  EXPECT_TRUE(tav::testing::eventually(
      [&] {
        ProxyClient third(guard->port());
        auto answer = third.exchange(target, /*connect=*/true);
        return answer && answer->status == 200u;
      },
      tav::testing::kHangBound, 20ms));
}

// Whether a socket of this process listens on the TCP port. A refused connection alone proves
// nothing on a busy machine: another process may take the freed port at once.
bool this_process_listens_on(std::uint16_t port) {
  // The port table covers the sockets of other processes as well. The inode numbers of this
  // process's own descriptors are collected first, and a row counts only if its inode is among
  // them.
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed by another thread between the listing and this read; the error
    // argument lets such an entry be skipped instead of throwing.
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error).string();
    // The link reads like "socket:[12345]": 8 characters come before the number and one after it,
    // so from 14 characters substr(8, 5) takes "12345".
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The columns are split at white space. Each pair joined by a colon, such as the two queue
      // sizes, is one field, which makes the inode the tenth.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const auto colon = local.rfind(':');
      // State 0A is a listening socket. Accepted connections share the local port and must not
      // count, or the port would seem open for as long as one of them lasts.
      if (colon == std::string::npos || state != "0A") continue;
      // The port is in hexadecimal after the last colon: "0100007F:1F90" gives 0x1F90, which is
      // 8080.
      if (std::stoul(local.substr(colon + 1), nullptr, 16) == port && inodes.contains(inode)) return true;
    }
  }
  return false;
}

TEST_F(GuardProxyTest, StoppingClosesThePortAndWaitingConnections) {
  auto guard = bind({"localhost"});
  const auto port = guard->port();
  ProxyClient waiting(port);
  // A finished exchange proves that the guard has accepted this connection, so the close below is
  // that of a served connection and not of one still in the listen queue.
  ASSERT_EQ(waiting.exchange(get(fmt::format("http://localhost:{}/", origin_.port())))->status, 200u);
  // Shows that the helper does find the open port; without this, the final check could pass
  // because the helper never finds anything.
  ASSERT_TRUE(this_process_listens_on(port));
  guard.reset();
  EXPECT_TRUE(waiting.closed_silently());
  // The port closes on the guard's threads, a moment after the guard is released.
  EXPECT_TRUE(tav::testing::eventually([port] { return !this_process_listens_on(port); }));
}

// An origin that reads what comes and never answers, and counts the connections that reached it
// and those whose other end has gone.
class SilentOrigin {
 public:
  std::uint16_t port() const { return server_.port(); }
  int opened() const { return opened_.load(); }
  int closed() const { return closed_.load(); }

 private:
  void serve(tcp::socket& socket) {
    // Counted on arrival and again once reading fails, so `opened() - closed()` is the number of
    // connections still held. What was read is thrown away.
    ++opened_;
    std::array<char, 1024> buffer{};
    boost::system::error_code error;
    while (!error) socket.read_some(asio::buffer(buffer), error);
    ++closed_;
  }

  // Atomic because the server's handlers count while the test's thread reads. server_ comes last,
  // so that the counters exist before a handler can run and outlive it.
  std::atomic<int> opened_{0};
  std::atomic<int> closed_{0};
  LoopbackServer server_{[this](tcp::socket& socket) { serve(socket); }};
};

// Before, a request whose browser left kept its server connection open (20 of 20 still open 10 s
// later), and so did every tunnel and exchange when the guard was dropped.
TEST_F(GuardProxyTest, WhatTheBrowserOrTheGuardLeavesIsClosedOnTheServerSideToo) {
  SilentOrigin origin;
  auto guard = bind({"localhost"});
  {
    ProxyClient leaving(guard->port());
    leaving.send(get(fmt::format("http://localhost:{}/never-answered", origin.port())));
    // The request must have reached the origin before the browser leaves. Otherwise the client
    // could be gone before there is a server connection to close.
    ASSERT_TRUE(tav::testing::eventually([&] { return origin.opened() == 1; }));
  }
  EXPECT_TRUE(tav::testing::eventually([&] { return origin.closed() == 1; }));

  ProxyClient waiting(guard->port());
  waiting.send(get(fmt::format("http://localhost:{}/waiting", origin.port())));
  ProxyClient tunnel(guard->port());
  ASSERT_EQ(tunnel.exchange(connect(fmt::format("localhost:{}", origin.port())), /*connect=*/true)->status,
            200u);
  // The counts run on through the test: one from the browser that left, one from the unanswered
  // request and one from the tunnel make 3. All must be open before the guard is dropped.
  ASSERT_TRUE(tav::testing::eventually([&] { return origin.opened() == 3; }));
  guard.reset();
  EXPECT_TRUE(tav::testing::eventually([&] { return origin.closed() == 3; }));
  EXPECT_TRUE(waiting.closed_silently());
  EXPECT_TRUE(tunnel.closed_silently());
}

// Before, a peer could hold a connection for ever without finishing its request head.
TEST_F(GuardProxyTest, AHeadThatDoesNotComeInTimeClosesTheConnection) {
  // Long enough that a loaded machine still sends the idle connection's whole head within it.
  const auto guard = bind({"localhost"}, {.request_head_timeout = 1s});
  ProxyClient slow(guard->port());
  // The head breaks off inside the Host header. The connection is closed without an error answer.
  slow.send("GET http://localhost/ HTTP/1.1\r\nHost: loc");
  EXPECT_TRUE(slow.closed_silently());
  // A persistent connection left idle after its answer goes the same way.
  ProxyClient idle(guard->port());
  // The same limit covers the wait for the next head, so a connection that was served and then
  // says nothing is closed too.
  ASSERT_EQ(idle.exchange(get(fmt::format("http://localhost:{}/", origin_.port())))->status, 200u);
  EXPECT_TRUE(idle.closed_silently());
}

// A process of another account: a child that connects on its own socket, seen through the test hook
// as belonging to another user. What the child read comes back as its exit code.
int child_reads_an_answer(std::uint16_t port) {
  // The test program has several threads, so after the fork the child keeps to plain system calls
  // and leaves through _exit, which runs no destructors or exit handlers of the copied process.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    // Any answer will do. This target is not an absolute URL, so a peer that is served gets a 400,
    // and its first byte is enough. The write below leaves out the literal's closing NUL.
    const char request[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    if (::write(fd, request, sizeof request - 1) < 0) ::_exit(2);
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) == 1 ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 1 means that a byte was read, 0 that the connection ended without one, 2 that connecting or
  // writing failed, and -1 that the child did not exit normally.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(GuardProxyTest, APeerOfAnotherAccountIsClosedWithoutAByte) {
  const auto guard = bind({"localhost"});
  // Run before the hook is set, to show that the child does get an answer when its account
  // matches. The 0 expected afterwards then comes from the account check.
  EXPECT_EQ(child_reads_an_answer(guard->port()), 1) << "a process of our own account is served";
  platform::set_account_uid_for_test(::getuid() + 1);
  EXPECT_EQ(child_reads_an_answer(guard->port()), 0);
  const std::string warning =
      " WARN tav_runner::proxy: guard proxy: refused a connection of another account's process (the runner "
      "and "
      "its browser connect) peer=127.0.0.1:";
  EXPECT_THAT(logged(), HasSubstr(warning));
  // The first and the last place of the text are the same only if it occurs once.
  EXPECT_EQ(logged().find(warning), logged().rfind(warning)) << "one warning per refused connection";
  // The runner's own connections still pass: they are its own sockets.
  ProxyClient own(guard->port());
  auto answer = own.exchange(get(fmt::format("http://localhost:{}/own", origin_.port())));
  // Reset before the assertions, because a failed ASSERT returns from the test and would leave the
  // changed account set for the tests that follow.
  platform::set_account_uid_for_test(std::nullopt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200u);
}

// An upstream proxy that records each request head and answers CONNECT with `answer` (then echoes
// the tunnel), or forwards nothing and answers plain requests with 200.
class FakeUpstream {
 public:
  explicit FakeUpstream(std::string answer)
      : answer_(std::move(answer)), server_([this](tcp::socket& socket) { serve(socket); }) {}

  std::uint16_t port() const { return server_.port(); }
  std::vector<std::string> heads() const { return heads_.lines(); }

 private:
  void serve(tcp::socket& socket) {
    asio::streambuf buffer;
    const std::size_t head_size = asio::read_until(socket, buffer, "\r\n\r\n");
    // read_until may take in more than the head, so only the first head_size bytes are copied.
    std::string head(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + head_size);
    buffer.consume(head_size);
    // Recorded before anything is answered, so a test that has its answer also finds the head in
    // heads().
    heads_.add(head);
    if (!head.starts_with("CONNECT")) {
      asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nup")));
      return;
    }
    // "silent" is a marker, not an answer to send. The read holds the connection open until the
    // guard gives up, so the guard's time limit is what ends the wait.
    if (answer_ == "silent") {
      char byte = 0;
      boost::system::error_code error;
      socket.read_some(asio::buffer(&byte, 1), error);
      return;
    }
    // Sent as it is, which allows answers that are cut short or malformed. The loop below then
    // keeps the connection open, so after half a status line the guard sees a pause and not a
    // close.
    asio::write(socket, asio::buffer(answer_));
    char chunk[1024];
    boost::system::error_code error;
    for (;;) {
      const std::size_t count = socket.read_some(asio::buffer(chunk), error);
      if (error) return;
      asio::write(socket, asio::buffer(chunk, count), error);
      if (error) return;
    }
  }

  std::string answer_;
  RequestLog heads_;
  LoopbackServer server_;
};

// One endpoint serves both tunnels and plain requests. The bypass entries cover loopback only, so
// the hosts used with it, fd00::1 and remote.test, do go through the upstream.
std::shared_ptr<const UpstreamProxy> upstream_at(std::uint16_t port) {
  const ProxyEndpoint endpoint{.host = "127.0.0.1", .port = port, .authorization = "Basic Y29ycDpwdw=="};
  return std::make_shared<const UpstreamProxy>(
      UpstreamProxy{.tunnel = endpoint, .plain = endpoint, .bypass = {"localhost", "127.0.0.0/8", "::1"}});
}

TEST_F(GuardProxyTest, TunnelsGoThroughTheUpstreamProxyWithItsCredentials) {
  // An HTTP/1.0 version, an unusual reason phrase and an extra header must not matter: the 200
  // alone opens the tunnel.
  FakeUpstream upstream("HTTP/1.0 200 Whatever\r\nX: y\r\n\r\n");
  const auto guard = bind({"fd00::1"}, {}, upstream_at(upstream.port()));
  ProxyClient client(guard->port());
  auto established = client.exchange(connect("[fd00::1]:8443"), /*connect=*/true);
  ASSERT_TRUE(established.has_value());
  EXPECT_EQ(established->status, 200u);
  client.send("hello");
  EXPECT_EQ(client.read_exactly(5), "hello");
  // The head is compared in full. The allow entry has no brackets, but the authority sent upstream
  // must have them, or the port could not be told from the address.
  EXPECT_THAT(upstream.heads(), ElementsAre("CONNECT [fd00::1]:8443 HTTP/1.1\r\nHost: [fd00::1]:8443\r\n"
                                            "Proxy-Authorization: Basic Y29ycDpwdw==\r\n\r\n"));
}

TEST_F(GuardProxyTest, AnUpstreamProxyThatDoesNotOpenTheTunnelIsA502) {
  // A head that never reaches its blank line, so it has to be refused for its size and not for its
  // time. The string must outlive `answers`, which keeps only a pointer to its characters.
  const std::string flood = "HTTP/1.1 200 OK\r\n" + std::string(20000, 'h');
  // Only the silent upstream and the one that stops halfway wait for the answer's limit; the others
  // end on their own, so their limit is one that only a hang reaches, and a busy machine still reads
  // the whole flood before it.
  const struct {
    const char* answer;
    std::chrono::milliseconds limit;
  } answers[] = {{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 60s},
                 {flood.c_str(), 60s},
                 {"silent", 300ms},
                 {"HTTP/1.1 200", 300ms}};
  for (const auto& [answer, limit] : answers) {
    // Cut to 40 characters to keep the 20000 of the flood out of a failure message.
    SCOPED_TRACE(std::string(answer).substr(0, 40));
    FakeUpstream upstream(answer);
    const auto guard = bind({"remote.test"}, {.connect_answer_timeout = limit}, upstream_at(upstream.port()));
    ProxyClient client(guard->port());
    auto refused = client.exchange(connect("remote.test:443"), /*connect=*/true);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 502u);
    EXPECT_EQ(refused->body, kUnreachableBody);
  }
  // The browser gets the same 502 in all four cases, so the causes are checked in the log, which
  // must not show the upstream's credentials.
  EXPECT_THAT(logged(), HasSubstr("guard proxy: upstream proxy answered CONNECT remote.test:443 with 407 "
                                  "host=remote.test port=443"));
  EXPECT_THAT(logged(), HasSubstr("guard proxy: upstream proxy closed the connection host=remote.test"));
  EXPECT_THAT(logged(), HasSubstr("guard proxy: upstream proxy did not answer CONNECT host=remote.test"));
  EXPECT_THAT(logged(), Not(HasSubstr("Y29ycDpwdw==")));
}

TEST_F(GuardProxyTest, PlainRequestsThroughTheUpstreamCarryItsCredentialsOnly) {
  // The text is never sent, since this fake looks at its answer only for CONNECT.
  FakeUpstream upstream("unused");
  const auto guard = bind({"remote.test"}, {}, upstream_at(upstream.port()));
  ProxyClient client(guard->port());
  auto answer = client.exchange(get("http://remote.test/x?y", "Proxy-Authorization: Basic YnJvd3Nlcg==\r\n"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "up");
  ASSERT_EQ(upstream.heads().size(), 1u);
  const std::string head = upstream.heads()[0];
  // Towards a proxy the target stays an absolute URL, whereas an origin reached directly gets only
  // the path, as in "GET /a" in the first test.
  EXPECT_THAT(head, HasSubstr("GET http://remote.test/x?y HTTP/1.1\r\n"));
  EXPECT_THAT(head, HasSubstr("proxy-authorization: Basic Y29ycDpwdw==\r\n"));
  EXPECT_THAT(head, Not(HasSubstr("YnJvd3Nlcg==")));
}

TEST_F(GuardProxyTest, AnUnreachableDestinationIsA502) {
  const auto guard = bind({"localhost"});
  ProxyClient client(guard->port());
  // Nothing listens on port 1 of loopback.
  auto answer = client.exchange(get("http://localhost:1/"));
  ASSERT_TRUE(answer.has_value());
  // The host is allowed, so the failure to connect has to show as a 502 and not as the guard's
  // 403.
  EXPECT_EQ(answer->status, 502u);
  EXPECT_EQ(answer->body, kUnreachableBody);
}

}  // namespace
}  // namespace tav::runner::proxy
