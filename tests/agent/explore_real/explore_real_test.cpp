// Exploration against the installed headless Chromium: a browser session opened, stepped,
// observed and closed; the cut of the snapshot and of the title; idle and age limits on a manual
// clock; a session replaced under its id; a trial run with secrets by reference and its thinned
// evidence; and the paired runner serving a session that the fake server hands out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/explore/explore_context.h"
#include "agent/explore/paired.h"
#include "base/async/notify.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/run/run_test.h"
#include "testing/fake_agent_server.h"
#include "testing/fake_engines.h"
#include "testing/secret_pieces.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::agent::explore {
namespace {

// A secret of 100 KiB, longer than every cut.
std::string longest_secret() { return tav::testing::consonant_secret(100 * 1024); }

using namespace std::chrono_literals;
using runner::testing::TestServer;
using tav::testing::FakeReply;
using ::testing::HasSubstr;
using ::testing::Not;

// Long enough for its snapshot to pass the cut; the numbers make each button's name different.
std::string many_buttons() {
  std::string body = "<title>many</title>";
  for (int i = 0; i < 1500; ++i)
    body += "<button>button number " + std::to_string(i) + " of the long list</button>";
  return body;
}

class ExploreRealTest : public runner::testing::SuiteBrowserTest {
 protected:
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    // A fatal failure in the base only leaves the base's SetUp. Without this check the code below
    // would go on with a browser that may not be there.
    if (HasFatalFailure()) return;
    // The suite's browser, whose runs are real ones; no desktop.
    engines_ = std::make_shared<tav::testing::FakeEngines>();
    // The browser and the executor are captured by value, so the callable does not depend on the
    // fixture. Each call makes a new engine value over the same browser connection, with its own
    // binder for the guard proxy.
    engines_->browser_engine = [browser = browser_, executor = runtime_->executor()] {
      return Result<runner::run::BrowserEngine>(runner::run::BrowserEngine{
          browser->connection, browser->files_dir,
          runner::run::guard_proxy_binder(executor, runner::proxy::GuardProxyOptions{})});
    };
    // The fake engines pass the run on to the real run_test, so a trial's script truly acts on the
    // page.
    engines_->run = [](runner::run::RunEngine engine, const runner::run::RunInput& input,
                       const runner::run::RunOptions& options) {
      return runner::run::run_test(std::move(engine), input, options);
    };
  }

  std::shared_ptr<ExploreContext> context(std::uint32_t sessions = 2) {
    ExploreContextOptions options;
    options.sessions = sessions;
    // Session ages and idle times follow this clock, which stands still until a test moves it.
    options.clock = clock_;
    // Bounds that only a hang exceeds: a big page's snapshot on a busy machine takes seconds.
    options.times.open_page = std::chrono::minutes(2);
    options.times.read = std::chrono::minutes(2);
    // The suite's strand stands for the agent strand, which owns the context.
    return std::make_shared<ExploreContext>(
        strand_, client::build_agent_client(server_.url(), client::TlsFiles{}).value(), "tvr_token", engines_,
        nullptr, options);
  }
  // Each request gets a fresh id, while the session's id is the caller's, so that several requests
  // can address one session.
  static wire::ExploreRequest request(std::string op, json::Value body, Uuid session) {
    return wire::ExploreRequest{Uuid::new_v4(), session, std::move(op), std::move(body)};
  }
  // Goes straight to the function that answers a request, without the poll and the answer's post
  // around it. A refusal comes back as an "error" member of the same JSON, not as a failure of
  // this call.
  json::Value ask(const std::shared_ptr<ExploreContext>& explore, std::string op, json::Value body,
                  Uuid session) {
    return run(explore_answer_for(explore, request(std::move(op), std::move(body), session)));
  }
  // The registry belongs to the strand, so even its size is read there.
  std::size_t held(const std::shared_ptr<ExploreContext>& explore) {
    return read_on_strand([explore] { return explore->registry.size(); });
  }

