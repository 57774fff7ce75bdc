// The live view hub with a recording poster (views opened and closed by watch lists while a
// monitor runs), and the paired runner against the fake server (the pairing code, the console
// lines, the check-ins, the case loop held until the first good check-in, the stop and unpairing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "agent/cases/case_run.h"
#include "agent/explore/paired.h"
#include "agent/explore/service_exploration.h"
#include "agent/live/live_hub.h"
#include "agent/service/monitor_runs.h"
#include "agent/service/service_loop.h"
#include "agent/spool/spool.h"
#include "base/async/notify.h"
#include "base/async/task_set.h"
#include "base/json/value.h"
#include "explore_fixture.h"
#include "testing/eventually.h"

namespace tav::agent::explore {
namespace {

using namespace std::chrono_literals;
using explore_testing::ExploreTest;
using tav::testing::eventually;
using ::testing::ElementsAre;
using testing::FakeReply;
using ::testing::HasSubstr;

// Every post written down and answered as the test says.
struct RecordedPosts {
  // The poster's coroutine writes while the test's own thread reads, so each method here takes
  // this mutex. It is public because a test that walks the posts itself has to hold it for the
  // whole walk.
  std::mutex mutex;
  std::vector<std::pair<Uuid, runner::live::LivePost>> posts;
  // Read inside the poster for each post: while true the answer is Posted, otherwise Stop.
  std::atomic<bool> watching{true};

