/*
 * Builds DevTools events from literal JSON, hands each to capture_page_event and checks the
 * network and console records left in a CaptureLog. The fixture owns the log and a manual clock.
 * Events act on the log one after another, so a request has to be opened by its first event before
 * a later response, finish or failure with the same requestId can change it. Some tests also call
 * the log directly, to mark downloads, record refused requests or tie sessions to pages. The last
 * three tests need no log: they check the helpers that produce levels, texts and sources.
 */
#include "runner/capture/page_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "runner/cdp/event_channel.h"

namespace tav::runner::capture {
namespace {

const time::Timestamp kEventsStart{std::chrono::seconds(1767323045)};
// Where a `ManualClock`'s monotonic reading starts.
const time::MonotonicInstant kEventsRunStart{};

// A literal that does not parse fails the test with its text, and the default value returned then
// lets the test run on instead of reading an empty result.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? value.value() : json::Value();
}

class PageEventsTest : public ::testing::Test {
 protected:
  // Without a session the event belongs to no known page, so a console record made from it names
  // none.
  void send(std::string method, std::string_view params, std::optional<std::string> session = std::nullopt) {
    capture_page_event(log_, cdp::CdpEvent{std::move(method), std::move(session), parsed(params)});
  }

  const NetworkRecord& network(std::size_t position) const { return log_.network().at(position); }

