/*
 * Checks how lines from the worker are read: status lines into a desktop state, two flags and a
 * hook, answer lines against a bound on their values, and either kind of text as it is logged. The
 * status cases go through `after`, which builds new targets, feeds the lines in order and returns
 * a plain copy of what they hold, so no case sees another's state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "desktop/client/internal/worker_core.h"

namespace tav::desktop::client::internal {
namespace {

// What the targets held after the last line. A flag that was not given reads as false, just like
// one that was never set.
struct Recorded {
  std::optional<protocol::Usable> state;
  bool stop_sharing = false;
  bool detach = false;
  int hook_calls = 0;
};

// Feeds `lines` to a status-line reader's handling with every target given (or only some).
Recorded after(std::initializer_list<std::string_view> lines, bool with_stop_sharing = true,
               bool with_detach = true) {
  // The hook holds its own share of the counter, so the count can still be read here after the
  // lines are handled.
  auto calls = std::make_shared<int>(0);
  StatusTargets targets{
      with_stop_sharing ? std::make_shared<std::atomic<bool>>(false) : nullptr,
      with_detach ? std::make_shared<std::atomic<bool>>(false) : nullptr,
      [calls] { ++*calls; },
      std::make_shared<StateCell>(),
  };
  for (const std::string_view line : lines) handle_status_line(line, targets);
  // The null test comes first because a case may leave either flag out.
  return {targets.state->value.load(), targets.stop_sharing && targets.stop_sharing->load(),
          targets.detach && targets.detach->load(), *calls};
}

TEST(StatusLines, ADesktopStateLineNamesTheStateExactly) {
  struct Case {
    std::string_view line;
    std::optional<protocol::Usable> state;
  };
  // The whole line must match: another case, a space before or after, or a missing name gives no
  // state at all.
  const Case cases[] = {
      {"tavolin-agent: desktop secure-desktop", protocol::Usable::SecureDesktop},
      {"tavolin-agent: desktop locked", protocol::Usable::Locked},
      {"tavolin-agent: desktop Locked", std::nullopt},
      {"tavolin-agent: desktop locked ", std::nullopt},
      {"tavolin-agent: desktop ", std::nullopt},
      {"tavolin-agent: desktop", std::nullopt},
      {" tavolin-agent: desktop active", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(after({c.line}).state, c.state);
  }
}

// An unknown name or an unrelated line leaves the earlier state in place and does not clear it.
TEST(StatusLines, TheLatestKnownStateStays) {
  EXPECT_EQ(after({"tavolin-agent: desktop locked", "tavolin-agent: desktop unknown", "other text"}).state,
            protocol::Usable::Locked);
}

TEST(StatusLines, StopSharingAndDetachSetTheirFlagsAndEachDetachCallsTheHook) {
  const Recorded recorded =
      after({"tavolin-agent: stop sharing this desktop", "tavolin-agent: detach safely to console",
             "tavolin-agent: detach safely to console"});
  EXPECT_TRUE(recorded.stop_sharing);
  EXPECT_TRUE(recorded.detach);
  EXPECT_EQ(recorded.hook_calls, 2);
  // One trailing space is enough to make it a different line.
  EXPECT_FALSE(after({"tavolin-agent: stop sharing this desktop "}).stop_sharing);
}

// The hook does not depend on the detach flag: with that flag absent it is still called once.
TEST(StatusLines, AnAbsentTargetSkipsOnlyItsOwnEffect) {
  const Recorded recorded =
      after({"tavolin-agent: stop sharing this desktop", "tavolin-agent: detach safely to console"},
            /*with_stop_sharing=*/false, /*with_detach=*/false);
  EXPECT_FALSE(recorded.stop_sharing);
  EXPECT_FALSE(recorded.detach);
  EXPECT_EQ(recorded.hook_calls, 1);
}

// Before, an answer line was parsed whatever it held: a 60 MiB array of small values cost 1.3 GB.
TEST(AnswerLines, AreRefusedBeforeParsingWhenTheyHoldTooManyValues) {
  std::string many = "{\"id\":1,\"ok\":[";
  // The loop writes `kMaxAnswerValues` zeros and the next line adds one more, so the array alone
  // is past the bound.
  for (std::size_t idx = 0; idx < kMaxAnswerValues; ++idx) many += "0,";
  many += "0]}";
  const auto refused = read_answer_line(many);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().text(), ::testing::HasSubstr("JSON values, the limit of one answer"));

  // Commas, colons and brackets inside strings are text, not values; keys count as values.
  const std::string text = "{\"id\":2,\"ok\":\"" + std::string(3 * kMaxAnswerValues, ',') + "\\\",[\"}";
  // Two keys and their two values make 4. The escaped quote does not end the string, so the comma
  // and bracket after it are text as well.
  EXPECT_EQ(protocol::line_value_count_at_least(text, kMaxAnswerValues), 4u);
  const auto read = read_answer_line(text);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(read.value().id, 2u);
}

TEST(WorkerText, IsLoggedQuotedAndCut) {
  EXPECT_EQ(logged_worker_text("two\nlines \x1b[1m"), "\"two\\nlines \\u{1b}[1m\"");
  // One byte over the limit is enough to be cut, and the note gives the full length, 4096 + 1 =
  // 4097.
  const std::string cut = logged_worker_text(std::string(kMaxLoggedWorkerText + 1, 'x'));
  EXPECT_EQ(cut, "\"" + std::string(kMaxLoggedWorkerText, 'x') + "\" … (cut, 4097 bytes in all)");
  // A lone 0xE9 byte is not valid UTF-8, so it becomes the replacement character and the rest of
  // the line is kept.
  EXPECT_EQ(status_line_text("caf\xe9"), "caf\uFFFD");
}

}  // namespace
}  // namespace tav::desktop::client::internal