  // The returned callable keeps a bare pointer to this object, so the recorder has to outlive a
  // hub made with it. The coroutine has no suspension point between taking the lock and returning,
  // so the mutex is not held across a wait, and the view is copied into the list before the
  // reference to it can go stale.
  live::LivePoster poster() {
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
  // The predicate runs with the mutex held. It may look at the post it is given but must not call
  // another method of this recorder, since std::mutex is not recursive and the call would
  // deadlock.
  bool any(const std::function<bool(const runner::live::LivePost&)>& wanted) {
    std::lock_guard guard(mutex);
    return std::any_of(posts.begin(), posts.end(), [&](const auto& entry) { return wanted(entry.second); });
  }
  // The number of the post that arrived last, whichever view it went to, or 0 before the first
  // one. It therefore says something about one view's numbering only while a single view is open.
  std::uint64_t last_seq() {
    std::lock_guard guard(mutex);
    return posts.empty() ? 0 : posts.back().second.seq;
  }
  // Counts one view's posts, so that a test can show that a view has started to post, or that it
  // has stopped.
  std::size_t count_of(const Uuid& view) {
    std::lock_guard guard(mutex);
    return static_cast<std::size_t>(
        std::count_if(posts.begin(), posts.end(), [&](const auto& entry) { return entry.first == view; }));
  }
};

class LiveHubTest : public ExploreTest {
 protected:
  // The beats are milliseconds apart, so a state that has to show up does so well within the
  // patience of eventually. The null argument is the place of the desktop note, which a test that
  // needs one fills by creating its own hub.
  std::shared_ptr<live::LiveHub> hub(bool enabled = true) {
    runner::live::LiveFeedTimes times;
    times.heartbeat = 20ms;
    times.min_spacing = 5ms;
    return live::LiveHub::create(agent_strand_, enabled, posts_.poster(), nullptr, times);
  }
  // The list is the whole wish, not a change to it: a view that it leaves out is closed. The hub
  // is called on the agent strand, as its other users would call it, and the call is over when
  // this returns.
  void watch(const std::shared_ptr<live::LiveHub>& hub, const std::vector<wire::LiveWatch>& watch) {
    on_agent_now([&] { hub->apply_watch(watch); });
  }
  // An empty optional is a disabled hub's answer; an enabled hub without views gives an empty
  // list. The tests tell the two apart.
  std::optional<std::vector<Uuid>> open_views(const std::shared_ptr<live::LiveHub>& hub) {
    return on_agent_now([&] { return hub->open_views(); });
  }
  RecordedPosts posts_;
};

// A post may come without a state, so that is checked before the test's name is read.
bool shows_test(const runner::live::LivePost& post, std::string_view test) {
  return post.state && post.state->test == test;
}

TEST_F(LiveHubTest, ViewFollowsAMonitorAcrossRunsUntilUnwatched) {
  auto live = hub();
  const auto view = Uuid::new_v4();
  // The second, third and fourth fields are the case, the session and the monitor to follow.
  // Exactly one of them is to be set, here the monitor.
  wire::LiveWatch followed{view, std::nullopt, std::nullopt, std::string("checkout"), false};
  watch(live, {followed});
  // The view is open although no run of the monitor exists yet: the watch opens it, not the run.
  EXPECT_EQ(open_views(live), std::vector<Uuid>{view});

  // The key carries the monitor's name, which is what ties the run to the view. The title "first
  // run" only serves to recognise its posts.
  auto first =
      live->register_run(live::LiveKey::for_monitor("checkout"), "first run", runner::live::RunKind::Monitor,
                         runner::api::EngineKind::Browser, std::nullopt);
  ASSERT_TRUE(first.has_value());
  first->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
  first->board()->push_output("hello\n");
  ASSERT_TRUE(
      eventually([&] { return posts_.any([](const auto& post) { return shows_test(post, "first run"); }); }));
  // The run is finished only after a post has shown it going on, so both the running and the ended
  // state are seen to reach the view.
  first->board()->finish(runner::api::RunOutcome::Passed, std::nullopt);
  ASSERT_TRUE(eventually([&] {
    return posts_.any([](const auto& post) { return shows_test(post, "first run") && post.state->ended; });
  }));
  const auto seq_after_first = posts_.last_seq();

  // The first registration is still held here, so two runs stand under one key. The view has to
  // move on to the later one.
  auto second =
      live->register_run(live::LiveKey::for_monitor("checkout"), "second run", runner::live::RunKind::Monitor,
                         runner::api::EngineKind::Browser, std::nullopt);
  second->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
  ASSERT_TRUE(eventually(
      [&] { return posts_.any([](const auto& post) { return shows_test(post, "second run"); }); }));
  // The numbering goes on from the first run instead of starting again at the new run, because it
  // belongs to the view.
  EXPECT_GT(posts_.last_seq(), seq_after_first);
  {
    // The loop reads the vector directly, so it needs the lock for its whole length; a helper of
    // posts_ called in here would deadlock. The inner block releases the lock before the waits
    // below, whose predicates take it again.
    std::lock_guard guard(posts_.mutex);
    for (const auto& [posted_view, post] : posts_.posts) {
      EXPECT_EQ(posted_view, view);
      if (post.state) {
        EXPECT_EQ(post.state->note, std::string(runner::live::kNoPicturesNote));
      }
    }
  }

  // A second view of the monitor stays open while the first closes: once it has shown the run's
  // end, the closed one would have shown it too.
  const auto other = Uuid::new_v4();
  wire::LiveWatch staying{other, std::nullopt, std::nullopt, std::string("checkout"), false};
  // The followed view is listed again, since a list with only the new one would close it at this
  // point.
  watch(live, {followed, staying});
  // The new view must have posted before the other is dropped, or it would not yet be proven to
  // follow the run.
  ASSERT_TRUE(eventually([&] { return posts_.count_of(other) > 0; }));
  watch(live, {staying});
  EXPECT_EQ(open_views(live), std::vector<Uuid>{other});
  // Read after the hub no longer lists the view. The check below asks for equality, so a single
  // further post to it fails the test.
  const auto settled = posts_.count_of(view);
  second->board()->push_output("more\n");
  second->board()->finish(runner::api::RunOutcome::Passed, std::nullopt);
  // The run ends after the first view was closed, so this ended post can only come through the
  // view that stayed.
  ASSERT_TRUE(eventually([&] {
    return posts_.any([](const auto& post) { return shows_test(post, "second run") && post.state->ended; });
  }));
  EXPECT_EQ(posts_.count_of(view), settled) << "a closed view still posts";
  watch(live, {});
  EXPECT_EQ(open_views(live), std::vector<Uuid>{});
  EXPECT_THAT(logged(),
              HasSubstr("live view opened view=" + view.to_string() + " target=Monitor(\"checkout\")"));
  EXPECT_THAT(logged(), HasSubstr("live view closed view=" + view.to_string()));
}

TEST_F(LiveHubTest, RegistrationDroppedMidRunEndsTheRun) {
  auto live = hub();
  const auto session = Uuid::new_v4();
  // The registration lives only inside this lambda. Its end at the return is the event under test,
  // while the returned board stays usable because it is owned separately.
  auto board = [&] {
    auto registered =
        live->register_run(live::LiveKey::for_session(session), "page", runner::live::RunKind::Session,
                           runner::api::EngineKind::Browser, session);
    registered->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
    return registered->board();
  }();
  // There is no waiting here: the board already has its end when the registration is gone.
  const auto shown = board->snapshot();
  ASSERT_TRUE(shown && shown->ended);
  EXPECT_EQ(shown->ended->result, runner::api::RunOutcome::Error);
  EXPECT_EQ(shown->ended->message, "the run ended on the runner");
  // The snapshot carries the session's id, which was given at registration, and not the id that
  // begin received.
  EXPECT_EQ(shown->run_id, session);
}

TEST_F(LiveHubTest, DisabledHubAndMalformedWatchesOpenNothing) {
  auto off = hub(false);
  // A disabled hub hands out no registration, so a caller has to check the result before it
  // reaches for the board.
  EXPECT_FALSE(off->register_run(live::LiveKey::for_case(Uuid::new_v4()), "t", runner::live::RunKind::Case,
                                 runner::api::EngineKind::Browser, std::nullopt));
  EXPECT_FALSE(open_views(off));
  auto on = hub();
  const auto view = Uuid::new_v4();
  // The first watch names both a case and a session, the second names nothing. Neither has exactly
  // one target, so both are passed over and the list of open views stays empty.
  watch(on, {wire::LiveWatch{view, Uuid::new_v4(), Uuid::new_v4(), std::nullopt, true},
             wire::LiveWatch{Uuid::new_v4(), std::nullopt, std::nullopt, std::nullopt, true}});
  EXPECT_EQ(open_views(on), std::vector<Uuid>{});
  EXPECT_THAT(logged(), HasSubstr("live view without exactly one target; ignored view=" + view.to_string()));
}

// Scheduled and manual monitor runs register under the monitor's name, so a view of the monitor
// shows each run with its kind; a case run registers under its case.
TEST_F(LiveHubTest, MonitorAndCaseRunsAreWatchable) {
  auto live = hub();
  const auto monitor_view = Uuid::new_v4();
  const auto case_view = Uuid::new_v4();
  const auto case_id = Uuid::new_v4();
  watch(live, {wire::LiveWatch{monitor_view, std::nullopt, std::nullopt, std::string("checkout"), false},
               wire::LiveWatch{case_view, case_id, std::nullopt, std::nullopt, false}});
  auto service = shared();
  // The hub is set in the shared state before the runs, because run_monitor_test takes that state
  // and registers the run from it.
  service->live = live;
  // Each run goes on until a view has shown it, as a real run outlasts its first post.
  engines_->while_watched = [this](Uuid run) -> boost::asio::awaitable<void> {
    // Matched by run id and not by title, since the monitor's two runs below have the same title
    // and the second would otherwise be content with the first one's posts.
    const auto shown = [&] {
      return posts_.any([&](const auto& post) { return post.state && post.state->run_id == run; });
    };
    // At most 3000 looks 10 ms apart, about 30 s. After that the run ends even if no view showed
    // it, and the assertions in the test report what is missing instead of a hang.
    for (int look = 0; look < 3000 && !shown(); ++look) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 10ms);
      (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  };
  runner::run::RunInput input;
  input.name = "Checkout flow";
  input.browser.emplace();
  // Both kinds run under the same monitor name and reach the same view, so only the kind in the
  // state tells them apart.
  for (const wire::RunKind kind : {wire::RunKind::Monitor, wire::RunKind::Manual}) {
    wire::RunRef holder;
    holder.kind = kind;
    holder.name = "checkout";
    auto ran =
        runtime_.run(service::run_monitor_test(*service, holder, input, runner::run::RunOptions{}, 1s));
    // The outer result is that of the runtime's run, the inner one that of the service. The inner
    // one may be read only when the outer one holds a value.
    ASSERT_TRUE(ran && ran.value());
    const auto shown =
        kind == wire::RunKind::Monitor ? runner::live::RunKind::Monitor : runner::live::RunKind::Manual;
    // Waiting inside the loop keeps the second run from taking over the view before the end of the
    // first was shown.
    ASSERT_TRUE(eventually([&] {
      return posts_.any([&](const auto& post) {
        return shows_test(post, "Checkout flow") && post.state->kind == shown && post.state->ended;
      });
    })) << "no ended post of the run of kind "
        << static_cast<int>(shown);
  }

  server_.on("cases/poll", FakeReply{200, R"({"cases":[],"cancel":[]})"});
  auto cases = cases::new_cases_state(client(), "tvr_token", engines_, 2, spool::Spool::in_memory(), clock_);
  cases->live = live;
  // The case is written as the server would send it and read by the poll's own reader, so run_case
  // gets what that reader produces.
  const std::string wire =
      R"({"cases":[{"case":")" + case_id.to_string() +
      R"(","attempt":1,"run":"0190f1a2-0000-7000-8000-0000000000ff","revision":7,)"
      R"("test":{"name":"Basket","timeout":"30s","browser":{"startUrl":"http://127.0.0.1/"},)"
      R"("script":"","script_hash":"h"},"bounds":{"timeout_ms":30000,"max_actions":100,)"
      R"("max_wait_ms":5000,"max_output":65536,"max_evidence":1048576}}],"cancel":[]})";
  const wire::DispatchedCase dispatched = wire::read_case_poll(wire).value().cases.at(0);
  auto token = std::make_shared<runner::run::CancelToken>();
  // No poll hands out this case, so its claim is entered by hand. The entry and the call below
  // share one token.
  cases->running.claimed[case_id] = cases::RunningCase{std::nullopt, token, 1, false, false};
  ASSERT_TRUE(runtime_.run(cases::run_case(dispatched, cases, token)));
  ASSERT_TRUE(eventually([&] {
    return posts_.any([](const auto& post) {
      return shows_test(post, "Basket") && post.state->kind == runner::live::RunKind::Case &&
             post.state->ended;
    });
  }));
  std::lock_guard guard(posts_.mutex);
  // Each state must have gone to the view of its own run: "Basket" to the case's view, anything
  // else to the monitor's.
  for (const auto& [view, post] : posts_.posts) {
    if (post.state) {
      EXPECT_EQ(view, post.state->test == "Basket" ? case_view : monitor_view);
    }
  }
}

// A live view of a desktop run puts "A live view shows this app" on the desktop worker while it
// streams, and takes it off after; closing the view refreshes the note too.
TEST_F(LiveHubTest, DesktopViewsRefreshTheDesktopNote) {
  // The mutex and the list are declared before the hub, so they are destroyed after it; the note's
  // callable refers to both.
  std::mutex mutex;
  std::vector<bool> notes;
  live::LiveDesktopNote note = [&](bool desktop_views) -> boost::asio::awaitable<void> {
    std::lock_guard guard(mutex);
    notes.push_back(desktop_views);
    co_return;
  };
  runner::live::LiveFeedTimes times;
  times.heartbeat = 20ms;
  times.min_spacing = 5ms;
  // Created here and not by hub(), which passes no desktop note.
  auto live = live::LiveHub::create(agent_strand_, true, posts_.poster(), note, times);
  const auto session = Uuid::new_v4();
  const auto view = Uuid::new_v4();
  watch(live, {wire::LiveWatch{view, std::nullopt, session, std::nullopt, false}});
  auto run = live->register_run(live::LiveKey::for_session(session), "notepad",
                                runner::live::RunKind::Session, runner::api::EngineKind::Desktop, session);
  run->board()->begin(Uuid::new_v7(), clock_->now(), runner::api::SecretMask());
  // Asked on the agent strand at each look, like the other questions to the hub.
  const auto desktop_views = [&] { return on_agent_now([&] { return live->has_desktop_views(); }); };
  ASSERT_TRUE(eventually(desktop_views));
  // A post has to go out before the run is finished, so that the view has really streamed and the
  // note has something to take back.
  ASSERT_TRUE(eventually([&] { return posts_.count() > 0; }));
  run->board()->finish(runner::api::RunOutcome::Passed, std::nullopt);
  // This turns false at the end of the run while the view itself is still open: what counts is a
  // desktop run being streamed, not a view being there.
  ASSERT_TRUE(eventually([&] { return !desktop_views(); }));
  // The exact sequence is compared, so a note repeated at each 20 ms beat would fail too.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard guard(mutex);
    return notes == std::vector<bool>{true, false};
  }));
  watch(live, {});
  {
    std::lock_guard guard(mutex);
    // The view had stopped streaming when the run ended, so closing it adds no third entry.
    EXPECT_EQ(notes, (std::vector<bool>{true, false})) << "a view that streamed nothing changed the note";
  }
}

