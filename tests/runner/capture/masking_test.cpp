// Every record a run writes as evidence, filled with the run's secret in every kind of place:
// plain texts, texts whose clip would cut through the secret, failure texts cut to 64 characters,
// member names and strings of JSON values, and previews of console arguments. None of it may
// reach a written document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "runner/capture/action_log.h"
#include "runner/capture/capture_log.h"
#include "runner/capture/page_events.h"
#include "runner/cdp/event_channel.h"

namespace tav::runner::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kSecret = "S3CR3T-V4LU3";
// The head of the secret: what a clip through it would leave.
constexpr std::string_view kSecretHead = "S3CR3T";
const time::Timestamp kMaskingStart{std::chrono::seconds(1767323045)};
// Where a `ManualClock`'s monotonic reading starts.
const time::MonotonicInstant kMaskingRunStart{};

api::SecretMask run_secrets() {
  return api::SecretMask(std::map<std::string, std::string>{{"api", std::string(kSecret)}});
}

// Filler, the secret, more filler: a cut at byte (or character) `cut` would keep the secret's head.
std::string straddling(std::size_t cut) {
  return std::string(cut - kSecretHead.size(), 'a') + std::string(kSecret) + std::string(50, 'z');
}

json::Value parsed_json(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.has_value() ? value.value() : json::Value();
}

void fill_capture(CaptureLog& log) {
  const std::string secret(kSecret);
  log.set_session_page("S", 1);
  log.add_console_record(1, ConsoleLevel::Log, "token " + secret, secret);
  log.add_console_record(std::nullopt, ConsoleLevel::Log, straddling(1021),
                         "http://a/?k=" + straddling(1021));
  log.add_network_record(straddling(1021), secret, secret, 1.0, std::nullopt);
  log.record_request_step(RequestStep{
      .method = "POST", .url = "https://api/?key=" + secret, .failure = straddling(1021), .blocked = false});
  log.record_blocked_request(std::string("S"), "B", "http://x/" + secret, "GET", "Script");
  log.mark_download(straddling(1021));

  const auto send = [&](std::string method, const std::string& params) {
    capture_page_event(log, cdp::CdpEvent{std::move(method), std::string("S"), parsed_json(params)});
  };
  send("Runtime.consoleAPICalled", R"({"type":"log","args":[{"type":"string","value":")" + secret +
                                       R"("},{"type":"object","preview":)"
                                       R"({"type":"object","properties":[{"name":")" +
                                       secret + R"(","type":"string","value":")" + secret +
                                       R"("}]}},{"type":"object","value":{")" + secret +
                                       R"(":1}}],"stackTrace":{"callFrames":[{"url":")" + straddling(1021) +
                                       R"(","lineNumber":1}]}})");
  send("Runtime.exceptionThrown", R"({"exceptionDetails":{"text":")" + straddling(1021) + R"("}})");
  send("Log.entryAdded",
       R"({"entry":{"level":"error","text":")" + secret + R"(","url":")" + secret + R"("}})");
  send("Network.requestWillBeSent", R"({"requestId":"R","timestamp":1,"type":")" + secret +
                                        R"(","request":{"url":")" + straddling(1021) + R"(","method":")" +
                                        secret + R"("}})");
  send("Network.loadingFailed", R"({"requestId":"R","timestamp":2,"errorText":")" + straddling(64) + R"("})");
  send("Network.webSocketCreated", R"({"requestId":"W","url":"wss://x/)" + secret + R"("})");
  send("Network.webSocketFrameError", R"({"requestId":"W","errorMessage":")" + straddling(64) + R"("})");
}

void fill_actions(ActionLog& log) {
  const std::string secret(kSecret);
  ActionRecord record;
  record.op = "fill";
  record.selector = parsed_json(R"({"css":"input[value=')" + secret + R"(']"})");
  record.arg =
      parsed_json(R"({")" + secret + R"(":{"nested":[")" + secret + R"("]},"text":")" + secret + R"("})");
  record.error = straddling(1021);
  record.in_frame = secret;
  record.outcome = api::RunOutcome::Failed;
  // Over 1024 bytes of compact text, with the secret where the clip of that text would cut it.
  record.result = parsed_json(R"({"v":")" + straddling(1021 - 6) + R"("})");
  record.fallback = SelectorFallback{parsed_json(R"({")" + secret + R"(":"x"})"),
                                     parsed_json(R"({"text":")" + secret + R"("})"), 1};
  const std::uint32_t seq = log.record_action(record);
  log.attach_frame(seq, "jpeg");
  ActionRecord big_selector;
  big_selector.op = secret;
  big_selector.selector = parsed_json(R"({"text":")" + straddling(1021 - 9) + R"("})");
  (void)log.record_action(big_selector);
}

TEST(Masking, NoSecretReachesAnyDocument) {
  auto clock = std::make_shared<time::ManualClock>(kMaskingStart);
  CaptureLog capture(kMaskingRunStart, run_secrets(), clock);
  fill_capture(capture);
  ActionLog actions(1 << 20, run_secrets());
  fill_actions(actions);
  ASSERT_EQ(actions.records().size(), 2u);

  const std::vector<api::Step> steps = {api::Step{.name = "s"}};
  const json::Value documents[] = {
      capture_console_json(capture, steps),
      capture_network_json(capture, steps),
      capture_actions_json(actions, {{1, 0}}),
  };
  for (const json::Value& document : documents) {
    for (const std::string& text : {json::write_compact(document), json::write_pretty(document)}) {
      SCOPED_TRACE(text.substr(0, 200));
      EXPECT_THAT(text, Not(HasSubstr(kSecretHead)));
      EXPECT_THAT(text, HasSubstr("<secret:api>"));
    }
  }
  // Every record was kept: nothing was hidden by dropping it.
  EXPECT_EQ(capture.console().size(), 5u);
  EXPECT_EQ(capture.network().size(), 5u);
  EXPECT_EQ(capture.console_dropped() + capture.network_dropped() + actions.dropped(), 0u);
}

TEST(Masking, KeysThatMaskAlikeKeepOneMember) {
  ActionLog actions(0, run_secrets());
  ActionRecord record;
  record.arg = parsed_json(R"({"<secret:api>":1,")" + std::string(kSecret) + R"(":2})");
  (void)actions.record_action(record);
  EXPECT_EQ(json::write_compact(*actions.records().at(0).arg), R"({"<secret:api>":2})");
}

// A secret whose value is part of its own placeholder ("<secret:pw>" holds "secret") must be
// masked once, also in a value so large that it is kept as its clipped text.
TEST(Masking, MasksALargeValueOnce) {
  ActionLog actions(0, api::SecretMask(std::map<std::string, std::string>{{"pw", "secret"}}));
  ActionRecord record;
  record.selector = json::Value{{"css", "secret" + std::string(1100, 'z')}};
  (void)actions.record_action(record);
  const json::Value& selector = *actions.records().at(0).selector;
  ASSERT_TRUE(selector.is_string());
  EXPECT_THAT(selector.get<std::string>(), ::testing::StartsWith(R"({"css":"<secret:pw>zzz)"));
}

}  // namespace
}  // namespace tav::runner::capture