  // On the start page the button changes the text of #out, which shows whether a click took place,
  // and #pw is the field that the trial fills. The long name is 152 letters and a secret of 16,
  // together 168, so a cut at 160 falls inside the secret.
  TestServer pages_{TestServer::html({
      {"/",
       "<title>Start k=s3cr3t</title><button id=go onclick=\"document.querySelector('#out')."
       "textContent='clicked'\">Go</button><p id=out>waiting</p><input id=pw>"},
      {"/many", many_buttons()},
      {"/long-title", "<script>document.title = 'k=s3cr3t ' + 'T'.repeat(300000)</script><p>long</p>"},
      {"/long-name", "<button>" + std::string(152, 'x') + "Zq7Km8QzT5mC5uD9</button>"},
      {"/longest-secret",
       "<input value='" + longest_secret() + "'><script>document.title = '" + longest_secret() +
           "'; const a = document.createElement('a'); a.href = '/' + '" + longest_secret() +
           "'; a.textContent = 'go'; document.body.append(a);</script>"},
  })};
  tav::testing::FakeAgentServer server_;
  std::shared_ptr<tav::testing::FakeEngines> engines_;
  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(time::Timestamp{});
};

TEST_F(ExploreRealTest, BrowserSessionOpensStepsObservesAndCloses) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  const auto opened = ask(explore, "open",
                          json::Value{{"start_url", pages_.url("/?k=s3cr3t")},
                                      {"secret_values", {{"token", "s3cr3t"}}},
                                      {"screenshot", true}},
                          session);
  ASSERT_EQ(opened.value("result", ""), "passed") << json::write_compact(opened);
  // The address and title leave the runner masked like every other text.
  EXPECT_EQ(opened.at("url"), pages_.url("/?k=<secret:token>"));
  EXPECT_EQ(opened.at("title"), "Start k=<secret:token>");
  EXPECT_THAT(opened.at("snapshot").get<std::string>(), HasSubstr("- button \"Go\""));
  EXPECT_THAT(json::write_compact(opened), Not(HasSubstr("s3cr3t")));
  // The picture is there because the request asked for one.
  EXPECT_TRUE(opened.at("screenshot").is_string());
  EXPECT_FALSE(opened.contains("app"));
  EXPECT_EQ(held(explore), 1u);

  const auto clicked = ask(explore, "do", json::Value{{"script", "app.click('#go');\n"}}, session);
  EXPECT_EQ(clicked.value("result", ""), "passed") << json::write_compact(clicked);
  // Without the request for a picture the member is still present, but null.
  EXPECT_TRUE(clicked.at("screenshot").is_null());
  // The script would fail on an element that does not exist. The pass shows that observe runs no
  // script and only reads the page.
  const auto seen = ask(explore, "observe", json::Value{{"script", "app.click('#nothing');"}}, session);
  EXPECT_EQ(seen.value("result", ""), "passed");
  // The text set by the earlier click is still there, so the requests of one session act on one
  // and the same page.
  EXPECT_THAT(seen.at("snapshot").get<std::string>(), HasSubstr("\"clicked\""));

  const auto failing =
      ask(explore, "do", json::Value{{"script", "app.step('check');\napp.assert(false, 'nope');"}}, session);
  EXPECT_NE(failing.value("result", ""), "passed");
  // A failure in the script comes with the line it happened on; the type alone is checked here.
  EXPECT_TRUE(failing.at("line").is_number()) << json::write_compact(failing);

  // An empty object is the whole answer to a close.
  EXPECT_EQ(ask(explore, "close", {}, session), json::Value::object());
  EXPECT_EQ(held(explore), 0u);
  // After the close the id is unknown, and the answer is the same as for a session that expired.
  EXPECT_EQ(ask(explore, "do", json::Value{{"script", ""}}, session).value("error", ""),
            "this runner does not hold the session (it restarted, or the session expired)");
}

