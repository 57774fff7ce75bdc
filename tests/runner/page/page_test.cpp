// Page commands and the page cookies of HTTP request steps, against a fake browser on the
// connection's pipes.
#include "runner/page/page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/cdp/fake_peer.h"
#include "runner/http/page_cookies.h"
#include "runner/page/page_commands.h"

namespace tav::runner::page {
namespace {

using testing::FakePeer;
namespace http = boost::beast::http;

// Each test starts a page coroutine with peer_.start, plays the browser's side itself with
// answer_next, and then collects the outcome with FakePeer::finish. A started call that expects an
// answer must get one before finish.
class PageTest : public ::testing::Test {
 protected:
  // Reads the next command, checks that it went to the page's session, and answers it with
  // `answer_members` (the text after the id, e.g. `"result":{}`).
  json::Value answer_next(std::string_view answer_members) {
    // The answer repeats the command's id, because the protocol pairs answers with calls by that
    // number. A wrong session is only a failed EXPECT, so the answer still goes out and the call
    // under test can end.
    json::Value command = peer_.next_command();
    EXPECT_EQ(command.value("sessionId", ""), "S1");
    peer_.send(R"({"id":)" + std::to_string(command.value("id", 0)) + "," + std::string(answer_members) +
               "}");
    return command;
  }

