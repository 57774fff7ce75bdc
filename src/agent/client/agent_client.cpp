#include "agent/client/agent_client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/http.hpp>

#include "agent/config/environment.h"
#include "agent/wire/logged_text.h"
#include "base/async/timeout.h"
#include "base/path_text.h"
#include "base/text/utf8.h"
#include "base/url/url.h"
#include "runner/http/http_transport.h"
#include "runner/http/system_trust.h"
#include "runner/proxy/upstream_proxy.h"

namespace tav::agent::client {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;

ClientError transport(std::string text, TransportFailure failure = TransportFailure::Exchange) {
  return ClientError{TransportError{std::move(text), failure}};
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("reading {}: {}", path_to_utf8(path), std::strerror(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return make_error("reading {}: the file cannot be read", path_to_utf8(path));
  return content.str();
}

// The OpenSSL error queue's first message, emptied.
std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no PEM data";
  char text[256] = {};
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<void> add_ca_bundle(ssl::context& context, const std::filesystem::path& path) {
  TAV_TRY(const std::string pem, read_whole_file(path));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                BIO_free);
  X509_STORE* store = SSL_CTX_get_cert_store(context.native_handle());
  int added = 0;
  for (;;) {
    X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (certificate == nullptr) break;
    // A certificate that the system store already holds is no fault.
    X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    ++added;
  }
  ERR_clear_error();
  if (added == 0) return make_error("{} holds no PEM certificate", path_to_utf8(path));
  return ok();
}

Result<void> use_identity(ssl::context& context, const std::filesystem::path& cert,
                          const std::filesystem::path& key) {
  TAV_TRY(std::string joined, read_whole_file(cert));
  joined += '\n';
  TAV_TRY(const std::string key_text, read_whole_file(key));
  joined += key_text;
  boost::system::error_code error;
  context.use_certificate_chain(asio::buffer(joined), error);
  if (!error) context.use_private_key(asio::buffer(joined), ssl::context::pem, error);
  if (error) return make_error("the client certificate and key: {}", error.message());
  if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
    return make_error("the client certificate and key: {}", openssl_error());
  }
  return ok();
}

// The company proxy for the server's requests: HTTPS_PROXY / HTTP_PROXY, ALL_PROXY for the kind
// that has none, and NO_PROXY; each in capitals, else in lower case.
Result<runner::proxy::UpstreamProxy> proxy_from_environment(const config::EnvironmentLookup& environment) {
  TAV_TRY(runner::proxy::UpstreamProxy proxy,
          runner::proxy::upstream_proxy_from_env(std::nullopt, std::nullopt, environment));
  std::optional<std::string> all = environment("ALL_PROXY");
  if (!all || all->empty()) all = environment("all_proxy");
  if (all && !all->empty()) {
    TAV_TRY(runner::proxy::ProxyEndpoint endpoint, runner::proxy::parse_proxy_url(*all));
    if (!proxy.tunnel) proxy.tunnel = endpoint;
    if (!proxy.plain) proxy.plain = endpoint;
  }
  return proxy;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

std::string_view field_value(const http::fields::value_type& field) {
  return std::string_view(field.value().data(), field.value().size());
}

}  // namespace

struct AgentClient::Shared {
  mutable ssl::context tls{ssl::context::tls_client};
  runner::proxy::UpstreamProxy proxy;
  std::shared_ptr<const time::Clock> clock;
};

std::string ClientError::text() const {
  if (const auto* status_error = status())
    return fmt::format("HTTP {}: {}", status_error->status, wire::logged_text(status_error->body));
  return std::get<TransportError>(kind).text;
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return seconds;
}

std::string clip_utf8(std::string_view text, std::size_t limit) {
  return std::string(text::clip_bytes(text, limit));
}

Result<ApiAnswer, ClientError> check_response(ApiAnswer answer) {
  if (answer.status >= 200 && answer.status <= 299) return answer;
  StatusError error;
  error.status = answer.status;
  if (answer.retry_after) error.retry_after = parse_retry_after(*answer.retry_after);
  error.body = clip_utf8(text::to_valid_utf8(answer.body), kErrorBodyKept);
  return ClientError{std::move(error)};
}

std::string AgentClient::api_url(std::string_view path) const { return base_ + std::string(path); }

namespace {

struct Exchange {
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;
  runner::http::HttpBody body;
};

asio::awaitable<Result<void>> exchange(const time::Clock& clock, runner::http::HttpHop& hop,
                                       const runner::http::HttpRoute& route, const url::Url& target,
                                       http::request<http::string_body>& request, Exchange& out) {
  auto opened =
      co_await async::with_timeout(clock, runner::http::open_hop(hop, route, target), kConnectTimeout);
  if (!opened) {
    if (opened.error() == asio::error::timed_out) co_return make_error("connecting timed out");
    co_return make_error("connecting was cancelled");
  }
  TAV_CO_TRY(std::move(opened).value());
  TAV_CO_TRY(co_await runner::http::send_and_read_head(hop, route, request, /*is_head=*/false));
  const auto& head = hop.parser->get();
  out.status = static_cast<std::uint16_t>(head.result_int());
  if (auto found = head.find("Retry-After"); found != head.end())
    out.retry_after = std::string(field_value(*found));
  const bool success = out.status >= 200 && out.status <= 299;
  auto read =
      co_await runner::http::read_body(hop, out.body, success ? kMaxAnswerBytes + 1 : kMaxErrorBodyRead);
  if (!read) {
    // The status of an error answer still counts when its body cannot be read.
    if (!success) {
      out.body = {};
      co_return ok();
    }
    co_return read.error();
  }
  if (success && out.body.cut) co_return make_error("the answer is larger than {} bytes", kMaxAnswerBytes);
  co_return ok();
}

}  // namespace

asio::awaitable<Result<ApiAnswer, ClientError>> AgentClient::send(std::string token, Call call) const {
  const std::string address = api_url(std::string(kAgentApiPrefix) + call.path);
  auto parsed = url::parse(address);
  if (!parsed) co_return transport(fmt::format("invalid server URL {}: {}", address, parsed.error().text()));
  const url::Url& target = parsed.value();
  const bool tls = target.scheme() == "https";

  runner::http::HttpRoute route;
  const std::string host(target.host().value_or(""));
  std::string bare = host;
  if (bare.size() >= 2 && bare.front() == '[') bare = bare.substr(1, bare.size() - 2);
  if (auto proxy = runner::proxy::proxy_for_host(shared_->proxy, bare, tls)) {
    route.proxy_host = proxy->host;
    route.proxy_port = proxy->port;
    route.proxy_authorization = proxy->authorization;
  }

  http::request<http::string_body> request{call.method == "GET" ? http::verb::get : http::verb::post,
                                           runner::http::http_request_target(target, route), 11};
  request.set(http::field::host, runner::http::http_authority(target));
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::authorization, "Bearer " + token);
  request.set(http::field::accept_encoding, "identity");
  if (call.content_type) request.set(http::field::content_type, *call.content_type);
  if (call.method != "GET" || !call.body.empty()) request.body() = std::move(call.body);
  request.keep_alive(false);
  request.prepare_payload();