TEST_F(ExploreRealTest, SnapshotOfABigPageIsCut) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  const auto opened = ask(explore, "open", json::Value{{"start_url", pages_.url("/many")}}, session);
  const std::string snapshot = opened.value("snapshot", "");
  EXPECT_THAT(snapshot, HasSubstr(" more elements\n"));
  // In the form '- button "button number 100 of the long list"' 1500 lines come to about 69,000
  // bytes, well over 49,152. The spare 2048 bytes leave room for what is added to the cut text,
  // such as the line with the number of elements left out.
  EXPECT_LT(snapshot.size(), 49152u + 2048u);
  (void)ask(explore, "close", {}, session);
}

// A page may set a title of many megabytes; the reply keeps it masked, then cut as the run's other
// texts are.
TEST_F(ExploreRealTest, TitleOfAPageIsMaskedThenCut) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  const auto opened =
      ask(explore, "open",
          json::Value{{"start_url", pages_.url("/long-title")}, {"secret_values", {{"token", "s3cr3t"}}}},
          session);
  // Only the head of the reply goes into the message, because these pages make replies that would
  // flood the log.
  ASSERT_EQ(opened.value("result", ""), "passed") << json::write_compact(opened).substr(0, 2000);
  const std::string masked_head = "k=<secret:token> ";
  // The masked head has 17 characters, so 1004 letters T follow to make 1021. The ellipsis takes 3
  // bytes in UTF-8, which brings the title to 1024. Cutting before masking would give another
  // length, since the label is longer than the secret.
  EXPECT_EQ(opened.value("title", ""), masked_head + std::string(1021 - masked_head.size(), 'T') + "\u2026");
  (void)ask(explore, "close", {}, session);
}

// The snapshot cuts an element's name at 160 characters; it was masked after the cut, so the head of
// a secret across the cut stayed in the clear.
TEST_F(ExploreRealTest, SnapshotMasksANameBeforeItIsCut) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  const auto opened = ask(explore, "open",
                          json::Value{{"start_url", pages_.url("/long-name")},
                                      {"secret_values", {{"token", "Zq7Km8QzT5mC5uD9"}}}},
                          session);
  ASSERT_EQ(opened.value("result", ""), "passed") << json::write_compact(opened).substr(0, 2000);
  const std::string snapshot = opened.value("snapshot", "");
  // The label follows the 152 letters, and its first 8 characters, "<secret:", fill the name up to
  // 160. The cut thus goes through the label and no longer through the secret.
  EXPECT_THAT(snapshot, HasSubstr("- button \"" + std::string(152, 'x') + "<secret:\u2026\""));
  EXPECT_THAT(snapshot, Not(HasSubstr("Zq7Wm2")));
  (void)ask(explore, "close", {}, session);
}

// A secret longer than every cut that the page or the browser makes: a page's title as the page
// cuts it at 65,536 characters, a link's address at 10,000 and a field's text in pieces of 8,192.
// The reply's title showed its first 1,021 characters (all that the clip keeps) and the snapshot
// the pieces' heads; no piece of it of six characters shows now.
TEST_F(ExploreRealTest, ASecretLongerThanTheBrowsersCutsShowsNowhere) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  const std::string secret = longest_secret();
  const auto opened =
      ask(explore, "open",
          json::Value{{"start_url", pages_.url("/longest-secret")}, {"secret_values", {{"big", secret}}}},
          session);
  ASSERT_EQ(opened.value("result", ""), "passed") << json::write_compact(opened).substr(0, 2000);
  // The whole title is the secret, so nothing but its label is left, and that is too short to be
  // cut.
  EXPECT_EQ(opened.value("title", ""), "<secret:big>");
  // The complete reply is searched, with the title, address and snapshot in it. Each piece found
  // is a failure of its own, and the loop goes on to report the others.
  for (const std::string& leak : tav::testing::secret_pieces(json::write_compact(opened), secret))
    ADD_FAILURE() << "a piece of the secret: …" << leak << "…";
  (void)ask(explore, "close", {}, session);
}