class PairingTest : public ExploreTest {
 protected:
  PairedSettings settings(std::string code = "pair-code") {
    PairedSettings settings;
    settings.server_url = server_.url();
    settings.pair = std::move(code);
    // This number comes back in three places that the tests check: the console line, the
    // check-in's "explore" and the poll's "capacity".
    settings.sessions = 3;
    settings.hostname = "desk-1";
    return settings;
  }
  // The pieces are joined as they come, with no separator added, so the line ends in the expected
  // texts are the pairing's own. Both callables refer to the fixture and lock, because the pairing
  // runs on other threads.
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
  // The callable owns a share of the notifier, so it lives as long as the stop does, even if the
  // test has let go of its own.
  PairedStop stop_on(std::shared_ptr<async::Notify> stop) {
    return [stop]() -> boost::asio::awaitable<Result<void>> {
      (void)co_await stop->wait();
      co_return ok();
    };
  }
  // The pairing's waits (check-ins, the tray, the exploration's) pass on the fixture's clock.
  PairedExtras quick() {
    PairedExtras extras;
    extras.checkin_period = 20ms;
    extras.explore.clock = clock_;
    return extras;
  }
  // Runs the pairing to its end while its clock moves on, 20 ms at a time.
  Result<Result<void>> pair(PairedSettings settings, PairedStop stop, PairedExtras extras) {
    // The runtime's run blocks until the pairing is over, so it gets a thread of its own while
    // this one moves the clock. The references to the arguments hold, because get() below waits
    // for that thread before they go.
    auto pairing = std::async(std::launch::async, [&] {
      return runtime_.run(
          run_paired(std::move(settings), engines_, std::move(stop), console(), std::move(extras)));
    });
    while (pairing.wait_for(5ms) != std::future_status::ready) clock_->advance(20ms);
    // The outer result is the runtime's, the inner one the pairing's own: a refused pairing is a
    // good outer result with an error inside.
    return pairing.get();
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
      {FakeReply{403, "forbidden"}, "HTTP 403: \"forbidden\""},
  };
  for (const auto& c : cases) {
    // Queued once per turn, so each pairing meets exactly the refusal of its case.
    server_.queue("enroll", c.reply);
    auto stop = std::make_shared<async::Notify>();
    auto ran = pair(settings(), stop_on(stop), quick());
    ASSERT_TRUE(ran.has_value());
    // Nothing notifies the stop, so the refusal alone has ended the pairing.
    ASSERT_FALSE(ran.value());
    EXPECT_EQ(ran.value().error().text(), c.error);
  }
  // A refused runner was never paired, so neither the greeting nor the unpairing line is printed.
  EXPECT_EQ(out_, "");
  EXPECT_EQ(server_.requests("enroll").back().headers.at("authorization"), "Bearer pair-code");
}

