#include "runner/proxy/upstream_proxy.h"

#include <algorithm>
#include <array>

#include <boost/asio/ip/address.hpp>

#include "base/encoding.h"
#include "base/text/number.h"
#include "base/text/quote.h"
#include "base/text/split.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "base/url/url.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::proxy {
namespace {

namespace ip = boost::asio::ip;

constexpr std::array<const char*, 3> kLoopbackBypass = {"localhost", "127.0.0.0/8", "::1"};

bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

// A variable in capitals, else in lower case when the capital one is unset or not UTF-8. A blank
// value counts as unset, and a blank capital value still hides the lower-case one: someone who
// blanked HTTPS_PROXY meant "no proxy".
std::optional<std::string> proxy_env_var(const EnvironmentLookup& environment, std::string_view name,
                                         std::string_view lower_case_name) {
  auto value = environment(name);
  if (!value || !text::is_valid_utf8(*value)) {
    value = environment(lower_case_name);
    if (value && !text::is_valid_utf8(*value)) value.reset();
  }
  if (!value || is_blank(*value)) return std::nullopt;
  return value;
}

std::vector<std::string> finish_bypass(std::vector<std::string> entries) {
  std::erase_if(entries, [](const std::string& entry) { return entry.empty(); });
  entries.insert(entries.end(), kLoopbackBypass.begin(), kLoopbackBypass.end());
  return entries;
}

std::optional<ip::address> address_literal(std::string_view text) {
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address;
}

template <std::size_t N>
bool prefix_matches(const std::array<unsigned char, N>& left, const std::array<unsigned char, N>& right,
                    unsigned bits) {
  for (std::size_t index = 0; index < N && bits > 0; ++index) {
    const unsigned take = std::min(bits, 8U);
    const auto mask = static_cast<unsigned char>(0xFFU << (8 - take));
    if ((left[index] & mask) != (right[index] & mask)) return false;
    bits -= take;
  }
  return true;
}

// "10.0.0.0/8" or "fd00::/8" against an address literal of the host.
bool network_matches(std::string_view entry, const ip::address& host) {
  const std::size_t slash = entry.find('/');
  const auto network = address_literal(entry.substr(0, slash));
  const auto bits = text::parse_integer<unsigned>(entry.substr(slash + 1));
  if (!network || !bits) return false;
  if (host.is_v4() && network->is_v4()) {
    return *bits <= 32 && prefix_matches(host.to_v4().to_bytes(), network->to_v4().to_bytes(), *bits);
  }
  if (host.is_v6() && network->is_v6()) {
    return *bits <= 128 && prefix_matches(host.to_v6().to_bytes(), network->to_v6().to_bytes(), *bits);
  }
  return false;
}

bool bypass_matches(std::string_view raw_entry, const std::string& host,
                    const std::optional<ip::address>& host_address) {
  std::string entry = fold_host_name(text::trim_white_space(raw_entry));
  if (entry == "*") return true;
  if (entry.find('/') != std::string::npos) return host_address && network_matches(entry, *host_address);
  std::string_view bare = entry;
  while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
  while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
  if (host_address) {
    if (const auto entry_address = address_literal(bare)) return *entry_address == *host_address;
  }
  while (bare.starts_with("*.")) bare.remove_prefix(2);
  while (bare.starts_with(".")) bare.remove_prefix(1);
  if (host == bare) return true;
  return host.size() > bare.size() && host.ends_with(bare) && host[host.size() - bare.size() - 1] == '.';
}

}  // namespace

std::string redact_proxy_text(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  const std::size_t scheme_end = text.find("://");
  const std::size_t start = scheme_end != std::string_view::npos && scheme_end < at ? scheme_end + 3 : 0;
  std::string redacted(text.substr(0, start));
  redacted += "***";
  redacted += text.substr(at);
  return redacted;
}

std::string form_decode_component(std::string_view component) {
  component = component.substr(0, component.find('&'));
  std::string spaced(component);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return text::to_valid_utf8(url::percent_decode(spaced));
}

std::string proxy_basic_credentials(std::string_view username, std::string_view password) {
  return "Basic " + base64_encode(form_decode_component(username) + ":" + form_decode_component(password));
}

Result<ProxyEndpoint> parse_proxy_url(std::string_view text) {
  const std::string shown = text::quoted(redact_proxy_text(text));
  auto parsed = url::parse(text::trim_white_space(text));
  if (!parsed) return make_error("proxy {}: {}", shown, parsed.error().text());
  const url::Url& url = parsed.value();
  if (url.scheme() != "http") return make_error("proxy {}: only http:// proxies are supported", shown);
  if (url.path() != "/" || url.query()) {
    return make_error(
        "proxy {}: give http://[user:password@]host:port, without a path (PAC files are not supported)",
        shown);
  }
  const auto host = url.host();
  if (!host || host->empty()) return make_error("proxy {}: no host", shown);
  std::string_view bare = *host;
  if (bare.starts_with('[')) bare.remove_prefix(1);
  if (bare.ends_with(']')) bare.remove_suffix(1);

  ProxyEndpoint endpoint{.host = std::string(bare), .port = url.port_or_known_default().value_or(80)};
  if (!url.username().empty())
    endpoint.authorization = proxy_basic_credentials(url.username(), url.password());
  return endpoint;
}

Result<UpstreamProxy> upstream_proxy_from_env(const std::optional<std::string>& proxy,
                                              const std::optional<std::vector<std::string>>& no_proxy,
                                              const EnvironmentLookup& environment) {
  UpstreamProxy result;
  if (proxy && !is_blank(*proxy)) {
    TAV_TRY(ProxyEndpoint endpoint, parse_proxy_url(*proxy));
    result.tunnel = endpoint;
    result.plain = std::move(endpoint);
    result.bypass = finish_bypass(no_proxy.value_or(std::vector<std::string>{}));
    return result;
  }
  if (const auto https = proxy_env_var(environment, "HTTPS_PROXY", "https_proxy")) {
    TAV_TRY(result.tunnel, parse_proxy_url(*https));
  }
  if (const auto http = proxy_env_var(environment, "HTTP_PROXY", "http_proxy")) {
    TAV_TRY(result.plain, parse_proxy_url(*http));
  }
  if (no_proxy) {
    result.bypass = finish_bypass(*no_proxy);
  } else if (const auto listed = proxy_env_var(environment, "NO_PROXY", "no_proxy")) {
    const auto pieces = text::split_trimmed(*listed, ',', text::EmptyPieces::Drop);
    result.bypass = finish_bypass({pieces.begin(), pieces.end()});
  } else {
    result.bypass = finish_bypass({});
  }
  return result;
}

std::optional<ProxyEndpoint> proxy_for_host(const UpstreamProxy& upstream, std::string_view host,
                                            bool tunnel) {
  const auto& endpoint = tunnel ? upstream.tunnel : upstream.plain;
  if (!endpoint) return std::nullopt;
  const std::string name = fold_host_name(host);
  const auto address = address_literal(name);
  for (const std::string& entry : upstream.bypass) {
    if (bypass_matches(entry, name, address)) return std::nullopt;
  }
  return endpoint;
}

}  // namespace tav::runner::proxy
