// A live feed end to end: a sink that posts each post as the live view protocol's JSON to a view
// server on loopback, which fails the first posts and then acknowledges; the feed backs off,
// resends everything, and the server sees masked, bounded states and the picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "agent/wire/live.h"
#include "base/async/runtime.h"
#include "runner/http/test_servers.h"
#include "runner/live/live_feed.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::live {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Posts to the view server; a 5xx answer is a failure, an acknowledgement that nobody watches a stop.
asio::awaitable<LivePostAnswer> post_to_view(std::uint16_t port, LivePost post) {
  tcp::socket socket(co_await asio::this_coro::executor);
  if (auto [error] = co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                   testing::kTuple);
      error) {
    co_return LivePostAnswer::Failed;
  }
  http::request<http::string_body> request{http::verb::post, "/live", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = agent::wire::write_live_frame(post);
  request.prepare_payload();
  if (auto [error, written] = co_await http::async_write(socket, request, testing::kTuple); error) {
    co_return LivePostAnswer::Failed;
  }
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (auto [error, read] = co_await http::async_read(socket, buffer, response, testing::kTuple); error) {
    co_return LivePostAnswer::Failed;
  }
  if (response.result_int() >= 500) co_return LivePostAnswer::Failed;
  auto ack = agent::wire::read_live_ack(response.body());
  co_return ack&& ack.value().watching ? LivePostAnswer::Posted : LivePostAnswer::Stop;
}

TEST(LiveView, PostsReachAViewServerWithBackOff) {
  std::atomic<int> answered{0};
  testing::FakeOrigin view([&](const testing::Request&) {
    const int number = answered++;
    if (number < 2) return testing::text_response(503, "busy");
    return testing::text_response(200, R"({"watching":true})");
  });

  async::Runtime runtime(2);
  auto page = std::make_shared<testing::FakeSurface>();
  auto board = LiveBoard::create("checkout", RunKind::Case, api::EngineKind::Browser);
  board->begin(Uuid::new_v7(), time::Timestamp{},
               api::SecretMask(std::map<std::string, std::string>{{"PW", "hunter2"}}));
  board->set_surface(page);
  board->push_output("password hunter2 " + std::string(3000, 'x'));

  std::vector<std::chrono::steady_clock::duration> sleeps;
  int posts = 0;
  LiveFeedTimes times;
  times.heartbeat = 20ms;
  times.min_spacing = 10ms;
  times.sleep = [&](std::chrono::steady_clock::duration duration) -> asio::awaitable<void> {
    sleeps.push_back(duration);
    co_return;
  };
  const std::uint16_t port = view.port();
  LiveSink sink = [&](const Uuid&, LivePost post) -> asio::awaitable<LivePostAnswer> {
    const LivePostAnswer answer = co_await post_to_view(port, std::move(post));
    if (++posts == 3) board->finish(api::RunOutcome::Passed, std::nullopt);
    co_return answer;
  };
  std::uint64_t seq = 0;
  auto end = runtime.run(run_live_feed(board, Uuid::new_v4(), sink, seq, times, /*frames_allowed=*/true));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end.value(), LiveFeedEnd::Finished);
  EXPECT_THAT(sleeps, ::testing::ElementsAre(1s, 2s));

  const auto seen = view.seen();
  ASSERT_EQ(seen.size(), 4u);
  // The first acknowledged post carries the whole state and the picture again.
  auto first_kept = json::parse(seen[2].body);
  ASSERT_TRUE(first_kept.has_value());
  const json::Value& state = first_kept.value().at("state");
  const std::string line = state.at("output").at(0).get<std::string>();
  EXPECT_THAT(line, ::testing::StartsWith("password <secret:PW> xxx"));
  EXPECT_EQ(line.size(), 1024u);
  EXPECT_EQ(state.at("location"), json::Value("http://a.test/page?token=<secret:PW>"));
  EXPECT_EQ(first_kept.value().at("frame").at("media_type"), json::Value("image/jpeg"));
  auto last = json::parse(seen[3].body);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last.value().at("state").at("ended").at("result"), json::Value("passed"));
}

}  // namespace
}  // namespace tav::runner::live