TEST_F(PairingTest, ServesUntilStoppedWithCasesAfterTheFirstGoodCheckin) {
  server_.on("enroll",
             FakeReply{200, R"({"instance_id":"i-1","token":"tvr_paired","pending_approval":false})"});
  // Queued replies go out before the standing one: the first check-in gets the 500, the later ones
  // the 200.
  server_.queue("checkin", FakeReply{500, "not yet"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600,"drained":{"reason":"x"}})"});
  server_.on("explore/poll", FakeReply{200, R"({"requests":[],"watch":[]})"});
  // The failed unpairing is only reported on the error output; the pairing itself still ends well.
  server_.on("unpair", FakeReply{503, "later"});
  std::atomic<std::size_t> checkins_when_cases_began{0};
  auto stop = std::make_shared<async::Notify>();
  PairedCaseLoop cases = [&]() -> boost::asio::awaitable<void> {
    // The count is taken at the moment the loop begins. The failed check-in and the first good one
    // make two; a value of one would mean that the loop had not waited.
    checkins_when_cases_began = server_.count("checkin");
    // The case loop itself asks for the stop, so the pairing goes on until the loop has begun.
    stop->notify();
    co_return;
  };
  PairedExtras extras = quick();
  extras.case_loop = cases;
  auto ran = pair(settings(), stop_on(stop), extras);
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran.value()) << (ran.value() ? "" : ran.value().error().text());
  EXPECT_GE(checkins_when_cases_began.load(), 2u) << "the case loop began before a check-in went through";
  EXPECT_EQ(out_,
            "Paired: this computer is your exploration runner (3 sessions at once, pages).\n"
            "The assistant and `tavolinctl test explore` use it now. Stop with Ctrl-C.\n"
            "Unpairing\u2026\n");
  EXPECT_EQ(err_, "unpairing failed (HTTP 503: \"later\"); the server removes the runner after an hour\n");
  EXPECT_THAT(logged(), HasSubstr("checkin: HTTP 500: \"not yet\""));
  // The first check-in is the one that was refused; it already carries the full report.
  const auto checkin = json::parse(server_.requests("checkin")[0].body).value();
  EXPECT_EQ(checkin.at("explore").at("sessions"), 3);
  EXPECT_EQ(checkin.at("explore").value("desktop", false), false);
  EXPECT_FALSE(checkin.contains("desktop"));
  EXPECT_FALSE(checkin.contains("usage"));
  EXPECT_FALSE(checkin.contains("load"));
  EXPECT_EQ(checkin.at("test_api"), 1);
  EXPECT_EQ(checkin.at("live"), true);
  EXPECT_EQ(checkin.at("results_dropped"), 0);
  // Both calls carry the token from the enrolment's reply, no longer the pairing code.
  EXPECT_EQ(server_.requests("unpair").at(0).headers.at("authorization"), "Bearer tvr_paired");
  EXPECT_EQ(server_.requests("checkin").at(0).headers.at("authorization"), "Bearer tvr_paired");
  const auto poll = json::parse(server_.requests("explore/poll").at(0).body).value();
  EXPECT_EQ(poll.at("capacity"), 3);
  EXPECT_EQ(poll.at("live"), json::Value::array());
}

