// A real headless Chromium whose test context goes through the guard proxy: the page reaches its
// allowed host and nothing else, loopback addresses included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "runner/proxy/guard_proxy.h"
#include "testing/real_chromium.h"
#include "testing/test_server.h"

namespace tav::runner::proxy {
namespace {

using namespace testing;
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

// What reached the server: each request's target and Host header, "<target> host=<host>".
std::vector<std::string> seen(const TestServer& server) {
  std::vector<std::string> lines;
  for (const std::string& head : server.requests()) {
    // For "GET /by-ip HTTP/1.1" the first space is at 3, so the target starts at 4 and runs to the
    // space at 10: six characters, "/by-ip".
    const auto target_start = head.find(' ') + 1;
    const std::string target = head.substr(target_start, head.find(' ', target_start) - target_start);
    std::string host;
    std::istringstream fields(head);
    for (std::string field; std::getline(fields, field);) {
      // getline splits at the line feed only, so a CRLF line keeps its carriage return; left in,
      // it would end the host and break the exact match on "/ host=localhost:<port>".
      if (!field.empty() && field.back() == '\r') field.pop_back();
      // Only the first colon separates name from value, so "Host: localhost:5000" keeps its port.
      const auto colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string name = field.substr(0, colon);
      // Header names are case-insensitive. The unsigned char parameter matters: tolower is
      // undefined for negative values.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name == "host") host = field.substr(field.find_first_not_of(' ', colon + 1));
    }
    // A request without a Host header leaves the host empty here, and the test's check on each
    // line then rejects it.
    lines.push_back(target + " host=" + host);
  }
  return lines;
}

TEST_F(RealChromium, ATestContextReachesOnlyItsAllowedHostsThroughTheGuard) {
  TestServer origin{
      {{"/", {.body = std::string(kPage)}}, {"/allowed", {.content_type = "text/plain", .body = "ok"}}}};
  const std::string origin_port = origin.address().substr(origin.address().find(':') + 1);
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  // The browser is launched first because the guard is bound to its process id.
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
  auto [sender, receiver] = cdp::make_event_channel();
  // The route is in place before the target is created, so that the attach event has a receiver
  // when it comes.
  connection->route_context(context_id, sender);
  const auto target = command(connection, std::nullopt, "Target.createTarget",
                              json::Value{{"url", "about:blank"}, {"browserContextId", context_id}});
  ASSERT_TRUE(target.has_value());
  const auto target_id = target.value()["targetId"].get<std::string>();
  const auto attached = next_event(receiver, [&](const cdp::CdpEvent& event) {
    return event.method == "Target.attachedToTarget" && event.params["targetInfo"]["targetId"] == target_id;
  });
  ASSERT_TRUE(attached.has_value());
  const auto session = attached->params["sessionId"].get<std::string>();
  // A target that waits for a debugger runs nothing until released, so this comes before the
  // navigation.
  ASSERT_TRUE(command(connection, session, "Runtime.runIfWaitingForDebugger").has_value());
  const auto url = fmt::format("http://localhost:{}/", origin_port);
  ASSERT_TRUE(command(connection, session, "Page.navigate", json::Value{{"url", url}}).has_value());

  // The page's requests are asynchronous. Waiting for both the refusal and the allowed fetch keeps
  // the checks below from passing merely because nothing has been tried yet.
  ASSERT_TRUE(eventually([&] {
    const auto blocked = guard.value()->blocked_hosts();
    const auto reached = seen(origin);
    return std::find(blocked.begin(), blocked.end(), "127.0.0.1") != blocked.end() &&
           std::any_of(reached.begin(), reached.end(),
                       [](const std::string& line) { return line.starts_with("/allowed"); });
  }));
  EXPECT_THAT(seen(origin), Contains(fmt::format("/ host=localhost:{}", origin_port)));
  EXPECT_THAT(seen(origin), Each(HasSubstr("host=localhost:")));
  // Three attempts by address are expected to leave one entry, and a refusal of any other host
  // fails the match too.
  EXPECT_THAT(guard.value()->blocked_hosts(), ::testing::ElementsAre("127.0.0.1"));

  guard.value().reset();
  // `connection` refers into the browser object moved away here, so it must not be used after
  // this.
  run(browser::close_browser(std::move(browser)));
}

}  // namespace
}  // namespace tav::runner::proxy
