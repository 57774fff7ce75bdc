// The hosts a run may reach: the test's allowHosts plus its start URL's host. The guard proxy
// refuses every other destination; the run's other gates (request interception, HTTP request
// steps) ask the same question so that the answer never differs between them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tav::runner::proxy {

// Normalised entries, sorted, without duplicates: exact hosts, or "*." and a domain (which allows
// every host below that domain, not the domain itself).
using AllowedHosts = std::vector<std::string>;

// `host` with its trailing dots dropped and its ASCII letters lower-cased: how host names compare.
std::string fold_host_name(std::string_view host);

// A host as the allow list compares it: white space trimmed, trailing dots dropped, ASCII letters
// lower-cased, an IPv6 literal taken out of its brackets, a ":port" suffix dropped.
std::string normalize_allowed_host(std::string_view host);

// The allow list of a run: each entry normalised (empty ones dropped) plus the host of the start
// URL when one is given.
AllowedHosts allowed_hosts(std::span<const std::string> allow_hosts,
                           const std::optional<std::string>& start_url_host);

// Whether `host` may be reached; an empty host never may. Host names are compared in the ASCII
// form the browser sends (an international name as "xn--" labels).
bool host_allowed(std::span<const std::string> allowed, std::string_view host);

// Whether a page may load `url`: browser-internal documents ("about:", "data:", "blob:",
// "javascript:", "chrome-error:") always; "http", "https", "ws" and "wss" when their host is allowed;
// anything else (file, ftp, chrome, a text that is no URL) never. Ports, paths and user
// information play no part.
bool url_allowed(std::span<const std::string> allowed, std::string_view url);

// The host of `url` as the URL parser writes it (lower case, ASCII, an IPv6 address in brackets,
// no port), for messages and notes; the text itself when it is no URL with a host.
std::string url_host(std::string_view url);

}  // namespace tav::runner::proxy
