#include "agent/client/agent_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/async/runtime.h"
#include "base/time/clock.h"
#include "testing/eventually.h"
#include "testing/fake_agent_server.h"
#include "testing/temp_dir.h"

namespace tav::agent::client {
namespace {

namespace asio = boost::asio;

using testing::FakeAgentServer;
using testing::FakeFault;
using testing::FakeReply;
using ::testing::HasSubstr;

TEST(RetryAfter, ReadsPlainSecondsOnly) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"120", 120},
      {" 7 ", 7},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"soon", std::nullopt},
      {"1.5", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"7\x01", std::nullopt},
  };
  for (const auto& [value, seconds] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_retry_after(value), seconds);
  }
}

TEST(ClientErrorText, ShowsStatusAndQuotedBodyOrTheTransportText) {
  EXPECT_EQ((ClientError{StatusError{403, "", std::nullopt}}.text()), "HTTP 403: \"\"");
  EXPECT_EQ((ClientError{StatusError{500, "boom", 3}}.text()), "HTTP 500: \"boom\"");
  EXPECT_EQ((ClientError{TransportError{"connection refused"}}.text()), "connection refused");
  // The body came raw into the text: its line feed wrote a forged line of its own into the log and
  // its escape sequence coloured the terminal.
  const std::string forging = "boom\n2026-12-17T00:00:00.000Z INFO tavolin_agent: forged line\x1b[31m";
  EXPECT_EQ((ClientError{StatusError{500, forging, std::nullopt}}.text()),
            "HTTP 500: \"boom\\n2026-12-17T00:00:00.000Z INFO tavolin_agent: forged line\\u{1b}[31m\"");
}

TEST(CheckResponse, CutsTheErrorBodyAtFiveHundredBytesOnACharacterBoundary) {
  auto long_answer = check_response(ApiAnswer{500, std::nullopt, std::string(600, 'a')});
  ASSERT_FALSE(long_answer);
  EXPECT_EQ(long_answer.error().status()->body, std::string(500, 'a'));
  auto exact = check_response(ApiAnswer{500, std::nullopt, std::string(500, 'b')});
  EXPECT_EQ(exact.error().status()->body.size(), 500u);
  // "é" is two bytes; the 500th byte falls inside the last one.
  auto split = check_response(ApiAnswer{500, std::nullopt, std::string(499, 'c') + "é"});
  EXPECT_EQ(split.error().status()->body, std::string(499, 'c'));
  auto invalid = check_response(ApiAnswer{502, std::nullopt,
                                          "x\xff"
                                          "y"});
  EXPECT_EQ(invalid.error().status()->body, "x\xEF\xBF\xBDy");
  EXPECT_TRUE(check_response(ApiAnswer{204, std::nullopt, ""}));
}

TEST(BuildAgentClient, RefusesHalfAnIdentityAndAnEmptyBundle) {
  testing::TempDir dir("client");
  const auto empty = dir.path() / "empty.pem";
  std::ofstream(empty).close();
  auto half = build_agent_client("https://server", TlsFiles{std::nullopt, empty, std::nullopt});
  ASSERT_FALSE(half);
  EXPECT_EQ(half.error().text(), "a client certificate needs both the certificate and the key");
  auto bundle = build_agent_client("https://server", TlsFiles{std::nullopt, std::nullopt, empty});
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().text(), empty.string() + " holds no PEM certificate");
  auto missing =
      build_agent_client("https://server", TlsFiles{std::nullopt, std::nullopt, dir.path() / "nope.pem"});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("reading " + (dir.path() / "nope.pem").string()));
}

class AgentClientTest : public ::testing::Test {
 protected:
  AgentClient client(std::string suffix = "") {
    auto built = build_agent_client(server_.url() + suffix, TlsFiles{});
    EXPECT_TRUE(built);
    return std::move(built).value();
  }

  // The answer of `get_config` on the runtime, while the test moves the client's clock on.
  std::future<Result<wire::TavolinAgentConfig, ClientError>> start_get_config(AgentClient client) {
    auto promise = std::make_shared<std::promise<Result<wire::TavolinAgentConfig, ClientError>>>();
    auto answer = promise->get_future();
    auto ask = [](AgentClient client, auto promise) -> asio::awaitable<void> {
      promise->set_value(co_await client.get_config("tvr_x"));
    };
    asio::co_spawn(runtime_.executor(), ask(std::move(client), promise), asio::detached);
    return answer;
  }

  FakeAgentServer server_;
  async::Runtime runtime_{2};
};

TEST_F(AgentClientTest, SendsTheTokenAndUserAgentToThePathUnderTheBase) {
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":30})"});
  for (const std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    auto answer = runtime_.run(client(suffix).post_checkin("tvr_secret", wire::CheckinRequest{}));
    ASSERT_TRUE(answer && answer.value());
    EXPECT_EQ(answer.value().value().next_checkin_s, 30u);
  }
  const auto seen = server_.requests("checkin");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tvr_secret");
  EXPECT_EQ(seen[0].headers.at("user-agent"), "tavolin-agent/1.0.0-rc.9");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_THAT(seen[0].body, HasSubstr("\"version\":\"1.0.0-rc.9\""));
}

