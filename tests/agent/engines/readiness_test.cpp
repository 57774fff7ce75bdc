// Whether the desktop user's session takes a test now, and the console hand-off with its back-off.
#include "agent/engines/engines_fixture.h"

namespace tav::agent::engines {
namespace {

using engines_testing::EnginesTest;
using engines_testing::user_session;
using platform::SessionConnection;
using platform::SessionLock;

TEST_F(EnginesTest, SessionStatesBecomeDesktopStates) {
  struct Case {
    std::vector<platform::SignedInSession> sessions;
    // The administrator check has three outcomes: no, yes, or an error of its own. An error is not
    // taken as "no": the last case has an active session and still ends as Failed, with the
    // error's text after the check's description.
    Result<bool> admin;
    wire::SessionState state;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {{user_session(3, SessionConnection::Active)}, false, wire::SessionState::Active, std::nullopt},
      {{},
       false,
       wire::SessionState::LoggedOff,
       "u is not logged on; desktop tests need its session (autologon)"},
      {{user_session(3, SessionConnection::Active, SessionLock::Locked)},
       false,
       wire::SessionState::Locked,
       "the session is locked; input does not reach apps"},
      {{user_session(3, SessionConnection::Other)}, false, wire::SessionState::Other, "the session is other"},
      // An administrator is refused whatever its session's state.
      {{user_session(3, SessionConnection::Disconnected)},
       true,
       wire::SessionState::Failed,
       desktop_user_text("u")},
      {{user_session(3, SessionConnection::Active)},
       Error("Access is denied. (os error 5)"),
       wire::SessionState::Failed,
       "checking whether u is an administrator: Access is denied. (os error 5)"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.message.value_or("active"));
    platform_->set_sessions(each.sessions);
    platform_->set_admin(each.admin);
    // New engines for each case, so that no state or message carries over from the one before;
    // only the platform is shared, and its sessions and admin answer are both set again.
    const auto built = engines(user_settings());
    EXPECT_EQ(runtime_.run(built->refresh_desktop_state()).value(), each.state);
    const wire::DesktopStatus status = built->desktop_status();
    EXPECT_EQ(status.message, each.message);
    // Active is the one state that makes the desktop available; in each other case the message
    // says why it is not.
    EXPECT_EQ(status.available, each.state == wire::SessionState::Active);
  }
}

TEST_F(EnginesTest, WorkerFailureWinsOverAnUncleanDesktop) {
  platform::LinuxSessionSpawner::Failures failures;
  failures.spawn = "The system cannot find the file specified. (os error 2)";
  // The platform has to be replaced before engines() is called, because that hands the current
  // pointer to the engines. SetUp gave its sessions to the old platform, so the new one needs them
  // again.
  platform_ = std::make_shared<platform::FakeDesktopPlatform>(worker_path_.string(), failures);
  platform_->set_sessions({user_session(1, SessionConnection::Active)});
  const auto built = engines(user_settings());
  ASSERT_TRUE(runtime_.run(built->set_desktop_unclean("notepad.exe (7) does not end")));
  // As long as no worker has failed, the unclean note is the message shown.
  EXPECT_EQ(built->desktop_status().message,
            "the desktop cleanup left it unclean: notepad.exe (7) does not end");
  auto worker = runtime_.run(built->ensure_worker());
  ASSERT_TRUE(worker);
  ASSERT_FALSE(worker.value());
  // The text is built in layers: the worker prefix, the step with its session number, then the
  // spawn error as the platform gave it.
  const std::string failure =
      "desktop worker: starting the worker in session 1: The system cannot find the file specified. (os "
      "error 2)";
  EXPECT_EQ(worker.value().error().text(), failure);
  // Nothing has cleared the unclean note in between; the worker's failure takes its place in the
  // message, and the state turns to Failed although the session is active.
  EXPECT_EQ(built->desktop_status().message, failure);
  EXPECT_EQ(built->desktop_status().state, wire::SessionState::Failed);
}

TEST_F(EnginesTest, LockedThenDisconnectedSessionIsNotHandedOverUnlessAsked) {
  EnginesSettings settings = user_settings();
  // Automatic hand-off is on, so only the remembered lock can hold it back.
  settings.auto_reconnect = true;
  const auto built = engines(settings);
  platform_->set_sessions({user_session(3, SessionConnection::Active, SessionLock::Locked)});
  // The lock must be seen by an assessment while it lasts. The disconnected session set next is
  // reported as unlocked, so afterwards only the engines' memory tells that it was locked.
  assess(*built);
  EXPECT_TRUE(built->session_was_locked());
  platform_->set_sessions({user_session(3, SessionConnection::Disconnected)});
  ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
  EXPECT_TRUE(platform_->tscon_calls().empty());
  EXPECT_EQ(
      built->desktop_status().message,
      "the session was locked when it was disconnected; the service does not connect it to the console, a "
      "person logs on to it");
  // The request is a free function, not a call on these engines. It is made before the next
  // hand-off attempt, which then overrides the remembered lock and connects session 3.
  request_console_handoff_now();
  ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
  EXPECT_EQ(platform_->tscon_calls(), (std::vector<std::uint32_t>{3}));
}

TEST_F(EnginesTest, FailedHandOffsPauseTenTwentyFortySeconds) {
  EnginesSettings settings = user_settings();
  settings.auto_reconnect = true;
  const auto built = engines(settings);
  platform_->set_sessions({user_session(3, SessionConnection::Disconnected)});
  // Four failures are queued: one for each of the three rounds below and one for the hand-off
  // requested after them.
  for (int failure = 0; failure < 4; ++failure)
    platform_->push_tscon_outcome(Error("tscon.exe: exit status 1"));
  for (const auto pause : {10s, 20s, 40s}) {
    SCOPED_TRACE(pause.count());
    const std::size_t calls = platform_->tscon_calls().size();
    ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
    ASSERT_EQ(platform_->tscon_calls().size(), calls + 1);
    // The manual clock moves only when advanced, so the time left equals the pause exactly, with
    // no tolerance needed.
    EXPECT_EQ(*built->handoff_backoff().next_at - clock_->monotonic_now(), pause);
    // Not again before the pause has passed...
    clock_->advance(pause - 1s);
    // In the first round this is 9 s after the failure, so no call is made. The last second then
    // brings the clock to exactly 10 s, where the next round expects its call: an attempt is due
    // at the instant itself, not after it.
    ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
    EXPECT_EQ(platform_->tscon_calls().size(), calls + 1);
    clock_->advance(1s);
  }
  EXPECT_NE(logged().find("console handoff failed: tscon.exe: exit status 1 session=3 user=u retry_in_s=40"),
            std::string::npos);
  // ...unless a person asks for it.
  request_console_handoff_now();
  ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
  EXPECT_EQ(platform_->tscon_calls().size(), 4u);
}

TEST_F(EnginesTest, SuccessfulHandOffRecordsTheTimeAndForgetsFailures) {
  EnginesSettings settings = user_settings();
  settings.auto_reconnect = true;
  const auto built = engines(settings);
  platform_->set_sessions({user_session(3, SessionConnection::Disconnected)});
  // A successful hand-off now also makes the fake's session active, which the state checked below
  // relies on.
  platform_->set_tscon_activates(true);
  ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
  EXPECT_EQ(built->desktop_status().reconnected_at, clock_->now());
  EXPECT_EQ(built->handoff_backoff().failures, 0u);
  EXPECT_EQ(built->desktop_status().state, wire::SessionState::Active);
  // The session is active by now, so a further call must leave no retry scheduled.
  ASSERT_TRUE(runtime_.run(built->hand_session_to_console()));
  EXPECT_EQ(built->handoff_backoff().next_at, std::nullopt);
}

TEST(HandoffPause, DoublesUpToFiveMinutes) {
  // The pause is 10 s doubled once per failure and capped at 300 s: 4 gives 160 s, and 5 would
  // give 320 s, so it stops at 300 s. The huge count checks that the doubling cannot overflow
  // before the cap applies.
  const std::pair<std::uint32_t, std::chrono::seconds> cases[] = {
      {0, 10s}, {1, 20s}, {2, 40s}, {3, 80s}, {4, 160s}, {5, 300s}, {10, 300s}, {4'000'000'000u, 300s}};
  for (const auto& [failures, pause] : cases) {
    SCOPED_TRACE(failures);
    EXPECT_EQ(handoff_pause(failures), pause);
  }
}

// A pause added to an instant near the clock's end used to wrap around into the past, which made
// the next automatic hand-off due at once, again and again.
TEST(HandoffPause, AnIntervalThatDoesNotFitSaturates) {
  const auto latest = time::MonotonicInstant::max();
  // Only 1 s is left before the clock's maximum, so adding 10 s stops at the maximum itself.
  EXPECT_EQ(saturating_add(latest - 1s, 10s), latest);
  const time::MonotonicInstant start{};
  // Where the sum fits, it must be exact: the limit may not alter ordinary pauses.
  EXPECT_EQ(saturating_add(start, 10s), start + 10s);
}

}  // namespace
}  // namespace tav::agent::engines
