#include "agent/config/upstream_proxy.h"

#include <fmt/core.h>

#include "base/text/split.h"
#include "base/text/unicode.h"
#include "base/url/url.h"

namespace tav::agent {
namespace {

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// The first of the two spellings of a variable that is set and not blank.
std::optional<std::string> variable(const EnvironmentLookup& environment, std::string_view upper,
                                    std::string_view lower) {
  for (const std::string_view name : {upper, lower}) {
    auto value = environment(name);
    if (value && !is_blank(*value)) return value;
  }
  return std::nullopt;
}

Result<ProxyEndpoint> parse_proxy(std::string_view value) {
  const std::string shown = mask_url_password(value);
  auto parsed = url::parse(value);
  if (!parsed) return make_error("proxy {}: {}", shown, parsed.error().text());
  const url::Url& url = parsed.value();
  if (url.scheme() != "http") return make_error("proxy {}: only http:// proxies are supported", shown);
  if (!url.path().empty() && url.path() != "/") {
    return make_error(
        "proxy {}: give http://[user:password@]host:port, without a path (PAC files are not supported)",
        shown);
  }
  const auto host = url.host();
  if (!host || host->empty()) return make_error("proxy {}: no host", shown);
  return ProxyEndpoint{.host = std::string(*host),
                       .port = url.port_or_known_default().value_or(80),
                       .username = std::string(url.username()),
                       .password = std::string(url.password())};
}

std::vector<std::string> finish_bypass(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return entry.empty(); });
  for (const char* loopback : {"localhost", "127.0.0.0/8", "::1"}) entries.emplace_back(loopback);
  return entries;
}

}  // namespace

std::string mask_url_password(std::string_view value) {
  const std::size_t scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return std::string(value);
  const std::size_t authority_start = scheme_end + 3;
  const std::size_t authority_end = value.find_first_of("/?#", authority_start);
  const std::string_view authority = value.substr(authority_start, authority_end - authority_start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(value);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(value);
  std::string masked(value.substr(0, authority_start + colon + 1));
  masked += "***";
  masked += value.substr(authority_start + at);
  return masked;
}

Result<UpstreamProxy> upstream_proxy_from_env(const std::optional<std::string>& proxy,
                                              const std::optional<std::vector<std::string>>& no_proxy,
                                              const EnvironmentLookup& environment) {
  UpstreamProxy result;
  if (proxy && !is_blank(*proxy)) {
    TAV_TRY(ProxyEndpoint endpoint, parse_proxy(*proxy));
    result.https = endpoint;
    result.http = std::move(endpoint);
    result.bypass = finish_bypass(no_proxy.value_or(std::vector<std::string>{}));
    return result;
  }
  if (const auto https = variable(environment, "HTTPS_PROXY", "https_proxy")) {
    TAV_TRY(result.https, parse_proxy(*https));
  }
  if (const auto http = variable(environment, "HTTP_PROXY", "http_proxy")) {
    TAV_TRY(result.http, parse_proxy(*http));
  }
  if (no_proxy) {
    result.bypass = finish_bypass(*no_proxy);
  } else if (const auto listed = variable(environment, "NO_PROXY", "no_proxy")) {
    const std::vector<std::string_view> pieces = text::split_trimmed(*listed, ',', text::EmptyPieces::Drop);
    result.bypass = finish_bypass({pieces.begin(), pieces.end()});
  } else {
    result.bypass = finish_bypass({});
  }
  return result;
}

}  // namespace tav::agent