TEST_F(ExploreRealTest, SweepEndsIdleAndOldSessions) {
  auto explore = context();
  const auto idle = Uuid::new_v4();
  const auto busy = Uuid::new_v4();
  // Both sessions open at the same reading of the clock, so their ages stay equal and only their
  // use differs.
  ASSERT_EQ(ask(explore, "open", json::Value{{"start_url", pages_.url("/")}}, idle).value("result", ""),
            "passed");
  ASSERT_EQ(ask(explore, "open", json::Value{{"start_url", pages_.url("/")}}, busy).value("result", ""),
            "passed");
  // Used every 299 s, the busy session outlives the idle one's 600 s, but not its own 1800 s.
  for (int i = 0; i < 2; ++i) {
    // The sweeps come at 299 s and 598 s, both short of 600 s, so both sessions stay. The observe
    // after each sweep sets back the idle time of the busy session only.
    clock_->advance(299s);
    run(sweep_ended_sessions(explore));
    EXPECT_EQ(held(explore), 2u);
    (void)ask(explore, "observe", {}, busy);
  }
  clock_->advance(2s);  // 600 s since the idle session's opening
  // The idle session has reached exactly 600 s and goes, so the limit itself already counts as
  // over. The busy one was used 2 s ago.
  run(sweep_ended_sessions(explore));
  EXPECT_EQ(held(explore), 1u);
  for (int i = 0; i < 4; ++i) {
    // Four more steps of 299 s are 1196 s, which with the first 600 s makes an age of 1796 s. The
    // observe before each sweep keeps the idle time at zero.
    clock_->advance(299s);
    (void)ask(explore, "observe", {}, busy);
    run(sweep_ended_sessions(explore));
  }
  EXPECT_EQ(held(explore), 1u);  // 1796 s old
  clock_->advance(4s);
  // The age is now exactly 1800 s while the last use was 4 s ago, so it is the age limit that ends
  // the session.
  run(sweep_ended_sessions(explore));
  EXPECT_EQ(held(explore), 0u);
  EXPECT_EQ(ask(explore, "observe", {}, busy).value("error", ""),
            "this runner does not hold the session (it restarted, or the session expired)");
}

TEST_F(ExploreRealTest, SessionReplacedUnderItsIdIsClosed) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  ASSERT_EQ(ask(explore, "open", json::Value{{"start_url", pages_.url("/")}}, session).value("result", ""),
            "passed");
  // The test keeps its own share of the first session, so it can still be asked for its state
  // after the registry has let go of it.
  const std::shared_ptr<runner::explore::ExploreSession> first =
      read_on_strand([&] { return explore->registry.at(session).session->session; });
  ASSERT_EQ(ask(explore, "open", json::Value{{"start_url", pages_.url("/")}}, session).value("result", ""),
            "passed");
  // Waited for, since the old session may still be closing when the second open has been answered.
  EXPECT_TRUE(runner::testing::eventually([&] { return first->closed(); }))
      << "the replaced session kept its page open";
  // The new session takes the place of the old one and does not use up a second of the context's
  // two.
  EXPECT_EQ(held(explore), 1u);
  (void)ask(explore, "close", {}, session);
}

TEST_F(ExploreRealTest, ClosedSessionAnswersTheGoneSurfaceThenIsNotHeld) {
  auto explore = context();
  const auto session = Uuid::new_v4();
  ASSERT_EQ(ask(explore, "open", json::Value{{"start_url", pages_.url("/")}}, session).value("result", ""),
            "passed");
  // The registry's entry is shared and not removed, so the session can be closed below without the
  // registry hearing of it, as when a page goes away by itself.
  const std::shared_ptr<LockedSession> locked =
      read_on_strand([&] { return explore->registry.at(session).session; });
  // The session is passed as a parameter, so the coroutine's own frame holds a share of it until
  // the close is done.
  run([](std::shared_ptr<LockedSession> target) -> boost::asio::awaitable<void> {
    co_await target->session->close();
  }(locked));
  // The first request finds the entry with its surface gone, says so and drops the entry.
  EXPECT_EQ(ask(explore, "do", json::Value{{"script", ""}}, session).value("error", ""),
            "the page crashed, the browser stopped or the app's worker ended; open a new session");
  // The same request now meets an id that is no longer held and gets the other error.
  EXPECT_EQ(ask(explore, "do", json::Value{{"script", ""}}, session).value("error", ""),
            "this runner does not hold the session (it restarted, or the session expired)");
}