// "Stop sharing this desktop" in the worker's tray ends a pairing made with --desktop: the line
// that says so comes before the unpairing, and the pairing's tasks end by their cancellation at
// once, however long their next wait would be.
TEST_F(PairingTest, TheTraysStopEndsAPairingAndItsTasks) {
  server_.on("enroll",
             FakeReply{200, R"({"instance_id":"i-2","token":"tvr_desk","pending_approval":false})"});
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  server_.on("explore/poll", FakeReply{200, R"({"requests":[],"watch":[]})"});
  server_.on("unpair", FakeReply{204, ""});
  engines_->desktop_error.reset();  // the worker starts
  PairedSettings desk = settings();
  desk.desktop = true;
  PairedExtras extras = quick();
  // An hour on the fixture's clock is 180,000 steps of 20 ms, each at least 5 ms of real time: 15
  // minutes. A task that waited for its next check-in would be noticed, while the tray is looked
  // at every 10 ms.
  extras.checkin_period = std::chrono::hours(1);
  extras.tray_period = 10ms;
  // A case loop that only waits, so that its end shows the cancellation.
  extras.case_loop = []() -> boost::asio::awaitable<void> {
    // The notifier is local to the coroutine and nobody else can reach it, so only a cancellation
    // ends the wait.
    async::Notify never_notified;
    (void)co_await never_notified.wait();
  };
  // The tray's stop comes after the first check-in, when the pairing is surely being served.
  std::thread tray([&] {
    if (server_.wait_for("checkin", 1)) engines_->stop_sharing = true;
  });
  auto never = std::make_shared<async::Notify>();
  auto ran = pair(desk, stop_on(never), extras);
  // Joined before the first assertion: a failed ASSERT leaves the function, and destroying a
  // thread that can still be joined would end the whole program.
  tray.join();
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(ran.value()) << (ran.value() ? "" : ran.value().error().text());
  EXPECT_EQ(out_,
            "Paired: this computer is your exploration runner (3 sessions at once, pages and apps).\n"
            "The assistant and `tavolinctl test explore` use it now. Stop with Ctrl-C.\n"
            "Sharing stopped from the tray icon.\n"
            "Unpairing\u2026\n");
  EXPECT_EQ(server_.count("unpair"), 1u);
  const auto checkin = json::parse(server_.requests("checkin").at(0).body).value();
  EXPECT_EQ(checkin.at("explore").at("desktop"), true);
  // Every task let go of the engines: the check-in did not sit out its hour.
  EXPECT_TRUE(eventually([&] { return engines_.use_count() == 1; })) << engines_.use_count();
}

