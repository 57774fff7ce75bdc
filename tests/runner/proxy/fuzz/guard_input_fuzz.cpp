// libFuzzer entry point for what the guard proxy reads from its peers and its settings: request
// targets (CONNECT authorities, absolute URLs), proxy URLs and bypass entries. The input's first
// line is the request target (its first byte picks CONNECT or GET), the second a proxy URL, the
// rest one bypass entry a line. Properties: no crash; a proxy URL error never shows its user
// information, and neither does a refused or forwarded request's host; a forwarded request's origin form
// starts with "/"; a split target (without brackets in its host) formats back to an authority that splits to
// the same target. The whole input is also read as the listener reads a request head: one that parses is
// classified, one that does not is refused; neither may crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/text/quote.h"
#include "runner/proxy/internal/guard_request.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::runner::proxy {
namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::string_view next_line(std::string_view& rest) {
  const std::size_t end = std::min(rest.find('\n'), rest.size());
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return line;
}

void check_request_head(std::string_view input, const AllowedHosts& allowed) {
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(64 * 1024);
  boost::system::error_code error;
  (void)parser.put(boost::asio::buffer(input.data(), input.size()), error);
  if (error) {
    // Every fault of the bytes themselves is answered with the refusal.
    if (error != http::error::need_more && error != http::error::header_limit &&
        !guard::is_malformed_head(error)) {
      fail("a head that does not parse is not refused", error.message());
    }
    return;
  }
  if (!parser.is_header_done()) return;
  (void)guard::classify_request(parser.get().method_string(), parser.get().target(), allowed);
}

void check(std::string_view input) {
  std::string_view rest = input;
  const std::string_view first = next_line(rest);
  const bool is_connect = !first.empty() && (static_cast<unsigned char>(first[0]) & 1) != 0;
  const std::string_view target = first.empty() ? first : first.substr(1);
  const AllowedHosts allowed =
      allowed_hosts(std::vector<std::string>{"example.test", "*.api.test"}, std::nullopt);
  const auto classified = guard::classify_request(is_connect ? "CONNECT" : "GET", target, allowed);
  if (const auto* forward = std::get_if<guard::ForwardRequest>(&classified)) {
    if (!forward->origin_form.starts_with('/')) fail("origin form without a slash", forward->origin_form);
    if (forward->target.host.find('@') != std::string::npos)
      fail("a destination with user information", target);
  }
  // A refused host is reported for the run's notes: never with the URL's user information.
  if (const auto* blocked = std::get_if<guard::Blocked>(&classified)) {
    if (blocked->host.find('@') != std::string::npos)
      fail("a refused host with user information", blocked->host);
  }
  const auto split = guard::split_host_port(target, 443);
  if (split && split->host.find_first_of("[]") == std::string::npos) {
    if (guard::split_host_port(guard::format_authority(split->host, split->port), 1) != split) {
      fail("authority does not split back", target);
    }
  }

  const std::string_view proxy_text = next_line(rest);
  const auto endpoint = parse_proxy_url(proxy_text);
  const std::size_t at = proxy_text.rfind('@');
  if (!endpoint && at != std::string_view::npos && at > 0) {
    // The user information: after "scheme://" (when that comes before the last "@") up to the last
    // "@". The message quotes the rest of the text; it may hold the same letters, and so may the
    // message's own words.
    const std::size_t scheme_end = proxy_text.find("://");
    const std::size_t start = scheme_end != std::string_view::npos && scheme_end < at ? scheme_end + 3 : 0;
    const std::string_view hidden = proxy_text.substr(start, at - start);
    // The message shows the text with its user information masked and with controls and NULs
    // escaped; the visible parts around the mask, or their escapes, may spell the same letters.
    const std::string masked =
        std::string(proxy_text.substr(0, start)) + "***" + std::string(proxy_text.substr(at));
    const bool shown_elsewhere =
        masked.find(hidden) != std::string::npos || text::quoted(masked).find(hidden) != std::string::npos;
    const std::string& message = endpoint.error().text();
    constexpr std::string_view kOpening = "proxy \"";
    const std::size_t quote_end = message.rfind("\": ");
    const std::string_view quoted_text =
        message.starts_with(kOpening) && quote_end != std::string::npos && quote_end >= kOpening.size()
            ? std::string_view(message).substr(kOpening.size(), quote_end - kOpening.size())
            : std::string_view(message);
    if (hidden.size() >= 4 && !shown_elsewhere && quoted_text.find(hidden) != std::string_view::npos) {
      fail("a refused proxy text shows its user information", message);
    }
  }

  check_request_head(input, allowed);

  UpstreamProxy upstream{.tunnel = ProxyEndpoint{.host = "corp"}, .plain = ProxyEndpoint{.host = "corp"}};
  while (!rest.empty()) upstream.bypass.emplace_back(next_line(rest));
  for (const std::string_view host : {"example.test", "10.1.2.3", "::1", "", "a.b.c"}) {
    (void)proxy_for_host(upstream, host, true);
  }
}

}  // namespace
}  // namespace tav::runner::proxy

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that reading past the end is caught.
  const std::string input(reinterpret_cast<const char*>(data), size);
  tav::runner::proxy::check(input);
  return 0;
}