TEST_F(AgentClientTest, ReportsEveryBadAnswerAsOneClientError) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<std::uint16_t> status;
    std::optional<std::uint64_t> retry_after;
  };
  const Case cases[] = {
      {"server error", FakeReply{503, "down", {{"Retry-After", "7"}}}, 503, 7},
      {"retry-after plus", FakeReply{429, "", {{"Retry-After", "+5"}}}, 429, 5},
      {"retry-after huge", FakeReply{429, "", {{"Retry-After", "18446744073709551615"}}}, 429,
       std::numeric_limits<std::uint64_t>::max()},
      {"retry-after date", FakeReply{503, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}}, 503,
       std::nullopt},
      {"unauthorised", FakeReply{401, "no"}, 401, std::nullopt},
      {"redirect", FakeReply{302, "", {{"Location", "http://elsewhere/"}}}, 302, std::nullopt},
      {"garbage body", FakeReply{200, "<html>"}, std::nullopt, std::nullopt},
      {"reset", FakeReply{200, "", {}, FakeFault::Reset}, std::nullopt, std::nullopt},
      {"garbage answer", FakeReply{200, "", {}, FakeFault::Garbage}, std::nullopt, std::nullopt},
  };
  for (const auto& [name, reply, status, retry_after] : cases) {
    SCOPED_TRACE(name);
    server_.queue("checkin", reply);
    auto answer = runtime_.run(client().post_checkin("tvr_x", wire::CheckinRequest{}));
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer.value());
    const ClientError& error = answer.value().error();
    if (!status) {
      EXPECT_EQ(error.status(), nullptr) << error.text();
      EXPECT_THAT(error.text(), ::testing::Not(HasSubstr("tvr_x")));
      continue;
    }
    ASSERT_NE(error.status(), nullptr);
    EXPECT_EQ(error.status()->status, *status);
    EXPECT_EQ(error.status()->retry_after, retry_after);
  }
}

// Both bounds run on the client's clock: a server that stalls (in the TLS handshake, or after the
// request) fails the request once the clock has passed the bound, and not before.
TEST_F(AgentClientTest, AStalledServerTimesOutOnTheClientsClockAsATransportFailure) {
  server_.on("config", FakeReply{200, "", {}, FakeFault::Stall});
  // A listener that never answers: the TLS handshake waits.
  asio::io_context silent_context;
  asio::ip::tcp::acceptor silent(silent_context,
                                 asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string silent_url = "https://127.0.0.1:" + std::to_string(silent.local_endpoint().port());
  struct Case {
    std::string name;
    std::string url;
    std::size_t sleepers;  // the bounds that wait once the server stalls
    std::size_t seen;      // the requests the fake server has seen by then
    std::chrono::seconds bound;
    std::string text;
  };
  const Case cases[] = {
      {"handshake", silent_url, 2, 0, kConnectTimeout, "connecting timed out"},
      {"answer", server_.url(), 1, 1, kRequestTimeout, "timed out"},
  };
  for (const auto& [name, url, sleepers, seen, bound, text] : cases) {
    SCOPED_TRACE(name);
    auto clock = std::make_shared<time::ManualClock>(time::Timestamp{});
    AgentClient stalled = build_agent_client(url, TlsFiles{}, clock).value();
    auto answer = start_get_config(std::move(stalled));
    ASSERT_TRUE(tav::testing::eventually(
        [&] { return clock->sleepers() == sleepers && server_.count("config") == seen; }));
    clock->advance(bound - std::chrono::seconds(1));
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    clock->advance(std::chrono::seconds(1));
    const auto got = answer.get();
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().text(), HasSubstr(text));
    EXPECT_EQ(got.error().status(), nullptr);
  }
  server_.stop();
}

TEST_F(AgentClientTest, UnpairAcceptsAnEmptyNoContentAnswer) {
  server_.on("unpair", FakeReply{204, ""});
  auto answer = runtime_.run(client().post_unpair("tvr_x"));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer.value());
}

TEST_F(AgentClientTest, PostsResultsAsAMultipartFormWithTheirEvidence) {
  server_.on("results", [](const testing::FakeRequest&) { return FakeReply{200, R"({"items":[]})"}; });
  runner::api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = "checkout";
  result.evidence.push_back(
      runner::api::Evidence{"shot-1.png", 0, runner::api::EvidenceKind::Screenshot, "image/png", "PNGDATA"});
  std::vector<runner::api::RunResult> batch{result};
  auto answer = runtime_.run(client().post_results("tvr_x", std::move(batch)));
  ASSERT_TRUE(answer && answer.value());
  const auto seen = server_.requests("results");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].headers.at("content-type"), HasSubstr("multipart/form-data; boundary="));
  EXPECT_THAT(seen[0].body, HasSubstr("name=\"results\""));
  EXPECT_THAT(seen[0].body, HasSubstr("\"test\":\"checkout\""));
  EXPECT_THAT(seen[0].body, HasSubstr("filename=\"shot-1.png\""));
  EXPECT_THAT(seen[0].body, HasSubstr("PNGDATA"));
}

TEST_F(AgentClientTest, PostsLiveFramesToTheViewsPathAndCasePollsToTheirs) {
  const Uuid view = Uuid::new_v4();
  server_.on("live/" + view.to_string(), FakeReply{200, R"({"watching":true})"});
  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  auto live = runtime_.run(client().post_live("tvr_x", view, wire::LiveFrame{}));
  ASSERT_TRUE(live && live.value());
  EXPECT_TRUE(live.value().value().watching);
  auto poll = runtime_.run(client().post_cases_poll("tvr_x", wire::CasePollRequest{}));
  ASSERT_TRUE(poll && poll.value());
  EXPECT_TRUE(poll.value().value().cases.empty());
  EXPECT_EQ(server_.count("cases/poll"), 1u);
}

}  // namespace
}  // namespace tav::agent::client
