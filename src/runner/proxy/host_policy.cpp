/*
 * Builds a run's list of reachable hosts and answers whether a host or URL falls inside it. List
 * entries and queried hosts go through the same normalisation, so the matching in
 * spec::host_matches_allow_list compares like with like. A URL check parses the URL, decides by
 * scheme first, and hands only network URLs on to the host check. Nothing here keeps state:
 * callers build the list once and pass it to each query.
 */
#include "runner/proxy/host_policy.h"

#include <algorithm>

#include "base/text/unicode.h"
#include "base/url/url.h"
#include "spec/rules/test_target.h"

namespace tav::runner::proxy {
namespace {

bool is_ascii(std::string_view text) {
  // Without the cast, bytes of 0x80 and above would be negative where char is signed and would
  // pass as ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An entry written with international characters ("bücher.example") in the "xn--" form that the
// browser puts into its requests; unchanged when it is no valid domain.
std::string ascii_domain(std::string entry) {
  if (is_ascii(entry)) return entry;
  // The "*." is set aside so that the parser sees only the domain, then put back in front of the
  // converted name.
  const std::string_view wildcard = std::string_view(entry).starts_with("*.") ? "*." : "";
  auto parsed = url::parse("http://" + entry.substr(wildcard.size()) + "/");
  if (!parsed || parsed.value().host_kind() != url::HostKind::Domain) return entry;
  return std::string(wildcard) + std::string(*parsed.value().host());
}

}  // namespace

std::string fold_host_name(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string folded(host);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return folded;
}

std::string normalize_allowed_host(std::string_view host) {
  std::string lower = fold_host_name(text::trim_white_space(host));
  if (lower.starts_with('[')) {
    const std::size_t close = lower.find(']');
    // "[::1]:443" has its "]" at index 4, so three characters from index 1 give "::1"; the port
    // goes with the bracket.
    return lower.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const std::size_t colon = lower.find(':');
  // Only a lone colon can introduce a port: "a.example:8080" becomes "a.example", while a bare
  // "::1" has two colons and stays whole.
  if (colon != std::string::npos && lower.find(':', colon + 1) == std::string::npos) {
    const std::string_view port = std::string_view(lower).substr(colon + 1);
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      lower.resize(colon);
    }
  }
  return lower;
}

AllowedHosts allowed_hosts(std::span<const std::string> allow_hosts,
                           const std::optional<std::string>& start_url_host) {
  AllowedHosts hosts;
  for (const std::string& entry : allow_hosts) {
    std::string normalized = normalize_allowed_host(entry);
    if (!normalized.empty()) hosts.push_back(ascii_domain(std::move(normalized)));
  }
  if (start_url_host) {
    std::string normalized = normalize_allowed_host(*start_url_host);
    if (!normalized.empty()) hosts.push_back(std::move(normalized));
  }
  std::sort(hosts.begin(), hosts.end());
  // std::unique removes only adjacent duplicates, so the sort must come first.
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

bool host_allowed(std::span<const std::string> allowed, std::string_view host) {
  const std::string normalized = normalize_allowed_host(host);
  if (normalized.empty()) return false;
  return spec::host_matches_allow_list(allowed, normalized);
}

bool url_allowed(std::span<const std::string> allowed, std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed) return false;
  const std::string_view scheme = parsed.value().scheme();
  for (const std::string_view internal : {"about", "data", "blob", "javascript", "chrome-error"}) {
    if (scheme == internal) return true;
  }
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return false;
  const auto host = parsed.value().host();
  // A network URL without a host is refused.
  return host && host_allowed(allowed, *host);
}

std::string url_host(std::string_view url) {
  const auto parsed = url::parse(url);
  if (!parsed) return std::string(url);
  const auto host = parsed.value().host();
  if (!host) return std::string(url);
  return std::string(*host);
}

}  // namespace tav::runner::proxy