  // Must stay above page_, whose initializer takes the connection from this peer.
  FakePeer peer_;
  Page page_{"S1", "T1", peer_.connection(), new_page_state(0, std::nullopt, nullptr)};
};

// The answer has two nested "result" members: the outer one is the protocol's envelope, the inner
// one belongs to Runtime.evaluate. Only the envelope is taken off, so the caller still has to look
// inside "result" for the value 1.
TEST_F(PageTest, ACallGivesTheAnswersResultUnchanged) {
  auto running = peer_.start(page_call(page_, "Runtime.evaluate", json::Value{{"expression", "1"}}));
  const json::Value command = answer_next(R"("result":{"result":{"type":"number","value":1}})");
  EXPECT_EQ(command.value("method", ""), "Runtime.evaluate");
  EXPECT_EQ(command.at("params"), (json::Value{{"expression", "1"}}));
  const auto outcome = FakePeer::finish(running);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(json::write_compact(outcome.value()), R"({"result":{"type":"number","value":1}})");
}

// A refusal by the browser names the method in its text, while a lost connection has no method to
// name. Both carry the "browser: " prefix.
TEST_F(PageTest, AFailedCallIsABrowserError) {
  auto refused = peer_.start(page_call(page_, "Page.navigate", json::Value::object()));
  answer_next(R"("error":{"code":-32000,"message":"No target with given id found"})");
  EXPECT_EQ(FakePeer::finish(refused).error(),
            api::StepError::error("browser: Page.navigate: No target with given id found"));

  // The output is closed before the call starts, so no answer_next is needed here: the call ends
  // through the connection's own failure.
  peer_.close_output();
  auto closed = peer_.start(page_call(page_, "Page.navigate", json::Value::object()));
  EXPECT_EQ(FakePeer::finish(closed).error(), api::StepError::error("browser: browser connection closed"));
}

// A page function on an element whose document went away is the error "browser: the frame went
// away" for every caller, marked so that a wait finds the element again on the document that is
// there now (a navigation that the browser committed after the one the run had waited for).
// Any other failure stays the browser's error.
TEST_F(PageTest, APageFunctionOnAnElementWhoseDocumentWentAwayIsTheFrameGoneError) {
  const ElementHandle element{.object_id = "o1", .session_id = "S1", .frame_id = "T1"};
  struct Case {
    const char* browser_text;
    api::StepError error;
  };
  // The first three texts are different ways for the browser to say that the document is gone, and
  // all become the same error. "Internal error" is the counterexample: it keeps the method and the
  // browser's text.
  const Case cases[] = {
      {"Cannot find context with specified id", api::StepError::element_gone()},
      {"Execution context was destroyed.", api::StepError::element_gone()},
      {"Could not find object with given id", api::StepError::element_gone()},
      {"Internal error", api::StepError::error("browser: Runtime.callFunctionOn: Internal error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.browser_text);
    auto called = peer_.start(element_call(page_, element, "function() { return this.textContent; }"));
    const json::Value command =
        answer_next(R"("error":{"code":-32000,"message":")" + std::string(c.browser_text) + R"("})");
    EXPECT_EQ(command.value("method", ""), "Runtime.callFunctionOn");
    const api::StepError error = FakePeer::finish(called).error();
    EXPECT_EQ(error, c.error);
    // Being retryable does not change the kind: an element that went away is still an Error.
    EXPECT_EQ(error.kind(), api::StepError::Kind::Error);
  }
  // The last two lines show that the retry mark is not derived from the text: the same message
  // built with error() does not have it.
  EXPECT_EQ(api::StepError::element_gone().message(), "browser: the frame went away");
  EXPECT_TRUE(api::StepError::element_gone().retryable());
  EXPECT_FALSE(api::StepError::error("browser: the frame went away").retryable());
}

// Collects every Cookie field in stored order, since http::fields can hold several of one name.
// Reading headers["Cookie"] would show just the first and hide a leftover second header.
std::vector<std::string> cookie_values(const http::fields& headers) {
  std::vector<std::string> values;
  for (auto [at, end] = headers.equal_range(http::field::cookie); at != end; ++at) {
    values.emplace_back(at->value());
  }
  return values;
}

TEST_F(PageTest, PageCookiesJoinTheHopsOwnCookieHeader) {
  struct Case {
    std::string_view name;
    std::vector<std::string> own;
    std::string_view cookies;
    std::vector<std::string> sent;
  };
  // In the second case the hop has the fields "x=9" and "y=8" and the page has a=1: the page's
  // pair is appended to the first value and "y=8" is gone, which leaves the single header "x=9;
  // a=1". An empty cookie value is still sent, as "b=".
  const Case cases[] = {
      {"pairs alone", {}, R"([{"name":"a","value":"1"},{"name":"b","value":""}])", {"a=1; b="}},
      {"after the own cookie, one header", {"x=9", "y=8"}, R"([{"name":"a","value":"1"}])", {"x=9; a=1"}},
      {"no cookies keep the own header", {"x=9"}, "[]", {"x=9"}},
      {"a control character keeps the own header", {"x=9"}, R"([{"name":"a","value":"\u0002"}])", {"x=9"}},
  };
  const auto url = url::parse("http://127.0.0.1:8080/a?b").value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::fields headers;
    // An unrelated header, checked at the end of each case to show that only Cookie is rewritten.
    headers.insert("Accept", "text/plain");
    // insert adds a field where set would replace it, so the second case really starts with two
    // Cookie headers.
    for (const auto& own : c.own) headers.insert(http::field::cookie, own);
    auto running = peer_.start(runner::http::add_page_cookies(page_, url, headers));
    const json::Value command = answer_next(R"("result":{"cookies":)" + std::string(c.cookies) + "}");
    EXPECT_EQ(command.value("method", ""), "Network.getCookies");
    // The query is asked for the full URL of the hop, with port, path and query string.
    EXPECT_EQ(json::write_compact(command.at("params")), R"({"urls":["http://127.0.0.1:8080/a?b"]})");
    EXPECT_TRUE(FakePeer::finish(running).has_value());
    EXPECT_EQ(cookie_values(headers), c.sent);
    EXPECT_EQ(headers["Accept"], "text/plain");
  }
}

// The headers may change only after a successful answer: here the error is returned and the hop's
// own cookie stays as it was.
TEST_F(PageTest, AFailedCookieQueryLeavesTheHeadersAndFails) {
  http::fields headers;
  headers.insert(http::field::cookie, "x=9");
  auto running =
      peer_.start(runner::http::add_page_cookies(page_, url::parse("https://a.example/").value(), headers));
  answer_next(R"("error":{"message":"Session closed"})");
  EXPECT_EQ(FakePeer::finish(running).error(),
            api::StepError::error("browser: Network.getCookies: Session closed"));
  EXPECT_EQ(cookie_values(headers), std::vector<std::string>{"x=9"});
}

}  // namespace
}  // namespace tav::runner::page