  const auto executor = co_await asio::this_coro::executor;
  runner::http::HttpHop hop(executor, shared_->tls);
  Exchange out;
  const time::Clock& clock = *shared_->clock;
  auto done =
      co_await async::with_timeout(clock, exchange(clock, hop, route, target, request, out), call.timeout);
  if (!done) {
    if (done.error() == asio::error::timed_out)
      co_return transport(fmt::format("request to {} timed out", address), TransportFailure::TimedOut);
    co_return transport(fmt::format("request to {} was cancelled", address), TransportFailure::Cancelled);
  }
  if (!done.value())
    co_return transport(fmt::format("request to {}: {}", address, done.value().error().text()));
  ApiAnswer answer{out.status, std::move(out.retry_after), std::move(out.body.bytes)};
  co_return check_response(std::move(answer));
}

namespace {

template <typename T>
Result<T, ClientError> decode(Result<ApiAnswer, ClientError> answer, Result<T> (*reader)(std::string_view)) {
  if (!answer) return answer.error();
  auto decoded = reader(answer.value().body);
  if (!decoded) {
    return transport(fmt::format("decoding the answer body failed: {}", decoded.error().text()),
                     TransportFailure::Answer);
  }
  return std::move(decoded).value();
}

}  // namespace

asio::awaitable<Result<wire::EnrollResponse, ClientError>> AgentClient::post_enroll(
    std::string token, wire::EnrollRequest body) const {
  Call call{.path = "enroll", .content_type = "application/json", .body = wire::write_enroll_request(body)};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::EnrollResponse>(std::move(answer), &wire::read_enroll_response);
}

