// The guard proxy: a small HTTP/1.1 proxy on 127.0.0.1 through which one run's traffic (its browser
// context, its HTTP request steps) reaches the network, and only the run's allowed hosts.
//
//   auto guard = bind_guard_proxy(executor, {.allowed_hosts = hosts, .upstream = upstream});
//   if (!guard) return make_error("guard proxy: {}", guard.error().text());
//   // browser context: proxyServer = guard.value()->proxy_url(), proxyBypassList = "<-loopback>"
//   // HTTP steps: send absolute http:// requests, or CONNECT host:port, to guard.value()->port()
//   ...
//   guard.value()->blocked_hosts();  // what was refused, for the run's notes
//   guard.value().reset();           // stops it
//
// What it serves: CONNECT host:port (a byte-for-byte tunnel after "200 Connection established";
// TLS is never opened) and requests with an absolute http:// URL (forwarded on a connection of their
// own, the body streamed both ways, header names in the case they came in, a 101 upgrade turned into
// a tunnel; the user information of the URL is dropped, and a browser that leaves before the answer
// comes abandons the exchange, whose server connection is closed at once). Everything else gets a fixed
// answer without any connection being made:
//   400 "CONNECT needs host:port\n", "only CONNECT and absolute http:// requests\n", "bad host\n";
//   403 "blocked by the host guard: the host is outside allowHosts\n" (the host is recorded);
//   502 "the host could not be reached\n" (destination or upstream proxy unreachable, refused
//       tunnel, failed exchange, too many tunnels open).
// Destinations are reached directly or through the upstream proxy that `proxy_for_host` chooses.
//
// Who may connect: only the runner's own process, the browser's process tree, or a process of the
// runner's account (with `local_service`: of the LocalService account, which this system lacks).
// Anyone else is closed without a byte and logged once as a warning (target tav_runner::proxy).
// Refused hosts and failed connections are debug events there; nothing secret is ever logged.
//
// Limits (`GuardProxyLimits`): request and response heads 64 KiB each (a larger request head
// closes the connection, a larger response head is a 502); 60 s to send a request head (an idle
// persistent connection is closed after it, and the browser opens another); bodies are streamed, so they have
// no size limit; 30 s to connect and 30 s for an upstream proxy's answer to CONNECT, which may be at most
// 16384 bytes; at most 256 tunnels open at once; a tunnel idle in both directions for 10 minutes is
// closed.
//
// Threads: everything runs on the executor given to `bind_guard_proxy` (any number of threads);
// the handle's methods may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/error.h"
#include "runner/proxy/host_policy.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::runner::proxy {

struct GuardProxyLimits {
  std::size_t max_head_bytes = 64 * 1024;
  std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(30);
  std::chrono::steady_clock::duration connect_answer_timeout = std::chrono::seconds(30);
  std::size_t max_connect_answer_bytes = 16384;
  std::size_t max_tunnels = 256;
  std::chrono::steady_clock::duration tunnel_idle_timeout = std::chrono::minutes(10);
  // From the end of one request (or the connection's start) to the end of the next head; a slow or
  // silent peer, or an idle persistent connection, is closed after it.
  std::chrono::steady_clock::duration request_head_timeout = std::chrono::seconds(60);
};

struct GuardProxyOptions {
  std::shared_ptr<const AllowedHosts> allowed_hosts;  // none: nothing is allowed
  std::shared_ptr<const UpstreamProxy> upstream;      // none: every destination is reached directly
  // The browser runs under the LocalService account: processes of the runner's own account (other
  // than the runner itself and the browser's tree) are refused.
  bool local_service = false;
  // The browser's process, whose whole tree is admitted; none for a desktop run.
  std::optional<int> browser_pid;
  GuardProxyLimits limits;
};

// The handle of one running guard proxy; destroying it stops the proxy: the port closes and every
// connection is closed with whatever it serves: a request still waiting, a forwarded exchange (its
// server's side too) and an open tunnel (both ends).
class GuardProxy {
 public:
  struct State;

  explicit GuardProxy(std::shared_ptr<State> state);
  GuardProxy(const GuardProxy&) = delete;
  GuardProxy& operator=(const GuardProxy&) = delete;
  ~GuardProxy();

  // The port of 127.0.0.1 it listens on (IPv4 only).
  std::uint16_t port() const;
  // "127.0.0.1:<port>".
  std::string address() const;
  // "http://127.0.0.1:<port>", the proxy server to give a browser context or an HTTP client.
  std::string proxy_url() const;
  // The hosts it refused so far, each once, in the order first refused; at most
  // `kMaxBlockedHosts` (later ones are counted in `blocked_hosts_dropped`).
  std::vector<std::string> blocked_hosts() const;
  std::size_t blocked_hosts_dropped() const;

  static constexpr std::size_t kMaxBlockedHosts = 100;

 private:
  std::shared_ptr<State> state_;
};

// Binds 127.0.0.1 on a port of the system's choice and starts accepting on `executor`. Fails with
// the system's error text; the caller reports "guard proxy: <text>".
Result<std::unique_ptr<GuardProxy>> bind_guard_proxy(boost::asio::any_io_executor executor,
                                                     GuardProxyOptions options);

}  // namespace tav::runner::proxy
