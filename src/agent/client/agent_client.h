// The runner's client of the test server's agent API (paths under "/agent/v1/tavolin-agent/").
//
// One operation per endpoint; each sends exactly one HTTP/1.1 request over the agent's one HTTP
// mechanism (runner/http's transport: TLS with SNI and host-name checks, the company proxy from
// HTTPS_PROXY, HTTP_PROXY, ALL_PROXY and NO_PROXY in upper or lower case), and returns the decoded
// answer or a `ClientError`. The client never retries, never follows a redirect and never reads
// meaning into a status: the callers decide what 401, 403 or 429 mean and how long to wait.
//
// Every request carries "Authorization: Bearer <token>" (never shown anywhere) and the User-Agent
// "tavolin-agent/1.0.0-rc.9". Trust: the system's store plus the certificates of `ca_cert`; a
// client identity from `client_cert` and `client_key` when both are set.
//
// Limits: connecting (TLS included) 15 s; a whole request 120 s (`post_live` 30 s), both on the
// client's clock (the service's, so that a test moves them on with its manual clock); a success
// answer body of at most `kMaxAnswerBytes`; of an error answer at most `kMaxErrorBodyRead` bytes
// are read and the first 500 bytes of its text kept. One connection per request.
//
// Thread-safety: an `AgentClient` is a cheap handle; copies share the TLS context and may be used
// from many tasks at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "agent/wire/case_poll.h"
#include "agent/wire/checkin.h"
#include "agent/wire/enroll.h"
#include "agent/wire/explore.h"
#include "agent/wire/live.h"
#include "agent/wire/results.h"
#include "agent/wire/runner_config.h"
#include "base/error.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "base/uuid.h"
#include "runner/api/run_result.h"

namespace tav::agent::client {

inline constexpr std::string_view kUserAgent = "tavolin-agent/1.0.0-rc.9";
inline constexpr std::string_view kAgentApiPrefix = "/agent/v1/tavolin-agent/";
inline constexpr auto kConnectTimeout = std::chrono::seconds(15);
inline constexpr auto kRequestTimeout = std::chrono::seconds(120);
inline constexpr auto kLiveRequestTimeout = std::chrono::seconds(30);
// A configuration carries every monitor's script.
inline constexpr std::size_t kMaxAnswerBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxErrorBodyRead = 1024 * 1024;
inline constexpr std::size_t kErrorBodyKept = 500;

// The client's TLS files, each a path as configured.
struct TlsFiles {
  std::optional<std::filesystem::path> client_cert;
  std::optional<std::filesystem::path> client_key;
  std::optional<std::filesystem::path> ca_cert;
};

// The server answered outside 200..299.
struct StatusError {
  std::uint16_t status = 0;
  // The answer's text, invalid UTF-8 replaced, cut to at most 500 bytes at a character boundary.
  std::string body;
  // Whole seconds from a plain-number Retry-After; the full unsigned 64-bit range.
  std::optional<std::uint64_t> retry_after;
  friend bool operator==(const StatusError&, const StatusError&) = default;
};

// How a request that got no usable answer failed; the polls log the first failure of each kind.
enum class TransportFailure : std::uint8_t {
  // The exchange itself failed: no connection, a reset, a cut or oversized answer, a refusal.
  Exchange,
  TimedOut,
  Cancelled,
  // An answer came whose body is not of the expected shape.
  Answer,
};

// Nothing usable came back.
struct TransportError {
  std::string text;
  TransportFailure failure = TransportFailure::Exchange;
  friend bool operator==(const TransportError&, const TransportError&) = default;
};

struct ClientError {
  std::variant<StatusError, TransportError> kind;

  // "HTTP <status>: <body>", the body quoted as the other server texts of a log line are (so that a
  // line feed in it cannot forge a log line, nor an escape sequence reach a terminal), or the
  // transport text.
  std::string text() const;
  // The status failure, or null for a transport failure.
  const StatusError* status() const { return std::get_if<StatusError>(&kind); }
};

// The Retry-After value as whole seconds: visible ASCII (and tab) only, trimmed, an optional "+"
// and digits up to 18446744073709551615; anything else (an HTTP date, "-1", "1.5", "") is none.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// At most `limit` bytes of `text`, cut at a character boundary.
std::string clip_utf8(std::string_view text, std::size_t limit);

// One answer as received (for callers that read it themselves).
struct ApiAnswer {
  std::uint16_t status = 0;
  std::optional<std::string> retry_after;  // the first Retry-After header
  std::string body;
};

// A status outside 200..299 as `StatusError` (the body cut, Retry-After read); success passes.
Result<ApiAnswer, ClientError> check_response(ApiAnswer answer);

class AgentClient {
 public:
  // The URL of `path` (beginning with "/"): the base followed directly by it.
  std::string api_url(std::string_view path) const;

  boost::asio::awaitable<Result<wire::EnrollResponse, ClientError>> post_enroll(
      std::string token, wire::EnrollRequest body) const;
  boost::asio::awaitable<Result<wire::CheckinResponse, ClientError>> post_checkin(
      std::string token, wire::CheckinRequest body) const;
  boost::asio::awaitable<Result<wire::TavolinAgentConfig, ClientError>> get_config(std::string token) const;
  // The results as one multipart form: "results" (their JSON array), then each evidence file.
  boost::asio::awaitable<Result<wire::ResultsResponse, ClientError>> post_results(
      std::string token, std::vector<runner::api::RunResult> results) const;
  boost::asio::awaitable<Result<wire::ExplorePoll, ClientError>> post_explore_poll(
      std::string token, std::string poll_json) const;
  // The view's live message; its requests are limited to 30 s.
  boost::asio::awaitable<Result<wire::LiveAck, ClientError>> post_live(std::string token, Uuid view,
                                                                       wire::LiveFrame frame) const;
  boost::asio::awaitable<Result<wire::CasePoll, ClientError>> post_cases_poll(
      std::string token, wire::CasePollRequest body) const;
  boost::asio::awaitable<Result<void, ClientError>> post_unpair(std::string token) const;
  boost::asio::awaitable<Result<void, ClientError>> post_explore_answer(std::string token, Uuid id,
                                                                        json::Value answer) const;

  // One request of any operation: method "GET" or "POST", the path after the API prefix.
  struct Call {
    std::string method = "POST";
    std::string path;
    std::optional<std::string> content_type;
    std::string body;
    std::chrono::steady_clock::duration timeout = kRequestTimeout;
  };
  boost::asio::awaitable<Result<ApiAnswer, ClientError>> send(std::string token, Call call) const;

 private:
  friend Result<AgentClient> build_agent_client(std::string_view server_url, const TlsFiles& files,
                                                std::shared_ptr<const time::Clock> clock);
  struct Shared;
  std::shared_ptr<const Shared> shared_;
  std::string base_;
};

// Builds the client: reads the TLS files ("reading <path>", "<path> holds no PEM certificate",
// "the client certificate and key", "a client certificate needs both the certificate and the key")
// and the proxy settings of the environment ("proxy <text>: <reason>"). Its time limits run on
// `clock`; none: the system's.
Result<AgentClient> build_agent_client(std::string_view server_url, const TlsFiles& files,
                                       std::shared_ptr<const time::Clock> clock = nullptr);

}  // namespace tav::agent::client