asio::awaitable<Result<wire::CheckinResponse, ClientError>> AgentClient::post_checkin(
    std::string token, wire::CheckinRequest body) const {
  Call call{.path = "checkin", .content_type = "application/json", .body = wire::write_checkin_request(body)};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::CheckinResponse>(std::move(answer), &wire::read_checkin_response);
}

asio::awaitable<Result<wire::TavolinAgentConfig, ClientError>> AgentClient::get_config(
    std::string token) const {
  Call call{.method = "GET", .path = "config"};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::TavolinAgentConfig>(std::move(answer), &wire::read_agent_config);
}

asio::awaitable<Result<wire::ResultsResponse, ClientError>> AgentClient::post_results(
    std::string token, std::vector<runner::api::RunResult> results) const {
  std::string json = "[";
  std::vector<wire::EvidencePart> files;
  for (std::size_t index = 0; index < results.size(); ++index) {
    if (index != 0) json += ',';
    json += runner::api::write_run_result(results[index]);
    for (auto& evidence : results[index].evidence) {
      files.push_back(wire::EvidencePart{evidence.part, evidence.media_type, std::move(evidence.bytes)});
    }
  }
  json += ']';
  auto form = wire::build_results_form(std::move(json), std::move(files));
  if (!form) co_return transport(form.error().text());
  Call call{.path = "results", .content_type = form.value().content_type(), .body = form.value().body()};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::ResultsResponse>(std::move(answer), &wire::read_results_response);
}

asio::awaitable<Result<wire::ExplorePoll, ClientError>> AgentClient::post_explore_poll(
    std::string token, std::string poll_json) const {
  Call call{.path = "explore/poll", .content_type = "application/json", .body = std::move(poll_json)};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::ExplorePoll>(std::move(answer), &wire::read_explore_poll);
}

asio::awaitable<Result<wire::LiveAck, ClientError>> AgentClient::post_live(std::string token, Uuid view,
                                                                           wire::LiveFrame frame) const {
  Call call{.path = "live/" + view.to_string(),
            .content_type = "application/json",
            .body = wire::write_live_frame(frame),
            .timeout = kLiveRequestTimeout};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::LiveAck>(std::move(answer), &wire::read_live_ack);
}

asio::awaitable<Result<wire::CasePoll, ClientError>> AgentClient::post_cases_poll(
    std::string token, wire::CasePollRequest body) const {
  Call call{
      .path = "cases/poll", .content_type = "application/json", .body = wire::write_case_poll_request(body)};
  auto answer = co_await send(std::move(token), std::move(call));
  co_return decode<wire::CasePoll>(std::move(answer), &wire::read_case_poll);
}

asio::awaitable<Result<void, ClientError>> AgentClient::post_explore_answer(std::string token, Uuid id,
                                                                            json::Value answer_value) const {
  Call call{.path = "explore/answers",
            .content_type = "application/json",
            .body = wire::write_explore_answer(id, answer_value)};
  auto answer = co_await send(std::move(token), std::move(call));
  if (!answer) co_return answer.error();
  co_return ok();
}

asio::awaitable<Result<void, ClientError>> AgentClient::post_unpair(std::string token) const {
  Call call{.path = "unpair"};
  auto answer = co_await send(std::move(token), std::move(call));
  if (!answer) co_return answer.error();
  co_return ok();
}

Result<AgentClient> build_agent_client(std::string_view server_url, const TlsFiles& files,
                                       std::shared_ptr<const time::Clock> clock) {
  auto shared = std::make_shared<AgentClient::Shared>();
  // The program's one system clock lives as long as the program: the pointer owns nothing.
  shared->clock = clock ? std::move(clock)
                        : std::shared_ptr<const time::Clock>(std::shared_ptr<void>(), &time::system_clock());
  if (auto trusted = runner::http::load_system_trust(shared->tls); !trusted) {
    return make_error("the system's trusted certificates cannot be loaded: {}", trusted.error().text());
  }
  if (files.ca_cert) {
    TAV_TRY(add_ca_bundle(shared->tls, *files.ca_cert));
  }
  if (files.client_cert && files.client_key) {
    TAV_TRY(use_identity(shared->tls, *files.client_cert, *files.client_key));
  } else if (files.client_cert || files.client_key) {
    return make_error("a client certificate needs both the certificate and the key");
  }
  auto proxy = proxy_from_environment(config::process_environment());
  if (!proxy) return proxy.error();
  shared->proxy = std::move(proxy).value();
  AgentClient client;
  client.shared_ = std::move(shared);
  std::string_view base = server_url;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  client.base_ = std::string(base);
  return client;
}

}  // namespace tav::agent::client
