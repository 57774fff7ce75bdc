// The upstream proxy that the guard proxy sends the browser's allowed traffic through, resolved
// from the configured proxy and bypass list or else from the usual proxy environment variables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config/environment.h"
#include "base/error.h"

namespace tav::agent {

// One upstream proxy: "http://[user:password@]host:port".
struct ProxyEndpoint {
  std::string host;
  std::uint16_t port = 80;
  // As the URL spells them (percent-encoded); the password is a secret and never logged.
  std::string username;
  std::string password;
  friend bool operator==(const ProxyEndpoint&, const ProxyEndpoint&) = default;
};

struct UpstreamProxy {
  std::optional<ProxyEndpoint> https;
  std::optional<ProxyEndpoint> http;
  // Hosts, domains and networks reached directly; always ends with the loopback names.
  std::vector<std::string> bypass;
  friend bool operator==(const UpstreamProxy&, const UpstreamProxy&) = default;
};

// Resolves the upstream proxy. A configured `proxy` that is not blank serves both kinds of traffic
// and the bypass list is `no_proxy` or empty; otherwise https traffic takes HTTPS_PROXY and http
// traffic HTTP_PROXY (each tried in capitals, then in lower case; blank counts as unset), and the
// bypass list is `no_proxy` or else NO_PROXY split at commas, each piece trimmed. Empty entries are
// dropped and "localhost", "127.0.0.0/8" and "::1" appended. A value that is no
// "http://[user:password@]host:port" fails with "proxy <value>: <reason>", the value shown with its
// password masked.
Result<UpstreamProxy> upstream_proxy_from_env(const std::optional<std::string>& proxy,
                                              const std::optional<std::vector<std::string>>& no_proxy,
                                              const EnvironmentLookup& environment);

// `value` with the password of a "scheme://user:password@host" form replaced by "***", so that a
// proxy URL can be shown in a message.
std::string mask_url_password(std::string_view value);

}  // namespace tav::agent
