// The guard proxy's request side, shared by its accept loop (guard_proxy.cpp) and its request
// handling (guard_request.cpp), and the pure steps that tests check on their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "runner/proxy/guard_proxy.h"

namespace tav::runner::proxy::guard {

// What every connection of one guard proxy reads, and the little it writes: the refused hosts and
// the number of open tunnels. Tunnels outlive the handle, so they keep this alive.
class Shared {
 public:
  explicit Shared(GuardProxyOptions options) : options_(std::move(options)) {}

  const GuardProxyOptions& options() const { return options_; }
  const AllowedHosts& allowed_hosts() const;
  const UpstreamProxy& upstream() const;

  void record_blocked(std::string_view host);
  std::vector<std::string> blocked_hosts() const;
  std::size_t blocked_hosts_dropped() const;

  // Takes one of the tunnel places; false when all are taken.
  bool open_tunnel();
  void close_tunnel();

 private:
  GuardProxyOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::string> blocked_;  // guarded by mutex_
  std::size_t blocked_dropped_ = 0;   // guarded by mutex_
  std::atomic<std::size_t> open_tunnels_{0};
};

// One accepted browser connection and the destination it serves: the forwarded exchange's server,
// or the far end of the tunnel that takes the connection over. Its serving task, its tunnel and
// `close` all run on `strand`, so that dropping the guard closes both ends whatever they are doing.
struct Connection {
  explicit Connection(boost::asio::strand<boost::asio::any_io_executor> strand)
      : strand(strand), socket(strand), destination(strand) {}
  boost::asio::strand<boost::asio::any_io_executor> strand;
  boost::asio::ip::tcp::socket socket;
  boost::asio::ip::tcp::socket destination;

  // Both ends; on `strand`.
  void close() {
    boost::system::error_code ignored;
    socket.close(ignored);
    destination.close(ignored);
  }
};

// Serves HTTP/1.1 proxy requests on the connection until the browser closes it, it fails, or a
// tunnel takes it over. Runs on the connection's strand.
boost::asio::awaitable<void> serve_requests(std::shared_ptr<Connection> connection,
                                            std::shared_ptr<Shared> shared);

// A destination: the host without the brackets of an IPv6 literal, and the port.
struct Target {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

// "host:port", "[v6]:port", or "host" with `default_port`; none for a port that is not one
// optional "+" and 1 to 5 digits up to 65535, or a "[" without "]".
std::optional<Target> split_host_port(std::string_view authority, std::uint16_t default_port);

// "[host]:port" for a host with ":", else "host:port".
std::string format_authority(std::string_view host, std::uint16_t port);

// A fixed answer: the status and its exact body.
struct FixedAnswer {
  unsigned status = 0;
  std::string_view body;
  friend bool operator==(const FixedAnswer&, const FixedAnswer&) = default;
};

inline constexpr FixedAnswer kConnectNeedsHostPort{400, "CONNECT needs host:port\n"};
inline constexpr FixedAnswer kOnlyConnectAndHttp{400, "only CONNECT and absolute http:// requests\n"};
inline constexpr FixedAnswer kBadHost{400, "bad host\n"};
inline constexpr FixedAnswer kBlocked{403, "blocked by the host guard: the host is outside allowHosts\n"};
inline constexpr FixedAnswer kUnreachable{502, "the host could not be reached\n"};
// A request head that does not parse; the connection is closed after it.
inline constexpr FixedAnswer kMalformedHead{400, ""};

// Whether a failed read of a request head met bytes that are no HTTP request (rather than a closed
// or failed connection, or a head over the size limit).
bool is_malformed_head(const boost::system::error_code& error);

// The host and port of an absolute URL's authority, without its user information ("user:pw@").
std::string_view authority_host_port(std::string_view authority);

// A refused destination host, with what asked for it ("CONNECT" or "a request").
struct Blocked {
  std::string host;
  std::string_view kind;
};
struct ConnectTunnel {
  Target target;
};
struct ForwardRequest {
  Target target;
  // The path and query of the URL ("/" when both are empty), the target to send without a proxy.
  std::string origin_form;
};
using Classified = std::variant<FixedAnswer, Blocked, ConnectTunnel, ForwardRequest>;

// Which of the two admitted forms a request is, in this order: CONNECT with host:port (default
// port 443), or another method with an absolute "http://" URL (default port 80); then whether its
// host is allowed. No connection is made for anything but the last two answers.
Classified classify_request(std::string_view method, std::string_view target, const AllowedHosts& allowed);

// Whether `value` may go into a header: tab, 0x20 to 0x7E, and bytes from 0x80.
bool is_valid_header_value(std::string_view value);

// The status word of an upstream proxy's answer head (its second word), empty when missing.
std::string connect_answer_status(std::string_view head);

}  // namespace tav::runner::proxy::guard
