/*
 * Carries out one scripted HTTP call as a loop of exchanges through the guard proxy.
 * run_http_request first checks the URL, fixes the time budget and prepares the route and the TLS
 * context. Each pass then builds a fresh message, opens a new hop and reads the answer's head; it
 * either moves on to the redirect target or reads the body and returns. The current URL, the
 * method and the body carry over between passes, and a new URL must pass url_allowed before it
 * becomes current.
 */
#include "runner/http/http_request.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/async/timeout.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "runner/http/http_transport.h"
#include "runner/http/page_cookies.h"
#include "runner/http/system_trust.h"

namespace tav::runner::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using Clock = std::chrono::steady_clock;

// Redirects followed per call; the answer after the last one must not be another redirect.
constexpr int kMaxRedirects = 10;
// Of the last answer's body, no more is kept, and reading stops once this much has come.
constexpr std::size_t kKeptBodyBytes = 262144;

// Shared by a budget already spent before the first exchange and a wait that ran out, so both read
// the same to the script.
constexpr std::string_view kTimedOut = "request timed out";

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return lower;
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() && ascii_lower(left) == ascii_lower(right);
}

// Bytes 32 to 126 and tab: what a Location value must be to be followed.
bool is_visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// Where the last whole character of `bytes` ends: before a sequence that a cut broke off.
std::size_t whole_characters_end(std::string_view bytes) {
  std::size_t lead = bytes.size();
  // Steps back over at most four bytes, the longest UTF-8 sequence, to the last byte that is no
  // continuation. In 61 E2 82 that is E2 at index 1, which needs 3 bytes: 1 + 3 is more than the
  // size 3, so the end is 1. In 61 E2 82 AC the sequence fits, 1 + 3 = 4, and the end is 4.
  for (int back = 0; back < 4 && lead > 0; ++back) {
    const auto byte = static_cast<unsigned char>(bytes[--lead]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return lead + length > bytes.size() ? lead : bytes.size();
  }
  // Reached for empty input or when the last bytes are all continuations: with no lead byte found,
  // nothing is held back.
  return bytes.size();
}

// The kept body as text, masked: a body cut at the bound may end with the head of a secret.
std::string kept_body_text(const HttpBody& kept, const api::SecretMask& secrets) {
  if (!kept.cut) return secrets.mask(text::to_valid_utf8(kept.bytes));
  const std::string_view bytes = kept.bytes;
  // The broken-off bytes are converted apart from the rest, so the text given to the mask ends
  // with the last whole character. Otherwise what stands for the broken sequence could follow the
  // head of a secret and hide that the text ends there.
  const std::size_t whole = whole_characters_end(bytes);
  return secrets.mask(text::to_valid_utf8(bytes.substr(0, whole)), api::TextEnd::Cut) +
         text::to_valid_utf8(bytes.substr(whole));
}

std::uint64_t elapsed_ms(Clock::time_point since) {
  const auto elapsed = Clock::now() - since;
  if (elapsed <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::optional<std::string> lower_host(const url::Url& url) {
  if (auto host = url.host()) return ascii_lower(*host);
  return std::nullopt;
}

http::verb method_verb(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return http::verb::get;
    case HttpMethod::Post:
      return http::verb::post;
    case HttpMethod::Put:
      return http::verb::put;
    case HttpMethod::Patch:
      return http::verb::patch;
    case HttpMethod::Delete:
      return http::verb::delete_;
    case HttpMethod::Head:
      return http::verb::head;
  }
  // Reached only by a value outside the enum, which then counts as GET, the same as in
  // http_method_name.
  return http::verb::get;
}

// Credentials go only to the host that the script addressed; a redirect elsewhere must not carry
// them, and one back to that host carries them again.
bool is_credential_header(std::string_view name) {
  return equals_ignoring_ascii_case(name, "authorization") ||
         equals_ignoring_ascii_case(name, "proxy-authorization") ||
         equals_ignoring_ascii_case(name, "cookie");
}

// Joins connecting and reading the head in one awaitable so that a single time-out covers both.
// The hop, route, URL and request are held by reference and must outlive the wait.
asio::awaitable<Result<void>> connect_and_read_head(HttpHop& hop, const HttpRoute& route, const url::Url& url,
                                                    http::request<http::string_body>& request, bool is_head) {
  TAV_CO_TRY(co_await open_hop(hop, route, url));
  co_return co_await send_and_read_head(hop, route, request, is_head);
}

// Flattens two layers into one Result: the outer error tells that the wait itself ended early, by
// time-out or cancellation, the inner one that the operation ran and failed.
template <typename T>
Result<void> timed(const async::IoResult<Result<T>>& outcome) {
  if (!outcome) {
    if (outcome.error() == asio::error::timed_out) return Error(std::string(kTimedOut));
    return make_error("the request was cancelled: {}", outcome.error().message());
  }
  if (!outcome.value()) return outcome.value().error();
  return ok();
}

// A deadline already past gives zero, never a negative wait.
Clock::duration remaining(Clock::time_point deadline) {
  return std::max(deadline - Clock::now(), Clock::duration::zero());
}

}  // namespace

std::string_view http_method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Patch:
      return "PATCH";
    case HttpMethod::Delete:
      return "DELETE";
    case HttpMethod::Head:
      return "HEAD";
  }
  return "GET";
}

