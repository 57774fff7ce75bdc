// The live feed against a sink that plays the live view: what each post carries, the pace of the
// cycles and the back-off after failed posts.
#include "runner/live/live_feed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <thread>

#include "base/async/runtime.h"
#include "runner/surface_ops/fake_surface.h"
#include "testing/eventually.h"

namespace tav::runner::live {
namespace {

using namespace std::chrono_literals;
using testing::FakeSurface;

// Answers posts from a script (posted when it runs out) and runs a step of the test after each.
class ScriptedView {
 public:
  std::vector<LivePost> posts;
  std::vector<std::chrono::steady_clock::duration> sleeps;
  std::deque<LivePostAnswer> answers;
  // Called after post number n (from 0) was recorded.
  std::function<void(std::size_t)> after_post = [](std::size_t) {};

  LiveSink sink() {
    return [this](const Uuid&, LivePost post) -> boost::asio::awaitable<LivePostAnswer> {
      posts.push_back(std::move(post));
      after_post(posts.size() - 1);
      LivePostAnswer answer = LivePostAnswer::Posted;
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      co_return answer;
    };
  }

  LiveFeedTimes times() {
    LiveFeedTimes times;
    times.heartbeat = 20ms;
    times.min_spacing = 10ms;
    // The fake's pictures and address come at once; only a hang may miss these (a loaded machine
    // can hold a thread back for hundreds of milliseconds).
    times.picture_limit = tav::testing::kHangBound;
    times.address_limit = tav::testing::kHangBound;
    times.browser_picture_limit = tav::testing::kHangBound;
    times.sleep = [this](std::chrono::steady_clock::duration duration) -> boost::asio::awaitable<void> {
      sleeps.push_back(duration);
      co_return;
    };
    return times;
  }
};

class LiveFeedTest : public ::testing::Test {
 protected:
  LiveFeedTest() { board_->set_surface(page_); }

  LiveFeedEnd run_feed(bool frames_allowed = true) {
    auto end = runtime_.run(
        run_live_feed(board_, Uuid::new_v4(), view_.sink(), seq_, view_.times(), frames_allowed));
    EXPECT_TRUE(end.has_value());
    return end.has_value() ? end.value() : LiveFeedEnd::Stopped;
  }

  void begin() {
    board_->begin(Uuid::new_v7(), time::Timestamp{},
                  api::SecretMask(std::map<std::string, std::string>{{"T", "hunter2"}}));
  }

