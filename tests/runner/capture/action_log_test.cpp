/*
 * Exercises the log of page calls and the trace document made from it. A call goes in through
 * record_action, which returns a sequence number, and attach_frame uses that number to tie image
 * bytes to the call. Calls are bounded by count and by bytes, and frames by the byte budget given
 * to the constructor. The caller supplies the frame links when the document is written.
 */
#include "runner/capture/action_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/json_members.h"

namespace tav::runner::capture {
namespace {

using tav::testing::member_at;

ActionRecord call(std::string op, std::uint64_t step = 0) {
  ActionRecord record;
  record.op = std::move(op);
  record.step = step;
  record.line = 7;
  return record;
}

TEST(ActionLog, KeepsTheLatestCallsAndTheirFrames) {
  ActionLog log(1 << 20, api::SecretMask());
  const std::uint32_t first = log.record_action(call("click"));
  EXPECT_EQ(first, 1u);
  log.attach_frame(first, "jpeg-1");
  // With the first call this makes 2,001, so call 1 is pushed out and takes its frame and the
  // frame's bytes with it.
  for (int index = 0; index < 2000; ++index) (void)log.record_action(call("fill"));
  EXPECT_EQ(log.records().size(), 2000u);
  EXPECT_EQ(log.records().front().seq, 2u);
  EXPECT_EQ(log.dropped(), 1u);
  EXPECT_TRUE(log.frames().empty());
  EXPECT_EQ(log.frame_bytes(), 0u);
  // The first call is gone, so a frame for it has nothing to attach to.
  log.attach_frame(first, "late");
  EXPECT_TRUE(log.frames().empty());
}

TEST(ActionLog, EvictsOldCallsByBytesToo) {
  // The budget of 0 applies to frames; the calls have a byte bound of their own, which holds two
  // of these but not three.
  ActionLog log(0, api::SecretMask());
  ActionRecord big = call("fill");
  big.arg = json::Value(std::string(100'000, 'x'));
  for (int index = 0; index < 3; ++index) (void)log.record_action(big);
  EXPECT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records().front().seq, 2u);
  ActionRecord huge = call("fill");
  huge.arg = json::Value(std::string(300'000, 'x'));
  // A call too large by itself gets 0 in place of a sequence number and still empties the log: 1
  // evicted earlier, 2 now and the call itself make 4 dropped.
  EXPECT_EQ(log.record_action(huge), 0u);
  EXPECT_TRUE(log.records().empty());
  EXPECT_EQ(log.dropped(), 4u);
}

TEST(ActionLog, KeepsFramesWithinTheBudget) {
  ActionLog log(10, api::SecretMask());
  const std::uint32_t a = log.record_action(call("click", 0));
  const std::uint32_t b = log.record_action(call("click", 1));
  const std::uint32_t c = log.record_action(call("click", 2));
  log.attach_frame(a, "123456");
  log.attach_frame(b, "1234");
  ASSERT_EQ(log.frames().size(), 2u);
  // 6 + 4 bytes fill the budget of 10 exactly; 5 more would make 15, so the 6 go and 9 remain.
  log.attach_frame(c, "12345");  // the oldest frame goes
  ASSERT_EQ(log.frames().size(), 2u);
  EXPECT_EQ(log.frames().front().number, 2u);
  EXPECT_EQ(log.frames().front().step, 1u);
  EXPECT_EQ(log.frame_bytes(), 9u);
  log.trim_frames(5);
  ASSERT_EQ(log.frames().size(), 1u);
  EXPECT_EQ(log.frames().front().number, 3u);

  const std::uint32_t d = log.record_action(call("click", 3));
  log.attach_frame(d, std::string(11, 'x'));  // larger than the whole budget
  EXPECT_TRUE(log.frames().empty());

  // The map gives call 3 the link 5, and that is written although the log holds no frames by now.
  // Calls 1, 2 and 4 were offered frames but are not in the map, so they read "dropped".
  const json::Value trace = capture_actions_json(log, {{3, 5}});
  std::vector<std::string> links;
  for (const json::Value& entry : member_at(trace, "/entries"))
    links.push_back(json::write_compact(member_at(entry, "/frame")));
  EXPECT_EQ(links, (std::vector<std::string>{R"("dropped")", R"("dropped")", "5", R"("dropped")"}));
}

TEST(ActionLog, WritesTheTraceDocument) {
  ActionLog log(100, api::SecretMask());
  ActionRecord record = call("find", 2);
  record.selector = json::Value{{"css", "#a"}};
  record.offset_ms = 10;
  record.duration_ms = 3;
  record.found = false;
  record.fallback = SelectorFallback{json::Value{{"css", "#a"}}, json::Value{{"text", "A"}}, 1};
  (void)log.record_action(record);
  ActionRecord big = call("readText");
  big.result = json::Value(std::string(2000, 'r'));
  big.error = std::string(1500, 'e');
  big.outcome = api::RunOutcome::Error;
  (void)log.record_action(big);

  const json::Value trace = capture_actions_json(log, {});
  EXPECT_EQ(
      json::write_compact(member_at(trace, "/entries/0")),
      R"({"duration_ms":3,"fallback":{"index":1,"matched":{"text":"A"},"primary":{"css":"#a"}},"found":false,)"
      R"("line":7,"offset_ms":10,"op":"find","outcome":"passed","selector":{"css":"#a"},"seq":1,"step":2})");
  const json::Value& second = member_at(trace, "/entries/1");
  ASSERT_TRUE(member_at(second, "/result").is_string());
  // The result is clipped as JSON text: the opening quote and 1,020 letters are 1,021 bytes, and
  // the three-byte ellipsis makes 1,024.
  EXPECT_EQ(member_at(second, "/result").get<std::string>(), "\"" + std::string(1020, 'r') + "\u2026");
  EXPECT_EQ(member_at(second, "/error").get<std::string>().size(), 1024u);
  EXPECT_EQ(member_at(trace, "/dropped"), 0);
}

// A call whose line is unknown must not claim line 0 in trace.json.
TEST(ActionLog, ACallWithoutAKnownLineIsWrittenWithANullLine) {
  ActionLog log(1 << 20, api::SecretMask());
  ActionRecord unknown = call("click");
  unknown.line = std::nullopt;
  (void)log.record_action(unknown);
  const json::Value trace = capture_actions_json(log, {});
  ASSERT_TRUE(member_at(trace, "/entries/0").contains("line"));
  EXPECT_TRUE(member_at(trace, "/entries/0/line").is_null());
}

}  // namespace
}  // namespace tav::runner::capture