  // Has to stay declared before log_, whose initializer uses it: members are initialized in the
  // order of their declaration. No test here advances this clock, so the expected durations come
  // from the timestamps inside the events.
  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(kEventsStart);
  CaptureLog log_{kEventsRunStart, api::SecretMask(), clock_};
};

TEST_F(PageEventsTest, FollowsARedirectChainToItsLastHop) {
  send(
      "Network.requestWillBeSent",
      R"({"requestId":"A","timestamp":10.0,"type":"Document","request":{"url":"http://a/","method":"GET"}})");
  // The same requestId with a redirectResponse ends the first hop and opens a second record. The
  // first hop takes status 302 and lasts from 10.0 to 10.25 s, which is 250 ms.
  send(
      "Network.requestWillBeSent",
      R"({"requestId":"A","timestamp":10.25,"redirectResponse":{"status":302},"request":{"url":"http://b/"}})");
  send("Network.responseReceived", R"({"requestId":"A","response":{"status":200}})");
  // Ends the second hop alone: 10.5 less 10.25 s is 250 ms, and the fractional length 1234.9 is
  // cut to 1234. The first hop got no such event, so its byte count stays empty.
  send("Network.loadingFinished", R"({"requestId":"A","timestamp":10.5,"encodedDataLength":1234.9})");

  ASSERT_EQ(log_.network().size(), 2u);
  EXPECT_EQ(network(0).status, 302);
  EXPECT_EQ(network(0).duration_ms, 250u);
  EXPECT_EQ(network(0).encoded_bytes, std::nullopt);
  EXPECT_EQ(network(1).url, "http://b/");
  EXPECT_EQ(network(1).method, "GET");
  // The second hop's event has no type, and it does not inherit "Document" from the first hop.
  EXPECT_EQ(network(1).resource_type, "Other");
  EXPECT_EQ(network(1).status, 200);
  EXPECT_EQ(network(1).duration_ms, 250u);
  EXPECT_EQ(network(1).encoded_bytes, 1234u);
}

// Without a redirectResponse a repeated id is the same request, so no second record appears. The
// duration counts from the later start: 2.0015 less 2.0 s is 1.5 ms, recorded as 2. Counted from
// the first start it would be over 1000.
TEST_F(PageEventsTest, RepeatedRequestWithoutRedirectOnlyMovesItsStart) {
  send("Network.requestWillBeSent", R"({"requestId":"A","timestamp":1.0,"request":{"url":"http://a/"}})");
  send("Network.requestWillBeSent", R"({"requestId":"A","timestamp":2.0,"request":{"url":"http://a/"}})");
  send("Network.loadingFinished", R"({"requestId":"A","timestamp":2.0015})");
  ASSERT_EQ(log_.network().size(), 1u);
  EXPECT_EQ(network(0).duration_ms, 2u);
}

TEST_F(PageEventsTest, CompletesFailsAndBlocksRequests) {
  const std::string long_error(100, 'e');
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<std::string> failed;
    bool blocked;
    std::optional<std::uint64_t> duration_ms;
    // The cases below leave this out and so expect no status at all, which is what the
    // out-of-range, fractional and unknown-request cases are about.
    std::optional<std::uint16_t> status = std::nullopt;
  };
  const std::string start = R"({"requestId":"R","timestamp":5.0,"request":{"url":"http://a/"}})";
  // Each case continues the request opened at 5.0 s. A failure at 5.1 gives 100 ms. One at 6.0
  // gives 1000 ms even after a block, but adds no error text, because blocked and failed exclude
  // each other here. A finish at 4.0 would be negative and becomes 0. Status 70000 does not fit
  // the 16-bit field, and 200.0 is not written as an integer, so both are ignored. Error texts
  // keep their first 64 characters.
  const Case cases[] = {
      {"refused by the runner",
       {{"Network.loadingFailed",
         R"({"requestId":"R","timestamp":5.1,"errorText":"net::ERR_BLOCKED_BY_CLIENT","blockedReason":"inspector"})"}},
       std::nullopt,
       true,
       100},
      {"long failure cut",
       {{"Network.loadingFailed",
         R"({"requestId":"R","timestamp":5.0,"errorText":")" + long_error + R"("})"}},
       std::string(64, 'e'),
       false,
       0},
      {"failure after block keeps none",
       {{"Network.loadingFailed", R"({"requestId":"R","blockedReason":"inspector"})"},
        {"Network.loadingFailed", R"({"requestId":"R","timestamp":6.0,"errorText":"net::ERR_FAILED"})"}},
       std::nullopt,
       true,
       1000},
      {"earlier timestamp gives zero",
       {{"Network.loadingFinished", R"({"requestId":"R","timestamp":4.0})"}},
       std::nullopt,
       false,
       0},
      {"status out of range",
       {{"Network.responseReceived", R"({"requestId":"R","response":{"status":70000}})"}},
       std::nullopt,
       false,
       std::nullopt},
      {"fractional status ignored",
       {{"Network.responseReceived", R"({"requestId":"R","response":{"status":200.0}})"}},
       std::nullopt,
       false,
       std::nullopt},
      {"unknown request changes nothing",
       {{"Network.responseReceived", R"({"requestId":"S","response":{"status":200}})"}},
       std::nullopt,
       false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log for each case, since all of them use request id R and would otherwise meet the
    // record of the case before.
    log_ = CaptureLog{kEventsRunStart, api::SecretMask(), clock_};
    send("Network.requestWillBeSent", start);
    for (const auto& [method, params] : c.events) send(method, params);
    ASSERT_EQ(log_.network().size(), 1u);
    EXPECT_EQ(network(0).failed, c.failed);
    EXPECT_EQ(network(0).blocked, c.blocked);
    EXPECT_EQ(network(0).duration_ms, c.duration_ms);
    EXPECT_EQ(network(0).status, c.status);
  }
}

TEST_F(PageEventsTest, WebSocketFailsOnlyBeforeItsHandshakeAnswer) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> events;
    std::optional<std::string> failed;
    std::optional<std::uint64_t> duration_ms;
  };
  // Durations count from the handshake request at 3.0 s: closing at 3.5 gives 500 ms, and an
  // answer at 3.25 gives 250 ms. Once answered, the socket's record is complete, so closing at 9.0
  // changes neither its duration nor its failure.
  const Case cases[] = {
      {"closed before the answer",
       {{"Network.webSocketClosed", R"({"requestId":"W","timestamp":3.5})"}},
       "closed before the handshake",
       500},
      {"frame error before the answer",
       {{"Network.webSocketFrameError",
         R"({"requestId":"W","timestamp":3.0,"errorMessage":")" + std::string(70, 'm') + R"("})"}},
       std::string(64, 'm'),
       0},
      {"closed after the answer",
       {{"Network.webSocketHandshakeResponseReceived",
         R"({"requestId":"W","timestamp":3.25,"response":{"status":101}})"},
        {"Network.webSocketClosed", R"({"requestId":"W","timestamp":9.0})"}},
       std::nullopt,
       250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_ = CaptureLog{kEventsRunStart, api::SecretMask(), clock_};
    send("Network.webSocketCreated", R"({"requestId":"W","url":"ws://a/"})");
    send("Network.webSocketWillSendHandshakeRequest", R"({"requestId":"W","timestamp":3.0})");
    // A repeated handshake request must not move the start, unlike a repeated requestWillBeSent.
    // Counted from 7.0, the close at 3.5 would come out as 0 instead of 500 ms.
    send("Network.webSocketWillSendHandshakeRequest", R"({"requestId":"W","timestamp":7.0})");
    for (const auto& [method, params] : c.events) send(method, params);
    ASSERT_EQ(log_.network().size(), 1u);
    // The events name neither a method nor a type; both values are supplied for a WebSocket by the
    // capture code.
    EXPECT_EQ(network(0).method, "GET");
    EXPECT_EQ(network(0).resource_type, "WebSocket");
    EXPECT_EQ(network(0).failed, c.failed);
    EXPECT_EQ(network(0).duration_ms, c.duration_ms);
  }
}

TEST_F(PageEventsTest, NavigationThatBecomesADownloadIsNoFailure) {
  send("Network.requestWillBeSent",
       R"({"requestId":"D","timestamp":1.0,"type":"Document","request":{"url":"http://a/file.zip"}})");
  send("Network.responseReceived", R"({"requestId":"D","response":{"status":200}})");
  // The download is matched to its request by URL, so another file's URL leaves the record alone.
  log_.mark_download("http://a/other.zip");
  EXPECT_FALSE(network(0).download);
  log_.mark_download("http://a/file.zip");
  // The browser reports a navigation that turned into a download as aborted. As the record is
  // already marked, the error is not kept, but the event still sets the duration: 1.5 less 1.0 s
  // is 500 ms.
  send("Network.loadingFailed", R"({"requestId":"D","timestamp":1.5,"errorText":"net::ERR_ABORTED"})");
  EXPECT_TRUE(network(0).download);
  EXPECT_EQ(network(0).failed, std::nullopt);
  EXPECT_EQ(network(0).duration_ms, 500u);
  EXPECT_THAT(json::write_compact(json::to_value(network(0))), ::testing::HasSubstr(R"("download":true)"));
}

TEST_F(PageEventsTest, RefusedRequestsAreBlocked) {
  log_.set_session_page("S2", 2);
  send("Network.requestWillBeSent", R"({"requestId":"K","request":{"url":"http://evil/"}})", "S2");
  // K already has a record from its own event, so that record is marked blocked and no second one
  // is added.
  log_.record_blocked_request(std::string("S2"), "K", "http://evil/", "GET", "Script");
  // N was refused before any event named it, so the call creates the record itself and takes page
  // 2 from session S2.
  log_.record_blocked_request(std::string("S2"), "N", "http://other/", "POST", "XHR");
  // The failure that follows a refusal finds the record by its id. It must not add an error text
  // to a request already counted as blocked.
  send("Network.loadingFailed", R"({"requestId":"N","errorText":"net::ERR_FAILED"})", "S2");
  ASSERT_EQ(log_.network().size(), 2u);
  EXPECT_TRUE(network(0).blocked);
  EXPECT_TRUE(network(1).blocked);
  EXPECT_EQ(network(1).url, "http://other/");
  EXPECT_EQ(network(1).page, 2u);
  EXPECT_EQ(network(1).failed, std::nullopt);
}

TEST_F(PageEventsTest, DroppedRequestForgetsItsIdSoEarlierHopsStayAsTheyWere) {
  // Computes what one record takes from the log's byte budget: its JSON size plus the fixed
  // headroom. It has to agree with the log's own accounting, or the fillers below would not leave
  // the intended gap.
  const auto charge = [](std::size_t url_length) {
    return record_json_size(NetworkRecord{
               .method = "GET", .url = std::string(url_length, 'u'), .resource_type = "Other"}) +
           kNetworkRecordHeadroom;
  };
  const std::string first_hop = "http://a/";
  // Fillers that leave room for the first hop of A but not for its second, longer hop.
  std::size_t filler = 1000;
  while (kMaxLogBytes % charge(filler) < charge(first_hop.size())) ++filler;
  // The space left after this many fillers is the remainder of the division. The loop above made
  // it at least the charge of the first hop, and a remainder is smaller than the divisor, so
  // another record of a filler's size cannot fit.
  const std::size_t fillers = kMaxLogBytes / charge(filler);
  for (std::size_t index = 0; index < fillers; ++index) {
    // Each filler needs its own id; a repeated one would only move the start of an existing record
    // and use no space.
    send("Network.requestWillBeSent", R"({"requestId":"F)" + std::to_string(index) +
                                          R"(","request":{"url":")" + std::string(filler, 'u') + R"("}})");
  }
  send("Network.requestWillBeSent",
       R"({"requestId":"A","timestamp":1.0,"request":{"url":")" + first_hop + R"("}})");
  // Still ends the first hop with status 301, although the record for the second hop is too large
  // and is dropped.
  send("Network.requestWillBeSent", R"({"requestId":"A","timestamp":2.0,"redirectResponse":{"status":301},)"
                                    R"("request":{"url":"http://b/)" +
                                        std::string(filler, 'b') + R"("}})");
  // Belongs to the dropped hop. If id A still led to the first hop, this would overwrite its 301
  // with 200.
  send("Network.responseReceived", R"({"requestId":"A","response":{"status":200}})");
  EXPECT_EQ(log_.network().size(), fillers + 1);
  EXPECT_EQ(log_.network_dropped(), 1u);
  EXPECT_EQ(log_.network().back().url, first_hop);
  EXPECT_EQ(log_.network().back().status, 301);
}

TEST_F(PageEventsTest, ConsoleEventsBecomeConsoleRecords) {
  log_.set_session_page("S3", 3);
  // The first page's records name no page, even when its session is entered.
  log_.set_session_page("S0", 0);
  send(
      "Runtime.consoleAPICalled",
      R"({"type":"warn","args":[{"type":"string","value":"a"},{"type":"number","value":1,"description":"1"},)"
      R"({"type":"object","className":"Object","description":"Object","preview":{"type":"object",)"
      R"("description":"Object","overflow":false,"properties":[{"name":"x","type":"number","value":"2"}]}}],)"
      R"("stackTrace":{"callFrames":[{"url":"http://a/app.js","lineNumber":0}]}})",
      "S3");
  // No arguments give an empty text, and a call frame with an empty URL gives no source even
  // though it has a line number.
  send("Runtime.consoleAPICalled",
       R"({"type":"table","stackTrace":{"callFrames":[{"url":"","lineNumber":4}]}})", "S0");
  // An entry without a level is recorded as Info, and an unregistered session gives no page.
  send("Log.entryAdded", R"({"entry":{"text":"from log","url":"http://a/"}})", "unknown");
  // A line number that is not a number counts as absent, so the source is the bare URL. With
  // neither a description nor a text, the record says "exception".
  send("Runtime.exceptionThrown", R"({"exceptionDetails":{"lineNumber":"x","url":"http://a/b.js"}})");
  send(
      "Runtime.exceptionThrown",
      R"({"exceptionDetails":{"text":"Uncaught","exception":{"description":"Error: boom"},"url":"http://a/b.js","lineNumber":9}})");
  // An event of no interest to the log adds nothing, which the count of five below confirms.
  send("Page.loadEventFired", R"({"timestamp":1})");

  // Stops the test when records are lacking, since the indexing below is not checked.
  ASSERT_EQ(log_.console().size(), 5u);
  const auto& records = log_.console();
  EXPECT_EQ(records[0], (ConsoleRecord{0, 0, ConsoleLevel::Warning, "a 1 {x: 2}", "http://a/app.js:1", 3}));
  EXPECT_EQ(records[1], (ConsoleRecord{0, 0, ConsoleLevel::Log, "", std::nullopt, std::nullopt}));
  EXPECT_EQ(records[2], (ConsoleRecord{0, 0, ConsoleLevel::Info, "from log", "http://a/", std::nullopt}));
  EXPECT_EQ(records[3],
            (ConsoleRecord{0, 0, ConsoleLevel::Error, "exception", "http://a/b.js", std::nullopt}));
  EXPECT_EQ(records[4],
            (ConsoleRecord{0, 0, ConsoleLevel::Error, "Error: boom", "http://a/b.js:10", std::nullopt}));
}

TEST(ConsoleLevel, MapsDevToolsNamesExactly) {
  // Matching is case-sensitive, and a name outside the known ones, such as "Warn" or the empty
  // string, falls back to Log.
  const std::pair<std::string_view, ConsoleLevel> cases[] = {
      {"warn", ConsoleLevel::Warning}, {"warning", ConsoleLevel::Warning},
      {"info", ConsoleLevel::Info},    {"error", ConsoleLevel::Error},
      {"assert", ConsoleLevel::Error}, {"debug", ConsoleLevel::Debug},
      {"trace", ConsoleLevel::Debug},  {"verbose", ConsoleLevel::Debug},
      {"table", ConsoleLevel::Log},    {"Warn", ConsoleLevel::Log},
      {"", ConsoleLevel::Log},
  };
  for (const auto& [name, level] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(console_level(name), level);
  }
}

TEST(ConsoleArgText, TakesTheFirstRuleThatApplies) {
  // The order of the rules shows where several could apply: a node prints its description although
  // it has a preview, while a subtype that is not a string is ignored and the preview is used.
  // Inside a preview, strings are quoted and escaped, nested objects shrink to an ellipsis in
  // braces, and overflow adds a final ellipsis. Plain "Object" and "Array(3)" are left out as
  // prefixes, but "Map(2)" and "Foo" are kept. An empty map entry still takes its place, hence the
  // trailing ", ".
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"string","value":"plain"})", "plain"},
      {R"({"type":"number","value":4.5,"description":"4.5"})", "4.5"},
      {R"({"type":"object","value":{"b":[1,true]}})", R"({"b":[1,true]})"},
      {R"({"type":"number","unserializableValue":"NaN","description":"NaN"})", "NaN"},
      {R"({"type":"object","subtype":"null","value":null})", "null"},
      {R"({"type":"undefined"})", "undefined"},
      {R"({})", "undefined"},
      {R"({"type":"object","subtype":"node","description":"div#main","preview":{"type":"object"}})",
       "div#main"},
      {R"({"type":"object","subtype":7,"description":"d","preview":{"type":"object","properties":[]}})",
       "{}"},
      {R"j({"type":"object","subtype":"array","description":"Array(3)","preview":{"type":"object","subtype":"array",)j"
       R"j("description":"Array(3)","properties":[{"name":"0","type":"number","value":"1"},{"name":"1","type":"number",)j"
       R"("value":"2"},{"name":"2","type":"number","value":"3"}]}})",
       "[1, 2, 3]"},
      // An empty name counts as an index: no ": " before the value.
      {R"j({"type":"object","subtype":"array","description":"Array(1)","preview":{"type":"object","subtype":"array",)j"
       R"j("description":"Array(1)","properties":[{"name":"","type":"number","value":"9"}]}})j",
       "[9]"},
      {R"({"type":"object","description":"Object","preview":{"type":"object","overflow":true,)"
       R"("properties":[{"name":"s","type":"string","value":"q\"r"},{"name":"f","type":"function","value":""},)"
       R"({"name":"o","type":"object","value":"Object"},{"name":"n","type":"object","subtype":"null","value":"null"},)"
       R"j({"name":"a","type":"object","subtype":"array","value":"Array(2)"},{"name":"e","type":"object","subtype":"array"}]}})j",
       "{s: \"q\\\"r\", f: \u0192, o: {\u2026}, n: null, a: Array(2), e: [\u2026], \u2026}"},
      {R"j({"type":"object","subtype":"map","preview":{"type":"object","subtype":"map","description":"Map(2)",)j"
       R"("entries":[{"key":{"type":"string","description":"k"},"value":{"type":"number","description":"1"}},)"
       R"({"value":{"type":"object","description":"Foo","properties":[]}},{}]}})",
       "Map(2) {\"k\" => 1, Foo {}, }"},
  };
  for (const auto& [object, text] : cases) {
    SCOPED_TRACE(object);
    EXPECT_EQ(console_arg_text(parsed(object)).text, text);
  }
}

TEST(ConsoleSource, CountsLinesFromOne) {
  EXPECT_EQ(console_source("http://a/x.js", 0), "http://a/x.js:1");
  EXPECT_EQ(console_source("http://a/x.js", std::nullopt), "http://a/x.js");
  EXPECT_EQ(console_source("", 3), std::nullopt);
  EXPECT_EQ(console_source(std::nullopt, 3), std::nullopt);
}

}  // namespace
}  // namespace tav::runner::capture