  async::Runtime runtime_{2};
  std::shared_ptr<FakeSurface> page_ = std::make_shared<FakeSurface>();
  std::shared_ptr<LiveBoard> board_ = LiveBoard::create("t", RunKind::Case, api::EngineKind::Browser);
  ScriptedView view_;
  std::uint64_t seq_ = 0;
};

TEST_F(LiveFeedTest, PostsWaitForTheStartAndCarryTheFullStateFirst) {
  std::thread starter([this] {
    std::this_thread::sleep_for(50ms);
    begin();
  });
  view_.after_post = [this](std::size_t index) {
    if (index == 0) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  EXPECT_EQ(run_feed(), LiveFeedEnd::Finished);
  starter.join();
  ASSERT_EQ(view_.posts.size(), 2u);
  const LivePost& first = view_.posts[0];
  ASSERT_TRUE(first.state.has_value());
  EXPECT_EQ(first.state->location, "http://a.test/page?token=<secret:T>");
  EXPECT_EQ(first.state->page, 1u);
  EXPECT_EQ(first.state->pages, 2u);
  EXPECT_FALSE(first.state->note.has_value());
  ASSERT_TRUE(first.frame.has_value());
  EXPECT_EQ(first.frame->width, 640u);
  // The end comes with the final state and no picture.
  ASSERT_TRUE(view_.posts[1].state.has_value());
  EXPECT_TRUE(view_.posts[1].state->ended.has_value());
  EXPECT_FALSE(view_.posts[1].frame.has_value());
}

TEST_F(LiveFeedTest, UnchangedStatesAndPicturesAreNotPostedAgain) {
  begin();
  view_.after_post = [this](std::size_t index) {
    if (index == 2) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  EXPECT_EQ(run_feed(), LiveFeedEnd::Finished);
  ASSERT_EQ(view_.posts.size(), 4u);
  EXPECT_TRUE(view_.posts[0].state.has_value());
  EXPECT_TRUE(view_.posts[0].frame.has_value());
  for (std::size_t index : {1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(view_.posts[index].state.has_value());
    EXPECT_FALSE(view_.posts[index].frame.has_value());
  }
  for (std::size_t index = 1; index < view_.posts.size(); ++index) {
    EXPECT_GT(view_.posts[index].seq, view_.posts[index - 1].seq);
  }
  EXPECT_EQ(seq_, view_.posts.back().seq);
}

TEST(LiveSeq, AlwaysGrowsAndNeverWraps) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const struct {
    std::uint64_t previous, now_ms, next;
  } cases[] = {
      {1000, 1000, 1001},  // two posts within one millisecond
      {5000, 1000, 5001},  // the clock stepped back
      {1000, 9000, 9000}, {0, 0, 1}, {top, 9000, top},
  };
  for (const auto& c : cases) EXPECT_EQ(next_live_seq(c.previous, c.now_ms), c.next) << c.previous;
}

// A view's counter at the top of its range: the next post may not fall back to the clock's time,
// which the view would take for an old post.
TEST_F(LiveFeedTest, ACounterAtTheTopOfItsRangeDoesNotWrap) {
  seq_ = std::numeric_limits<std::uint64_t>::max();
  begin();
  view_.after_post = [this](std::size_t) { board_->finish(api::RunOutcome::Passed, std::nullopt); };
  EXPECT_EQ(run_feed(), LiveFeedEnd::Finished);
  ASSERT_FALSE(view_.posts.empty());
  EXPECT_EQ(view_.posts.front().seq, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(LiveFeedTest, WithoutFramesEveryStateSaysWhy) {
  begin();
  view_.after_post = [this](std::size_t index) {
    board_->push_output(fmt::format("line {}", index));
    if (index == 1) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  EXPECT_EQ(run_feed(/*frames_allowed=*/false), LiveFeedEnd::Finished);
  ASSERT_EQ(view_.posts.size(), 3u);
  for (const LivePost& post : view_.posts) {
    ASSERT_TRUE(post.state.has_value());
    EXPECT_EQ(post.state->note, std::string(kNoPicturesNote));
    EXPECT_FALSE(post.frame.has_value());
  }
  EXPECT_EQ(page_->screenshots, 0);
}

TEST_F(LiveFeedTest, ASlowPictureIsWaitedForAcrossCycles) {
  begin();
  // The cycle's wait for the picture ends seconds before the picture comes, however slowly the
  // feed's thread gets from starting the picture to waiting for it.
  page_->delay = 3s;
  LiveFeedTimes times = view_.times();
  times.picture_limit = 300ms;
  view_.after_post = [this](std::size_t index) {
    if (index > 0 && view_.posts[index].frame) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  auto end = runtime_.run(run_live_feed(board_, Uuid::new_v4(), view_.sink(), seq_, times, true));
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end.value(), LiveFeedEnd::Finished);
  ASSERT_GE(view_.posts.size(), 3u);
  EXPECT_EQ(view_.posts[0].state->note, "no picture: taking it takes longer than 0 s");
  EXPECT_FALSE(view_.posts[0].frame.has_value());
  EXPECT_EQ(page_->screenshots, 1);
}

TEST_F(LiveFeedTest, FailedPostsBackOffAndThenResendEverything) {
  begin();
  view_.answers = {LivePostAnswer::Failed, LivePostAnswer::Failed, LivePostAnswer::Failed,
                   LivePostAnswer::Failed, LivePostAnswer::Failed, LivePostAnswer::Posted};
  view_.after_post = [this](std::size_t index) {
    if (index == 5) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  EXPECT_EQ(run_feed(), LiveFeedEnd::Finished);
  EXPECT_THAT(view_.sleeps, ::testing::ElementsAre(1s, 2s, 4s, 8s, 8s));
  ASSERT_EQ(view_.posts.size(), 7u);
  EXPECT_TRUE(view_.posts[5].state.has_value());
  EXPECT_TRUE(view_.posts[5].frame.has_value());
}

TEST_F(LiveFeedTest, AfterTheEndFourFailuresGiveUp) {
  begin();
  board_->finish(api::RunOutcome::Error, "boom");
  view_.answers.assign(10, LivePostAnswer::Failed);
  EXPECT_EQ(run_feed(), LiveFeedEnd::Finished);
  EXPECT_EQ(view_.posts.size(), 4u);
}

TEST_F(LiveFeedTest, StopEndsTheFeedAtOnce) {
  begin();
  view_.answers = {LivePostAnswer::Posted, LivePostAnswer::Stop};
  EXPECT_EQ(run_feed(), LiveFeedEnd::Stopped);
  EXPECT_EQ(view_.posts.size(), 2u);
}

TEST_F(LiveFeedTest, ASignalBringsTheNextCycleForward) {
  begin();
  // Without the signal the second cycle would wait for the heartbeat, minutes away.
  LiveFeedTimes slow = view_.times();
  slow.heartbeat = tav::testing::kHangBound;
  slow.min_spacing = 50ms;
  std::vector<std::chrono::steady_clock::time_point> posted_at;
  view_.after_post = [&](std::size_t index) {
    posted_at.push_back(std::chrono::steady_clock::now());
    if (index == 0) board_->clear_action(/*signal=*/true);
    if (index == 1) board_->finish(api::RunOutcome::Passed, std::nullopt);
  };
  auto end = runtime_.run(run_live_feed(board_, Uuid::new_v4(), view_.sink(), seq_, slow, true));
  ASSERT_TRUE(end.has_value());
  ASSERT_GE(posted_at.size(), 2u);
  // Well before the heartbeat: the signal started the second cycle.
  EXPECT_LT(posted_at[1] - posted_at[0], tav::testing::kHangBound / 2);
}

}  // namespace
}  // namespace tav::runner::live
