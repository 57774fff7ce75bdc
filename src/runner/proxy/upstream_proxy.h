// The upstream proxy (a company proxy) through which the guard proxies send the browser's allowed
// traffic: resolved once per runner process from the configured `proxy` / `no_proxy` settings or
// else from HTTPS_PROXY, HTTP_PROXY and NO_PROXY, then shared read-only by every guard proxy.
//
// A proxy text may carry "user:password@": it never appears in a message. Every error shows the
// text quoted with its user information replaced by "***" (`redact_proxy_text`), and the endpoint
// keeps only the ready `Proxy-Authorization` value, which nothing logs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tav::runner::proxy {

// One upstream proxy, "http://[user:password@]host:port".
struct ProxyEndpoint {
  std::string host;  // as the URL parser gives it, an IPv6 literal without its brackets
  std::uint16_t port = 80;
  // The whole `Proxy-Authorization` value ("Basic " and Base64 of "user:password"), present only
  // when the URL names a user. A secret: never logged.
  std::optional<std::string> authorization;
  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

struct UpstreamProxy {
  std::optional<ProxyEndpoint> tunnel;  // CONNECT tunnels (the browser's https and wss traffic)
  std::optional<ProxyEndpoint> plain;   // absolute http:// requests
  // Hosts, domains ("x", ".x", "*.x"), networks ("10.0.0.0/8", "fd00::/8"), address literals and
  // "*" that go direct: the user's entries in order, then always "localhost", "127.0.0.0/8", "::1".
  std::vector<std::string> bypass;
  friend bool operator==(const UpstreamProxy&, const UpstreamProxy&) = default;
};

// The value of an environment variable, none when unset; tests give their own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Resolves the settings. A configured `proxy` that is not blank serves both kinds of traffic and
// the bypass list is `no_proxy` (NO_PROXY is not read then). Otherwise tunnels take HTTPS_PROXY and
// plain requests HTTP_PROXY, neither standing in for the other; each variable is read in capitals,
// and in lower case only when the capital one is unset or not UTF-8 (a blank capital value means
// "no proxy" and hides the lower-case one). The bypass list is `no_proxy`, else NO_PROXY split at
// commas. Fails with the first of "proxy <text>: <reason>" for a text that is no
// "http://[user:password@]host:port" (no path, no query, scheme http).
Result<UpstreamProxy> upstream_proxy_from_env(const std::optional<std::string>& proxy,
                                              const std::optional<std::vector<std::string>>& no_proxy,
                                              const EnvironmentLookup& environment);

// One proxy URL; the errors of `upstream_proxy_from_env`.
Result<ProxyEndpoint> parse_proxy_url(std::string_view text);

// A URL's user name or password read as the value of a form field (application/x-www-form-urlencoded),
// which is how proxy clients read them: the text up to the first "&", "+" as a space, "%XX" as its
// byte, then invalid UTF-8 replaced by U+FFFD.
std::string form_decode_component(std::string_view component);

// The `Proxy-Authorization` value for a user name and password as the URL keeps them
// (percent-encoded): "Basic " and the Base64 of "<user>:<password>", each form-decoded.
std::string proxy_basic_credentials(std::string_view username, std::string_view password);

// The upstream proxy for a connection to `host`: the tunnel proxy for a CONNECT (`tunnel` set),
// the plain one otherwise; none (connect directly) when that proxy is absent or a bypass entry
// matches the host. Names compare without ASCII case and trailing dots; a network entry matches
// only address literals of its family; loopback never goes upstream. Never fails: an entry that
// does not read simply matches nothing.
std::optional<ProxyEndpoint> proxy_for_host(const UpstreamProxy& upstream, std::string_view host,
                                            bool tunnel);

// `text` with the user information of its authority (everything before the last "@", after
// "scheme://" when there is one) replaced by "***", for messages and logs.
std::string redact_proxy_text(std::string_view text);

}  // namespace tav::runner::proxy
