// The page cookies of an HTTP request step, as the real browser answers for a URL.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runner/http/page_cookies.h"
#include "testing/real_chromium.h"

namespace tav::runner::browser {
namespace {

using namespace testing;
namespace http = boost::beast::http;

// Places three cookies in the browser and checks that a request gets the one matching its URL,
// added to the cookie it already carries.
TEST_F(RealChromium, SendsThePageCookiesThatApplyToTheHopsUrl) {
  auto browser = launch();
  ASSERT_NE(browser, nullptr);
  const auto session = open_page(*browser);
  ASSERT_TRUE(session.has_value());
  const auto set = command(browser->connection, *session, "Network.setCookies",
                           json::parse(R"({"cookies":[
                               {"name":"a","value":"1","url":"http://127.0.0.1:8123/","path":"/"},
                               {"name":"b","value":"2","url":"http://127.0.0.1:8123/","path":"/other"},
                               {"name":"c","value":"3","url":"http://localhost:8123/"}]})")
                               .value());
  ASSERT_TRUE(set.has_value()) << set.error().text();

  const page::Page page{*session, target_id_, browser->connection,
                        page::new_page_state(0, std::nullopt, nullptr)};
  http::fields headers;
  // The step's own cookie is there first, and must stay in front of what the page adds.
  headers.insert(http::field::cookie, "own=0");
  const auto url = url::parse("http://127.0.0.1:8123/path?q").value();
  const auto added = run(async::with_timeout(runner::http::add_page_cookies(page, url, headers), kBound));
  ASSERT_TRUE(added.has_value());
  EXPECT_TRUE(added.value().has_value());
  // The page's cookie is joined to the existing value with a semicolon. A second Cookie field
  // would make the count below 2.
  EXPECT_EQ(headers[http::field::cookie], "own=0; a=1");
  EXPECT_EQ(headers.count(http::field::cookie), 1u);

  run(close_browser(std::move(browser)));
}

}  // namespace
}  // namespace tav::runner::browser
