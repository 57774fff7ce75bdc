// The live view hub with a recording poster (views opened and closed by watch lists while a
// monitor runs), and the paired runner against the fake server (the pairing code, the console
// lines, the check-ins, the case loop held until the first good check-in, the stop and unpairing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/explore/paired.h"
#include "agent/live/live_hub.h"
#include "base/async/notify.h"
#include "base/json/value.h"
#include "explore_fixture.h"

namespace tav::agent {
namespace {

using namespace std::chrono_literals;
using explore_testing::ExploreTest;
using ::testing::ElementsAre;
using testing::FakeReply;
using ::testing::HasSubstr;

template <typename Predicate>
bool soon(Predicate predicate) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (predicate()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Every post written down and answered as the test says.
struct RecordedPosts {
  std::mutex mutex;
  std::vector<std::pair<Uuid, runner::live::LivePost>> posts;
  std::atomic<bool> watching{true};

  LivePoster poster() {
    return [this](const Uuid& view,
                  runner::live::LivePost post) -> boost::asio::awaitable<runner::live::LivePostAnswer> {
      std::lock_guard guard(mutex);
      posts.emplace_back(view, std::move(post));
      co_return watching ? runner::live::LivePostAnswer::Posted : runner::live::LivePostAnswer::Stop;
    };
  }
  std::size_t count() {
    std::lock_guard guard(mutex);
    return posts.size();
  }
  bool any(const std::function<bool(const runner::live::LivePost&)>& wanted) {
    std::lock_guard guard(mutex);
    return std::any_of(posts.begin(), posts.end(), [&](const auto& entry) { return wanted(entry.second); });
  }
  std::uint64_t last_seq() {
    std::lock_guard guard(mutex);
    return posts.empty() ? 0 : posts.back().second.seq;
  }
};

class LiveHubTest : public ExploreTest {
 protected:
  std::shared_ptr<LiveHub> hub(bool enabled = true) {
    runner::live::LiveFeedTimes times;
    times.heartbeat = 20ms;
    times.min_spacing = 5ms;
    return LiveHub::create(runtime_.executor(), enabled, posts_.poster(), nullptr, times);
  }
  RecordedPosts posts_;
};

bool shows_test(const runner::live::LivePost& post, std::string_view test) {
  return post.state && post.state->test == test;
}

TEST_F(LiveHubTest, ViewFollowsAMonitorAcrossRunsUntilUnwatched) {
  auto live = hub();
  const auto view = Uuid::new_v4();
  LiveWatch watch{view, std::nullopt, std::nullopt, std::string("checkout"), false};
  live->apply_watch({watch});
  EXPECT_EQ(live->open_views(), std::vector<Uuid>{view});

  auto first =
      live->register_run(LiveKey::for_monitor("checkout"), "first run", runner::live::RunKind::Monitor,
                         runner::api::EngineKind::Browser, std::nullopt);
  ASSERT_TRUE(first.has_value());
  first->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
  first->board()->push_output("hello\n");
  ASSERT_TRUE(
      soon([&] { return posts_.any([](const auto& post) { return shows_test(post, "first run"); }); }));
  first->board()->finish(runner::api::RunOutcome::Passed, std::nullopt);
  ASSERT_TRUE(soon([&] {
    return posts_.any([](const auto& post) { return shows_test(post, "first run") && post.state->ended; });
  }));
  const auto seq_after_first = posts_.last_seq();

  auto second =
      live->register_run(LiveKey::for_monitor("checkout"), "second run", runner::live::RunKind::Monitor,
                         runner::api::EngineKind::Browser, std::nullopt);
  second->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
  ASSERT_TRUE(
      soon([&] { return posts_.any([](const auto& post) { return shows_test(post, "second run"); }); }));
  EXPECT_GT(posts_.last_seq(), seq_after_first);
  for (const auto& [posted_view, post] : posts_.posts) {
    EXPECT_EQ(posted_view, view);
    if (post.state) {
      EXPECT_EQ(post.state->note, std::string(runner::live::kNoPicturesNote));
    }
  }

  live->apply_watch({});
  EXPECT_EQ(live->open_views(), std::vector<Uuid>{});
  std::this_thread::sleep_for(100ms);
  const auto settled = posts_.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(posts_.count(), settled) << "a closed view still posts";
  EXPECT_THAT(logged(),
              HasSubstr("live view opened view=" + view.to_string() + " target=Monitor(\"checkout\")"));
  EXPECT_THAT(logged(), HasSubstr("live view closed view=" + view.to_string()));
}

TEST_F(LiveHubTest, RegistrationDroppedMidRunEndsTheRun) {
  auto live = hub();
  const auto session = Uuid::new_v4();
  auto board = [&] {
    auto registered =
        live->register_run(LiveKey::for_session(session), "page", runner::live::RunKind::Session,
                           runner::api::EngineKind::Browser, session);
    registered->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
    return registered->board();
  }();
  const auto shown = board->snapshot();
  ASSERT_TRUE(shown && shown->ended);
  EXPECT_EQ(shown->ended->result, runner::api::RunOutcome::Error);
  EXPECT_EQ(shown->ended->message, "the run ended on the runner");
  EXPECT_EQ(shown->run_id, session);
}

TEST_F(LiveHubTest, DisabledHubAndMalformedWatchesOpenNothing) {
  auto off = hub(false);
  EXPECT_FALSE(off->register_run(LiveKey::for_case(Uuid::new_v4()), "t", runner::live::RunKind::Case,
                                 runner::api::EngineKind::Browser, std::nullopt));
  EXPECT_FALSE(off->open_views());
  auto on = hub();
  const auto view = Uuid::new_v4();
  on->apply_watch({LiveWatch{view, Uuid::new_v4(), Uuid::new_v4(), std::nullopt, true},
                   LiveWatch{Uuid::new_v4(), std::nullopt, std::nullopt, std::nullopt, true}});
  EXPECT_EQ(on->open_views(), std::vector<Uuid>{});
  EXPECT_THAT(logged(), HasSubstr("live view without exactly one target; ignored view=" + view.to_string()));
}

class PairingTest : public ExploreTest {
 protected:
  PairedSettings settings(std::string code = "pair-code") {
    PairedSettings settings;
    settings.server_url = server_.url();
    settings.pair = std::move(code);
    settings.sessions = 3;
    settings.hostname = "desk-1";
    return settings;
  }
  PairedConsole console() {
    return PairedConsole{[this](std::string_view line) {
                           std::lock_guard guard(console_mutex_);
                           out_ += line;
                         },
                         [this](std::string_view line) {
                           std::lock_guard guard(console_mutex_);
                           err_ += line;
                         }};
  }
  PairedStop stop_on(std::shared_ptr<async::Notify> stop) {
    return [stop]() -> boost::asio::awaitable<Result<void>> {
      (void)co_await stop->wait();
      co_return ok();
    };
  }
  PairedExtras quick() {
    PairedExtras extras;
    extras.checkin_period = 20ms;
    extras.explore.sleep = waits_.sleeper();
    return extras;
  }

  std::mutex console_mutex_;
  std::string out_;
  std::string err_;
};

TEST_F(PairingTest, RefusedCodesEndThePairing) {
  struct Case {
    FakeReply reply;
    std::string error;
  };
  const Case cases[] = {
      {FakeReply{401, "no"},
       "the pairing code is invalid, used or expired; create a new one on the Tests page"},
      {FakeReply{403, "forbidden"}, "HTTP 403: forbidden"},
  };
  for (const auto& c : cases) {
    server_.queue("enroll", c.reply);
    auto stop = std::make_shared<async::Notify>();
    auto ran = runtime_.run(run_paired(settings(), engines_, stop_on(stop), console(), nullptr, quick()));
    ASSERT_TRUE(ran.has_value());
    ASSERT_FALSE(ran.value());
    EXPECT_EQ(ran.value().error().text(), c.error);
  }
  EXPECT_EQ(out_, "");
  EXPECT_EQ(server_.requests("enroll").back().headers.at("authorization"), "Bearer pair-code");
}

TEST_F(PairingTest, ServesUntilStoppedWithCasesAfterTheFirstGoodCheckin) {
  server_.on("enroll",
             FakeReply{200, R"({"instance_id":"i-1","token":"tvr_paired","pending_approval":false})"});
  server_.queue("checkin", FakeReply{500, "not yet"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"drained":{"reason":"x"}})"});
  server_.on("explore/poll", [](const testing::FakeRequest&) {
    std::this_thread::sleep_for(20ms);
    return FakeReply{200, R"({"requests":[],"watch":[]})"};
  });
  server_.on("unpair", FakeReply{503, "later"});
  std::atomic<std::size_t> checkins_when_cases_began{0};
  auto stop = std::make_shared<async::Notify>();
  PairedCaseLoop cases = [&]() -> boost::asio::awaitable<void> {
    checkins_when_cases_began = server_.count("checkin");
    stop->notify();
    co_return;
  };
  auto ran = runtime_.run(run_paired(settings(), engines_, stop_on(stop), console(), cases, quick()));
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran.value()) << (ran.value() ? "" : ran.value().error().text());
  EXPECT_GE(checkins_when_cases_began.load(), 2u) << "the case loop began before a check-in went through";
  EXPECT_EQ(out_,
            "Paired: this computer is your exploration runner (3 sessions at once, pages).\n"
            "The assistant and `tavolinctl test explore` use it now. Stop with Ctrl-C.\n"
            "Unpairing\u2026\n");
  EXPECT_EQ(err_, "unpairing failed (HTTP 503: later); the server removes the runner after an hour\n");
  EXPECT_THAT(logged(), HasSubstr("checkin: HTTP 500: not yet"));
  const auto checkin = json::parse(server_.requests("checkin")[0].body).value();
  EXPECT_EQ(checkin.at("explore").at("sessions"), 3);
  EXPECT_EQ(checkin.at("explore").value("desktop", false), false);
  EXPECT_FALSE(checkin.contains("desktop"));
  EXPECT_FALSE(checkin.contains("usage"));
  EXPECT_FALSE(checkin.contains("load"));
  EXPECT_EQ(checkin.at("test_api"), 1);
  EXPECT_EQ(checkin.at("live"), true);
  EXPECT_EQ(checkin.at("results_dropped"), 0);
  EXPECT_EQ(server_.requests("unpair").at(0).headers.at("authorization"), "Bearer tvr_paired");
  EXPECT_EQ(server_.requests("checkin").at(0).headers.at("authorization"), "Bearer tvr_paired");
  const auto poll = json::parse(server_.requests("explore/poll").at(0).body).value();
  EXPECT_EQ(poll.at("capacity"), 3);
  EXPECT_EQ(poll.at("live"), json::Value::array());
}

}  // namespace
}  // namespace tav::agent
