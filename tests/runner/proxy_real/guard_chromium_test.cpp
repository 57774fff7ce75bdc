// A real headless Chromium whose test context goes through the guard proxy: the page reaches its
// allowed host and nothing else, loopback addresses included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "runner/proxy/guard_proxy.h"
#include "testing/real_chromium.h"

namespace tav::runner {
namespace {

using namespace testing;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;

// The page asks for one allowed resource and for the same server under its address, plainly, as an
// image and over a WebSocket; the origin notes every request that reached it with its Host header.
constexpr std::string_view kPage = R"(<!doctype html><title>guard</title>
<script>
const port = location.port;
fetch(`http://127.0.0.1:${port}/by-ip`).catch(() => {});
new Image().src = `http://127.0.0.1:${port}/image-by-ip`;
try { new WebSocket(`ws://127.0.0.1:${port}/socket-by-ip`); } catch (e) {}
fetch(`http://localhost:${port}/allowed`).catch(() => {});
</script>)";

class Origin {
 public:
  Origin() : acceptor_(context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~Origin() {
    boost::system::error_code ignored;
    stopping_ = true;
    tcp::socket waker(context_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // One request per connection is enough for a page load.
  void serve() {
    while (!stopping_) {
      tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) return;
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, error);
      if (error) continue;
      {
        const std::lock_guard lock(mutex_);
        seen_.push_back(std::string(request.target()) + " host=" + std::string(request[http::field::host]));
      }
      http::response<http::string_body> response{http::status::ok, 11};
      response.set(http::field::content_type, "text/html");
      response.set(http::field::connection, "close");
      response.body() = request.target() == "/" ? std::string(kPage) : "ok";
      response.prepare_payload();
      http::write(socket, response, error);
    }
  }

  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(RealChromium, ATestContextReachesOnlyItsAllowedHostsThroughTheGuard) {
  Origin origin;
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  auto guard = bind_guard_proxy(runtime_.executor(),
                                {.allowed_hosts = std::make_shared<const AllowedHosts>(
                                     allowed_hosts(std::vector<std::string>{"localhost"}, std::nullopt)),
                                 .browser_pid = browser->child.pid()});
  ASSERT_TRUE(guard.has_value());

  const auto& connection = browser->connection;
  const auto context = command(connection, std::nullopt, "Target.createBrowserContext",
                               json::Value{{"disposeOnDetach", true},
                                           {"proxyServer", guard.value()->proxy_url()},
                                           {"proxyBypassList", "<-loopback>"}});
  ASSERT_TRUE(context.has_value()) << context.error().text();
  const auto context_id = context.value()["browserContextId"].get<std::string>();
  auto [sender, receiver] = make_event_channel();
  connection->route_context(context_id, sender);
  const auto target = command(connection, std::nullopt, "Target.createTarget",
                              json::Value{{"url", "about:blank"}, {"browserContextId", context_id}});
  ASSERT_TRUE(target.has_value());
  const auto target_id = target.value()["targetId"].get<std::string>();
  const auto attached = next_event(receiver, [&](const CdpEvent& event) {
    return event.method == "Target.attachedToTarget" && event.params["targetInfo"]["targetId"] == target_id;
  });
  ASSERT_TRUE(attached.has_value());
  const auto session = attached->params["sessionId"].get<std::string>();
  ASSERT_TRUE(command(connection, session, "Runtime.runIfWaitingForDebugger").has_value());
  const auto url = fmt::format("http://localhost:{}/", origin.port());
  ASSERT_TRUE(command(connection, session, "Page.navigate", json::Value{{"url", url}}).has_value());

  ASSERT_TRUE(eventually([&] {
    const auto blocked = guard.value()->blocked_hosts();
    const auto seen = origin.seen();
    return std::find(blocked.begin(), blocked.end(), "127.0.0.1") != blocked.end() &&
           std::any_of(seen.begin(), seen.end(),
                       [](const std::string& line) { return line.starts_with("/allowed"); });
  }));
  EXPECT_THAT(origin.seen(), Contains(fmt::format("/ host=localhost:{}", origin.port())));
  EXPECT_THAT(origin.seen(), Each(HasSubstr("host=localhost:")));
  EXPECT_THAT(guard.value()->blocked_hosts(), ::testing::ElementsAre("127.0.0.1"));

  guard.value().reset();
  run(close_browser(std::move(browser)));
}

}  // namespace
}  // namespace tav::runner