// The runner service reports its exploration capacity and the sessions in use at each check-in: a
// session whose "open" is still being served counts, and stops counting once it is answered.
TEST_F(ExploreTest, ServiceCheckinReportsExplorationSessionsInUse) {
  // With an address, an id and a token on disk the service starts as one already enrolled, and the
  // test needs no enrolment reply.
  ASSERT_TRUE(config::write_state_file(state_dir_.path(), config::State{server_.url(), "i-5", "tvr_token"}));
  server_.on("checkin", FakeReply{200, R"({"next_checkin_s":3600})"});
  const auto session = Uuid::new_v4();
  server_.queue("explore/poll",
                FakeReply{200, R"({"requests":[{"id":")" + Uuid::new_v4().to_string() + R"(","session":")" +
                                   session.to_string() + R"(","op":"open","body":{}}],"watch":[]})"});
  server_.on("explore/poll", FakeReply{200, R"({"requests":[],"watch":[]})"});
  server_.on("explore/answers", FakeReply{200, "{}"});
  // The open will fail once the gate lets it go on. That is enough here, since a failed open is
  // answered like a good one and gives its session back.
  engines_->browser_error = "no browser in this test";
  engines_->gate_probes(1);  // the service's own probe at its start passes
  service::ServiceContext context;
  context.engines = engines_;
  context.clock = clock_;
  context.environment = [](std::string_view) { return std::optional<std::string>(); };
  // The replies put the next check-in an hour away; notifying this brings one forward at the
  // moment the test wants it.
  context.session_change = std::make_shared<async::Notify>();
  context.exploration = service_exploration(ServiceExplorationSettings{2, true}, engines_);
  // Kept aside because the context is moved into the service below.
  const auto session_change = context.session_change;
  service::ServiceSettings with_exploration = settings();
  with_exploration.explore_sessions = 2;
  with_exploration.explore_desktop = true;

  service_testing::RunningService service(runtime_.executor(), with_exploration, std::move(context));
  // Gives the "sessions" part of one check-in's load and checks on the way that the capacity is
  // reported unchanged each time.
  const auto sessions_of = [&](std::size_t index) {
    const auto body = json::parse(server_.requests("checkin").at(index).body).value();
    EXPECT_EQ(body.at("explore"), (json::Value{{"sessions", 2}, {"desktop", true}}));
    return body.at("load").at("sessions");
  };
  // The open waits for its browser: the session is being opened.
  ASSERT_TRUE(server_.wait_for("explore/poll", 2));
  // A second poll means that the first one's reply, with the open in it, has arrived. The first
  // check-in may have gone out before that, so its load is not examined.
  ASSERT_TRUE(server_.wait_for("checkin", 1));
  session_change->notify();
  ASSERT_TRUE(server_.wait_for("checkin", 2));
  EXPECT_EQ(sessions_of(1), (json::Value{{"busy", 1}, {"total", 2}}));
  engines_->open_probes();
  // The answer has to be out before the next check-in is asked for, or the session could still
  // count as busy.
  ASSERT_TRUE(server_.wait_for("explore/answers", 1));
  session_change->notify();
  ASSERT_TRUE(server_.wait_for("checkin", 3));
  EXPECT_EQ(sessions_of(2), (json::Value{{"busy", 0}, {"total", 2}}));
  service.stop();
}

}  // namespace
}  // namespace tav::agent::explore