TEST_F(ExploreRealTest, TrialRunsWithSecretsByReferenceAndThinnedEvidence) {
  auto explore = context();
  // In these raw strings \n stays two characters, which the JSON reader turns into the script's
  // line ends. The secrets name references and not values: "pw" stands for db@v2 and "other" for
  // vault-x.
  const std::string test =
      R"({"name":"trial","timeout":"30s","evidence":"always","browser":{"startUrl":")" + pages_.url("/") +
      R"("},"secrets":{"pw":"db@v2","other":"vault-x"},"script":"app.step('look');\n)"
      R"(app.screenshot('one');\napp.screenshot('two');\napp.screenshot('three');\n)"
      R"(app.fill('#pw', app.secret('pw'));\napp.expectValue('#pw', 'nope');\n","script_hash":"h"})";
  // Two versions of one secret are given, but the test refers only to db@v2. The withheld vault-x
  // does no harm, since the script never asks for "other".
  const auto body = json::Value{{"test", json::parse(test).value()},
                                {"secrets", {{"db", "hunter2"}, {"db@v2", "wrong"}}},
                                {"secrets_withheld", {{"vault-x", "not granted"}}}};
  // The session id is a new one: a trial needs no session opened before it.
  const auto answer = ask(explore, "try", body, Uuid::new_v4());
  ASSERT_FALSE(answer.contains("error")) << json::write_compact(answer);
  const std::string text = json::write_compact(answer);
  // The value of "db" was sent along but not referred to, and it must not turn up in the answer
  // either.
  EXPECT_THAT(text, Not(HasSubstr("hunter2")));
  // The field is filled with "wrong" and expected to hold "nope", so the last step fails. That is
  // a result of the trial and not an error of the request.
  EXPECT_EQ(answer.at("result"), "failed") << answer.value("message", "");
  // A trial answers no monitor; the test's name was once sent as one.
  EXPECT_FALSE(answer.contains("monitor")) << text.substr(0, 200);
  const auto& evidence = answer.at("evidence");
  std::size_t screenshots = 0;
  std::uint64_t frame_bytes = 0;
  for (const auto& part : evidence) {
    std::vector<std::string> keys;
    for (auto it = part.begin(); it != part.end(); ++it) keys.push_back(it.key());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    if (part.at("kind") == "screenshot") ++screenshots;
    // Base64 carries 3 bytes in 4 characters, so the length times 3/4 gives the decoded size, with
    // any padding counted in.
    if (part.at("kind") == "frame") frame_bytes += part.at("data").get<std::string>().size() * 3 / 4;
    if (part.at("kind") == "snapshot") {
      EXPECT_TRUE(part.contains("text"));
    }
  }
  // The script takes three screenshots and the thinned evidence keeps one of them.
  EXPECT_EQ(screenshots, 1u);
  // The frames together stay within 3 MiB, 3 times 1,048,576 bytes.
  EXPECT_LE(frame_bytes, 3'145'728u);
  for (const auto& step : answer.at("steps")) {
    // A step names its evidence by position in the list. Since parts were taken out, a position
    // from before the thinning could point past the end.
    for (const auto& position : step.at("evidence")) {
      EXPECT_LT(position.get<std::size_t>(), evidence.size());
    }
  }
}