Result<url::Url> parse_request_url(std::string_view base, std::string_view url) {
  std::optional<url::Url> resolved;
  if (auto base_url = url::parse(base)) {
    if (auto relative = url::parse(url, &base_url.value())) resolved = std::move(relative).value();
  }
  if (!resolved) {
    auto alone = url::parse(url);
    if (!alone) return url::invalid_url(url, alone.error());
    resolved = std::move(alone).value();
  }
  if (resolved->scheme() != "http" && resolved->scheme() != "https") {
    return make_error("request: unsupported URL scheme {} (only http and https are allowed)",
                      text::quoted(resolved->scheme()));
  }
  return std::move(*resolved);
}

asio::awaitable<Result<HttpResponse, HttpFailure>> run_http_request(HttpRequest request, HttpStepRun run) {
  auto parsed = parse_request_url(run.base_url, request.url);
  if (!parsed) co_return HttpFailure(HttpInvalid{parsed.error().text()});
  url::Url current = std::move(parsed).value();
  // A run without a policy function blocks every request. The redirect branch below calls
  // url_allowed without this test, so the check must stay ahead of the loop.
  if (!run.url_allowed || !run.url_allowed(current.href())) {
    co_return HttpFailure(HttpBlocked{false, current.href(), proxy::url_host(current.href())});
  }

  // The nearer limit wins: with 4 s left to the run and a time-out of 15 s the budget is 4 s. It
  // is computed once, and each exchange gets the full amount.
  const auto budget = std::min<Clock::duration>(remaining(run.deadline), request.timeout);
  if (budget <= Clock::duration::zero())
    co_return HttpFailure(HttpFailed{0, current.href(), std::string(kTimedOut)});

  boost::system::error_code address_error;
  // Accepts a literal address only, so a host name here ends the call before anything is sent.
  const auto proxy_ip = asio::ip::make_address(run.guard_proxy.ip, address_error);
  if (address_error) {
    co_return HttpFailure(
        HttpInvalid{fmt::format("proxy: the guard proxy's address {} is no IP address: {}",
                                text::quoted(run.guard_proxy.ip), address_error.message())});
  }
  HttpRoute route;
  route.proxy_host = proxy_ip.to_string();
  route.proxy_port = run.guard_proxy.port;
  route.proxy_label = "the guard proxy";

  // Declared outside the loop because each hop's stream is built on it, and filled inside the try
  // because its constructor throws on failure.
  std::optional<ssl::context> tls;
  try {
    tls.emplace(ssl::context::tls_client);
  } catch (const std::exception& error) {
    co_return HttpFailure(HttpInvalid{fmt::format("http client: {}", error.what())});
  }
  bool trust_loaded = false;

  const auto executor = co_await asio::this_coro::executor;
  const auto start = Clock::now();
  HttpMethod method = request.method;
  std::optional<std::string> body = request.body;
  const std::optional<std::string> starting_host = lower_host(current);
  // Captures by reference, so the failure names the URL that is current when it is called, not the
  // first one.
  const auto failed = [&](std::string message) {
    return HttpFailure(HttpFailed{elapsed_ms(start), current.href(), std::move(message)});
  };

  // hop_number counts the redirects followed so far: exchanges 0 to 9 may redirect, and a redirect
  // answer to exchange 10, the eleventh, ends the call.
  for (int hop_number = 0;; ++hop_number) {
    http::request<http::string_body> message{method_verb(method), http_request_target(current, route), 11};
    // Compared with the first URL's host rather than the previous hop's, so a chain a, b, a sends
    // credentials on the first and third exchange only.
    const bool same_host = lower_host(current) == starting_host;
    for (const auto& [name, value] : request.headers) {
      if (!same_host && is_credential_header(name)) continue;
      message.insert(name, value);
    }
    if (request.cookies && run.page) {
      // Asked again on each pass, since the cookies depend on that hop's URL. An error without
      // text is reported as "aborted".
      auto added = co_await add_page_cookies(*run.page, current, message.base());
      if (!added) {
        const std::string& text = added.error().message();
        co_return failed(text.empty() ? std::string("aborted") : run.secrets.mask(text));
      }
    }
    // A Host header given by the script is kept; the URL supplies one only when there is none.
    if (message.count(http::field::host) == 0) message.set(http::field::host, http_authority(current));
    if (body) message.body() = *body;
    message.keep_alive(false);
    // Must follow the body's assignment, because the length header is derived from the body as it
    // stands here.
    message.prepare_payload();

    // Loaded at the first TLS hop and kept in the shared context for later ones; a call with only
    // plain hops never needs the system's certificates.
    if (is_tls(current) && !trust_loaded) {
      if (auto trusted = load_system_trust(*tls); !trusted) {
        co_return HttpFailure(
            HttpInvalid{fmt::format("http client: the system's trusted certificates cannot be "
                                    "loaded: {}",
                                    trusted.error().text())});
      }
      trust_loaded = true;
    }

    HttpHop hop(executor, *tls);
    // Taken before the connect so that the body gets only what the head left over: of a 15 s
    // budget, a head that took 4 s leaves 11 s.
    const auto hop_deadline = Clock::now() + budget;
    auto head = timed(co_await async::with_timeout(
        connect_and_read_head(hop, route, current, message, method == HttpMethod::Head), budget));
    if (!head) co_return failed(run.secrets.mask(head.error().text()));

    const auto& answer = hop.parser->get();
    const unsigned status = answer.result_int();
    const auto location = answer.find(http::field::location);
    // A 3xx answer without a usable Location, such as 304, is not followed and becomes the final
    // response, with ok false.
    if (status >= 300 && status <= 399 && location != answer.end() &&
        is_visible_ascii(std::string_view(location->value().data(), location->value().size()))) {
      const std::string location_text(location->value());
      if (hop_number == kMaxRedirects) {
        co_return failed(fmt::format("too many redirects (more than {})", kMaxRedirects));
      }
      auto target = url::parse(location_text, &current);
      if (!target) {
        co_return failed(
            fmt::format("invalid redirect Location {}: {}", location_text, target.error().text()));
      }
      const std::string& target_text = target.value().href();
      if ((target.value().scheme() != "http" && target.value().scheme() != "https") ||
          !run.url_allowed(target_text)) {
        co_return HttpFailure(HttpBlocked{true, target_text, proxy::url_host(target_text)});
      }
      // These statuses turn a method such as POST into a GET without a body. Others, 307 and 308
      // among them, repeat the request with its method and body.
      if ((status == 301 || status == 302 || status == 303) && method != HttpMethod::Get &&
          method != HttpMethod::Head) {
        method = HttpMethod::Get;
        body.reset();
      }
      current = std::move(target).value();
      // Leaving the pass destroys the hop and with it the connection; the redirect's own body is
      // never read.
      continue;
    }

    HttpResponse response;
    for (const auto& field : answer) {
      std::string name =
          ascii_lower(std::string_view(field.name_string().data(), field.name_string().size()));
      std::string value =
          run.secrets.mask(text::to_valid_utf8(std::string_view(field.value().data(), field.value().size())));
      // try_emplace gets a copy of the value, which is thus still there to be joined when the name
      // exists: x-a: 1 followed by X-A: 2 ends as "1, 2" under x-a.
      auto [entry, inserted] = response.headers.try_emplace(std::move(name), value);
      if (!inserted) entry->second += fmt::format(", {}", value);
    }
    HttpBody kept;
    auto read =
        timed(co_await async::with_timeout(read_body(hop, kept, kKeptBodyBytes), remaining(hop_deadline)));
    if (!read) co_return failed(run.secrets.mask(read.error().text()));

    response.url = run.secrets.mask(current.href());
    response.method = std::string(http_method_name(method));
    response.text = kept_body_text(kept, run.secrets);
    response.duration_ms = elapsed_ms(start);
    response.received_bytes = kept.received;
    response.status = static_cast<std::uint16_t>(status);
    response.ok = status >= 200 && status <= 299;
    co_return response;
  }
}

// The count in received_bytes is left out, so a script sees the kept text but not how much
// arrived.
json::Value http_response_json(const HttpResponse& response) {
  json::Value headers = json::Value::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  return json::Value{
      {"durationMs", response.duration_ms},
      {"headers", std::move(headers)},
      {"method", response.method},
      {"ok", response.ok},
      {"status", response.status},
      {"text", response.text},
      {"url", response.url},
  };
}

}  // namespace tav::runner::http
