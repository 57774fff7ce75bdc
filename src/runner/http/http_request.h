// HTTP request steps: a script's own request (`app.request`), sent by the runner through the run's
// guard proxy, with redirects followed by hand so that every hop must pass the run's host policy.
//
// One call owns one client for its whole life: a new connection per hop (plain requests in
// absolute form to the proxy, TLS requests through a CONNECT tunnel), nothing reused by a later
// call. TLS peers are verified against the system's default trust store with host-name checking
// and SNI; the runner's own extra CA certificates and client certificate are never offered here.
//
// Limits: at most 10 redirects (11 exchanges); of the last answer at most 262144 body bytes are
// kept and reading stops there; an answer head may hold at most 64 KiB, the proxy's answer to
// CONNECT at most 16 KiB. Each exchange, from connecting until its body is read, is bounded by the
// budget fixed at the start: the request's time-out, or less when the run's deadline is nearer.
//
// Masking: texts that come from the answer (header values, body, URL) and the client's failure
// texts are masked with the run's secrets before they leave; the URL of `HttpFailed` is not (the
// caller masks it where it shows it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/json/value.h"
#include "base/url/url.h"
#include "runner/api/evidence_text.h"
#include "runner/page/page.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::http {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete, Head };

// "GET", "POST", …
std::string_view http_method_name(HttpMethod method);

// The checked request of one `app.request` call, as the step's argument reader builds it.
struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  // As the script gave it, trimmed; may be relative.
  std::string url;
  // Valid names and values, in the order given; sent in this order on every hop.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout = std::chrono::seconds(15);
  // Adds the cookies that the test's page holds for each hop's URL.
  bool cookies = false;
};

// A completed exchange: the last hop and its answer.
struct HttpResponse {
  std::string url;     // masked
  std::string method;  // "GET" after a redirect that changed the method
  std::string text;    // the kept body, lossy UTF-8, masked
  // Lower-case names; a name seen twice holds both values joined by ", "; values masked.
  std::map<std::string, std::string> headers;
  std::uint64_t duration_ms = 0;
  std::uint64_t received_bytes = 0;  // of the last answer's body, saturating
  std::uint16_t status = 0;
  bool ok = false;

  friend bool operator==(const HttpResponse&, const HttpResponse&) = default;
};

// The request's own URL (`redirected` false) or a redirect target lies outside the host policy.
struct HttpBlocked {
  bool redirected = false;
  std::string url;
  std::string host;  // `url_host` of the URL
  friend bool operator==(const HttpBlocked&, const HttpBlocked&) = default;
};

// The request could not be prepared (a bad URL, the client's set-up).
struct HttpInvalid {
  std::string message;
  friend bool operator==(const HttpInvalid&, const HttpInvalid&) = default;
};

// The exchange did not complete.
struct HttpFailed {
  std::uint64_t elapsed_ms = 0;  // from the start of the first exchange; 0 when none started
  std::string url;               // of the hop that failed; not masked
  std::string message;
  friend bool operator==(const HttpFailed&, const HttpFailed&) = default;
};

using HttpFailure = std::variant<HttpBlocked, HttpInvalid, HttpFailed>;

// Where the run's guard proxy listens: an IP address and a port.
struct ProxyAddress {
  std::string ip;
  std::uint16_t port = 0;
};

// What one call reads of its run.
struct HttpStepRun {
  // The base of a relative URL: the page's current URL, empty in desktop tests.
  std::string base_url;
  // The run's current deadline.
  std::chrono::steady_clock::time_point deadline;
  ProxyAddress guard_proxy;
  // The run's host policy over a URL text.
  std::function<bool(std::string_view url)> url_allowed;
  api::SecretMask secrets;
  // The test's page, for its cookies; none in desktop tests. Must outlive the call.
  const page::Page* page = nullptr;
};

// Resolves `url` against `base` (when the base parses and the resolution succeeds; else `url` is
// read alone) and admits only http and https. Failures: "invalid URL <quoted url>: <reason>",
// "request: unsupported URL scheme <quoted scheme> (only http and https are allowed)".
Result<url::Url> parse_request_url(std::string_view base, std::string_view url);

// Carries out one call. Never throws; dropping it abandons the exchange and closes its connection.
boost::asio::awaitable<Result<HttpResponse, HttpFailure>> run_http_request(HttpRequest request,
                                                                           HttpStepRun run);

// What the script receives: {"durationMs", "headers", "method", "ok", "status", "text", "url"}.
json::Value http_response_json(const HttpResponse& response);

}  // namespace tav::runner::http
