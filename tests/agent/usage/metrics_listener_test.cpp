// The metrics endpoint against local peers that connect and say nothing.
#include "agent/usage/metrics_listener.h"
#include "agent/usage/totals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "base/async/runtime.h"
#include "base/async/spawn.h"
#include "base/time/clock.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::agent::usage {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class MetricsListener : public tav::testing::TempDirTest {
 protected:
  void SetUp() override {
    auto loaded = load_usage_state(root_ / "usage.json");
    ASSERT_TRUE(loaded.has_value());
    shared_ = std::make_shared<UsageShared>(loaded.value(), root_ / "usage.json");
    auto acceptor = bind_metrics_listener(runtime_.executor(), 0);
    ASSERT_TRUE(acceptor.has_value()) << acceptor.error().text();
    port_ = acceptor.value().local_endpoint().port();
    async::spawn_logged(runtime_.executor(),
                        serve_usage_metrics(std::move(acceptor).value(), shared_, clock_),
                        "metrics listener under test");
  }

  std::unique_ptr<tcp::socket> connect() {
    auto socket = std::make_unique<tcp::socket>(context_);
    socket->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    return socket;
  }

  // One scrape: the request, then everything up to the close.
  std::string scrape() {
    const auto socket = connect();
    asio::write(*socket, asio::buffer(std::string_view("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n")));
    std::string answer;
    boost::system::error_code error;
    asio::read(*socket, asio::dynamic_buffer(answer), error);
    return answer;
  }

  asio::io_context context_;
  async::Runtime runtime_{2};
  std::shared_ptr<UsageShared> shared_;
  // Nothing here waits for a limit: a clock that stands still.
  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(time::Timestamp{});
  std::uint16_t port_ = 0;
};

// Before, 32 idle connections took every place, and each scrape was closed unanswered.
TEST_F(MetricsListener, IdleConnectionsMakeRoomForAScrape) {
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (std::size_t count = 0; count < 2 * kMaxMetricsConnections; ++count) idle.push_back(connect());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_THAT(scrape(), StartsWith("HTTP/1.1 200 OK\r\n"));
  }
  // The oldest idle connections were the ones closed.
  char byte = 0;
  boost::system::error_code error;
  EXPECT_EQ(idle.front()->read_some(asio::buffer(&byte, 1), error), 0u);
  EXPECT_TRUE(error);
}

// The read limit runs on the collection's clock: a connection that sends nothing is answered once
// that clock has passed the limit, however little real time went by.
TEST_F(MetricsListener, ASilentConnectionIsAnsweredWhenTheReadLimitPassesOnTheClock) {
  const auto silent = connect();
  EXPECT_TRUE(tav::testing::eventually([&] {
    clock_->advance(kMetricsReadTimeout);
    return silent->available() > 0;
  }));
  std::string answer;
  boost::system::error_code error;
  asio::read(*silent, asio::dynamic_buffer(answer), error);
  EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace tav::agent::usage
