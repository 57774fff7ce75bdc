#include "agent/usage/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "agent/usage/collector.h"
#include "base/async/runtime.h"
#include "platform/fakes/fake_ese.h"
#include "platform/fakes/fake_usage_sources.h"
#include "testing/temp_dir.h"

namespace tav::agent::usage {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kHeaders =
    "# HELP tavolin_app_active_seconds_total Seconds a product was in the foreground with user input.\n"
    "# TYPE tavolin_app_active_seconds_total counter\n";

TEST(RenderUsageMetrics, AFreshCollectionHasTheTwelveHeaderLinesAndSrumUp) {
  const std::string text = render_usage_metrics(State{}, {}, {MetricsSource{"srum", std::nullopt, true}});
  EXPECT_EQ(
      text,
      "# HELP tavolin_app_active_seconds_total Seconds a product was in the foreground with user input.\n"
      "# TYPE tavolin_app_active_seconds_total counter\n"
      "# HELP tavolin_app_foreground_seconds_total Seconds a product was in the foreground.\n"
      "# TYPE tavolin_app_foreground_seconds_total counter\n"
      "# HELP tavolin_app_installed 1 for a product installed on this host.\n"
      "# TYPE tavolin_app_installed gauge\n"
      "# HELP tavolin_web_active_seconds_total Seconds an allowlisted domain was in the active tab.\n"
      "# TYPE tavolin_web_active_seconds_total counter\n"
      "# HELP tavolin_usage_up 1 when a collector last ran without error.\n"
      "# TYPE tavolin_usage_up gauge\n"
      "tavolin_usage_up{source=\"srum\"} 1\n"
      "# HELP tavolin_usage_collection_timestamp_seconds When a collector last succeeded.\n"
      "# TYPE tavolin_usage_collection_timestamp_seconds gauge\n");
}

TEST(RenderUsageMetrics, WritesSeriesInKeyOrderWithEscapedLabelsAndPlainNumbers) {
  State state;
  state.apps["Say \"hi\""] = Totals{0.5, 3600};
  state.apps["A\\B"] = Totals{1e21, 0.25};
  state.web["example.com"] = 12.5;
  const std::string text =
      render_usage_metrics(state, {{"Office", "16\nbeta"}}, {MetricsSource{"srum", 1'700'000'000, false}});
  EXPECT_THAT(text, ::testing::HasSubstr(
                        "tavolin_app_active_seconds_total{product=\"A\\\\B\"} 1000000000000000000000\n"
                        "tavolin_app_active_seconds_total{product=\"Say \\\"hi\\\"\"} 0.5\n"));
  EXPECT_THAT(
      text, ::testing::HasSubstr("tavolin_app_foreground_seconds_total{product=\"A\\\\B\"} 0.25\n"
                                 "tavolin_app_foreground_seconds_total{product=\"Say \\\"hi\\\"\"} 3600\n"));
  EXPECT_THAT(text,
              ::testing::HasSubstr("tavolin_app_installed{product=\"Office\",version=\"16\\nbeta\"} 1\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("tavolin_web_active_seconds_total{domain=\"example.com\"} 12.5\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("tavolin_usage_up{source=\"srum\"} 0\n"));
  EXPECT_THAT(
      text, ::testing::EndsWith("tavolin_usage_collection_timestamp_seconds{source=\"srum\"} 1700000000\n"));
}

TEST(EscapeLabelValue, EscapesOnlyBackslashQuoteAndLineFeed) {
  EXPECT_EQ(escape_label_value("a\\b\"c\nd\re é"), "a\\\\b\\\"c\\nd\re é");
}

// A collection whose only live part is the metrics endpoint, on a port of the system's choice.
class MetricsEndpoint : public tav::testing::TempDirTest {
 protected:
  std::unique_ptr<UsageHandle> start(std::uint16_t port) {
    wire::UsageConfig config{.object = "office", .interval = "1h", .port = port};
    UsageSources sources;
    sources.ese = std::make_shared<platform::FakeEseApi>();
    sources.srum = std::make_shared<platform::FakeSrumFiles>();
    sources.registry = std::make_shared<platform::FakeUninstallRegistry>();
    sources.sessions = std::make_shared<platform::FakeSessionList>();
    sources.clock = std::make_shared<time::SystemClock>();
    auto handle = start_usage(runtime_.executor(), config, root_, sources);
    EXPECT_TRUE(handle);
    return handle ? std::move(handle).value() : nullptr;
  }

  void stop(UsageHandle& handle) { ASSERT_TRUE(runtime_.run(handle.stop())); }

  async::Runtime runtime_{2};
};

http::response<http::string_body> scrape(std::uint16_t port, http::verb method, std::string_view target) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect({asio::ip::address_v4::loopback(), port});
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1");
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  // The server closes the connection after its answer.
  beast::error_code error;
  char byte = 0;
  socket.read_some(asio::buffer(&byte, 1), error);
  EXPECT_EQ(error, asio::error::eof);
  return response;
}

TEST_F(MetricsEndpoint, AnswersEveryRequestWithTheRenderedTextAndCloses) {
  auto handle = start(0);
  ASSERT_TRUE(handle && handle->metrics_port());
  const std::string expected = usage_metrics_text(*handle->shared_for_test());
  ASSERT_THAT(expected, ::testing::StartsWith(std::string(kHeaders)));
  for (const auto& [method, target] :
       {std::pair{http::verb::get, "/metrics"}, std::pair{http::verb::post, "/x?y"}}) {
    SCOPED_TRACE(target);
    const auto response = scrape(*handle->metrics_port(), method, target);
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_EQ(response[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(response[http::field::content_length], std::to_string(expected.size()));
    EXPECT_EQ(response[http::field::connection], "close");
    EXPECT_EQ(response.body(), expected);
  }
  stop(*handle);
}

TEST_F(MetricsEndpoint, AStoppedCollectionFreesItsPortForTheNext) {
  auto first = start(0);
  ASSERT_TRUE(first && first->metrics_port());
  const std::uint16_t port = *first->metrics_port();
  // A second collection on the same port serves nothing while the first lives.
  auto second = start(port);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->metrics_port());
  stop(*second);
  stop(*first);
  auto third = start(port);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->metrics_port(), port);
  EXPECT_EQ(scrape(port, http::verb::get, "/").result(), http::status::ok);
  stop(*third);
}

}  // namespace
}  // namespace tav::agent::usage