TEST_F(ExploreRealTest, PairedRunnerServesABrowserSessionEndToEnd) {
  const auto session = Uuid::new_v4();
  const auto open_id = Uuid::new_v4();
  const auto do_id = Uuid::new_v4();
  const auto close_id = Uuid::new_v4();
  server_.on("enroll", FakeReply{200, R"({"instance_id":"i","token":"tvr_p","pending_approval":false})"});
  server_.on("checkin", FakeReply{200, "{}"});
  server_.on("unpair", FakeReply{204, ""});
  // The body goes in as ready JSON and is not quoted, unlike the op, so a caller passes an object
  // such as {}.
  auto wrap = [&](const Uuid& id, std::string op, std::string body) {
    return R"({"requests":[{"id":")" + id.to_string() + R"(","session":")" + session.to_string() +
           R"(","op":")" + op + R"(","body":)" + body + R"(}],"watch":[]})";
  };
  // The queued open is handed out once; the polls after it fall to the handler below until
  // something else is queued.
  server_.queue("explore/poll",
                FakeReply{200, wrap(open_id, "open", R"({"start_url":")" + pages_.url("/") + "\"}")});
  // The short sleep stands in for a poll that the server holds open; without it the runner would
  // ask again at once, over and over.
  server_.on("explore/poll", [](const tav::testing::FakeRequest&) {
    std::this_thread::sleep_for(50ms);
    return FakeReply{200, R"({"requests":[],"watch":[]})"};
  });
  // Atomic because the handler that counts does not run on the test's thread.
  std::atomic<int> answers{0};
  server_.on("explore/answers", [&](const tav::testing::FakeRequest&) {
    // Each answer brings on the next request: the first one queues the click, the second the
    // close. The requests thus arrive one by one, and the third answer is that of the close.
    const int seen = ++answers;
    if (seen == 1)
      server_.queue("explore/poll", FakeReply{200, wrap(do_id, "do", R"({"script":"app.click('#go');"})")});
    if (seen == 2) server_.queue("explore/poll", FakeReply{200, wrap(close_id, "close", "{}")});
    return FakeReply{200, "{}"};
  });
  auto stop = std::make_shared<async::Notify>();
  // The session starts the real browser, which a loaded machine may take most of a minute to start:
  // the bounds only end a hang.
  std::thread stopper([&] {
    // The wait's outcome is not used: after three minutes the pairing is stopped all the same, and
    // the count of answers below then fails the test.
    server_.wait_for("explore/answers", 3, std::chrono::minutes(3));
    stop->notify();
  });
  PairedSettings settings;
  settings.server_url = server_.url();
  settings.pair = "code";
  settings.sessions = 1;
  std::string out;
  // The output is collected without a lock and read only after the pairing has ended.
  PairedConsole console{[&](std::string_view line) { out += line; }, [](std::string_view) {}};
  PairedStop stopped = [stop]() -> boost::asio::awaitable<Result<void>> {
    (void)co_await stop->wait();
    co_return ok();
  };
  PairedExtras extras;
  extras.checkin_period = 1s;
  // Four minutes, longer than the stopper's three, so that a stuck session is first ended by the
  // stop and this bound is only the last resort.
  auto paired = runtime_->run(
      async::with_timeout(run_paired(settings, engines_, std::move(stopped), std::move(console), extras),
                          std::chrono::minutes(4)));
  // Joined before the assertions, since leaving the test with the thread still joinable would end
  // the program.
  stopper.join();
  // Three results lie in one another: the runtime's, the timeout's and the pairing's own. The
  // order of the checks matters, as each one opens the next.
  ASSERT_TRUE(paired && paired.value() && paired.value().value());
  const auto posts = server_.requests("explore/answers");
  ASSERT_EQ(posts.size(), 3u);
  // Sorted by request id, so the checks do not depend on the order in which the answers were
  // posted.
  std::map<std::string, json::Value> by_id;
  for (const auto& post : posts) {
    auto body = json::parse(post.body).value();
    by_id[body.at("id").get<std::string>()] = body.at("answer");
    EXPECT_EQ(post.headers.at("authorization"), "Bearer tvr_p");
  }
  EXPECT_EQ(by_id[open_id.to_string()].value("result", ""), "passed");
  EXPECT_EQ(by_id[do_id.to_string()].value("result", ""), "passed");
  EXPECT_EQ(by_id[close_id.to_string()], json::Value::object());
  // Only the word is looked for here, and the count below shows that the server was told exactly
  // once.
  EXPECT_THAT(out, HasSubstr("Unpairing"));
  EXPECT_EQ(server_.count("unpair"), 1u);
}

}  // namespace
}  // namespace tav::agent::explore
