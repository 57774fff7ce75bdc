// The page event loop fed by hand against a scripted browser: what it answers, records and fails.
#include "runner/page/page_event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ranges>
#include <string_view>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/json/value.h"
#include "runner/page/navigation_log.h"
#include "runner/page/scripted_browser.h"
#include "testing/eventually.h"
#include "testing/json_members.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tav::testing::member_at;
using testing::ScriptedBrowser;

json::Value parsed_event_json(std::string_view text) { return json::parse(text).value(); }

// Run on the scripted browser, this hands back the executor that the browser's coroutines use, so
// that the loop under test can start its own work there.
asio::awaitable<asio::any_io_executor> current_executor() { co_return co_await asio::this_coro::executor; }

// A browser that answers everything, and keeps each command with its params.
class LoopFixture : public ::testing::Test {
 protected:
  // One command as the browser received it. An empty session stands for a command sent to the
  // browser itself rather than to a page.
  struct Sent {
    std::string session;
    std::string method;
    json::Value params;
  };

  LoopFixture()
      : browser_([this](const std::string& method, const json::Value& params, const std::string& session) {
          // Commands can arrive while the test is reading the lists, so this handler and the
          // readers below share one lock.
          std::lock_guard lock(mutex_);
          sent_.push_back({session, method, params});
          return testing::answer_with(json::Value::object());
        }) {}

  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's files. Tests
    // within one process use the same name, so TearDown clears the directory.
    root_ = fs::temp_directory_path() / ("event-loop-test-" + std::to_string(::getpid()));
    settings_ = std::make_shared<BrowserSettings>();
    // The loop holds this same settings object, so a test can still change it after SetUp, as the
    // one about an unusable password does. The credentials are meant for site.test, which is also
    // the one allowed host.
    settings_->http_auth = HttpAuthState::Ready;
    settings_->user = "u";
    settings_->password_or_message = "pw";
    settings_->auth_hosts = {"site.test"};
    loop_ = std::make_shared<PageLoop>();
    // The loop's commands go out on the browser's executor, while feed handles an event on the
    // test's own thread. State that the handler changes directly can be checked as soon as feed
    // returns; commands have to be waited for with sent().
    loop_->executor = browser_.run(current_executor());
    loop_->context_id = "CTX";
    loop_->connection = browser_.connection();
    loop_->pages = std::make_shared<RunPages>(4);
    loop_->events = std::make_shared<PageEvents>();
    loop_->first_state = new_page_state(0, std::nullopt, nullptr);
    loop_->settings = settings_;
    loop_->allowed_hosts =
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"site.test"});
    // A gate that does not expire and whose deadline is 10 seconds ahead whenever it is asked, so
    // the run's time plays no part here. Failures are kept in the order they come, repeats
    // included.
    loop_->gate = std::make_shared<const api::RunGate>(
        api::RunGate{.expired = [] { return false; },
                     .fail =
                         [this](std::string failure) {
                           std::lock_guard lock(mutex_);
                           failures_.push_back(std::move(failure));
                         },
                     .deadline = [] { return std::chrono::steady_clock::now() + 10s; },
                     .note =
                         [this](std::string note) {
                           std::lock_guard lock(mutex_);
                           // A repeated note is kept once, so notes() tells which hosts were noted
                           // and not how often.
                           if (std::find(notes_.begin(), notes_.end(), note) == notes_.end())
                             notes_.push_back(std::move(note));
                         }});
    // Small bounds that a test can pass with a few events: one download, 100 bytes for a file and
    // 1000 bytes in total.
    loop_->files =
        create_run_files(root_, std::nullopt, DownloadBounds{.count = 1, .bytes = 100, .total = 1000})
            .value();
    loop_->first_page = std::make_shared<FirstPageSlot>();
    // The first page attaches on the browser's session.
    feed("Target.attachedToTarget", R"({"sessionId":"S","targetInfo":{"targetId":"main","type":"page"}})");
    // The page shares first_state with the loop, so the tests can read there what events on
    // session "S" changed. The target id "main" is also the main frame's id in the events fed
    // below, which is how they are told from a child frame's.
    loop_->pages->lock()->pages.push_back(
        std::make_shared<Page>(Page{"S", "main", browser_.connection(), loop_->first_state}));
  }
  // The loop is let go before its files are removed. The form of remove_all that takes an error
  // code does not throw when a file vanishes meanwhile, so the clean-up cannot fail a test.
  void TearDown() override {
    loop_.reset();
    std::error_code ignored;  // the run's own files may be going away in the background
    fs::remove_all(root_, ignored);
  }

  // Hands the event straight to the handler, with no connection in between. Without a session it
  // is an event of the browser itself, as the download reports are.
  void feed(std::string method, std::string_view params, std::optional<std::string> session = std::nullopt) {
    handle_page_event(loop_, cdp::CdpEvent{std::move(method), std::move(session), parsed_event_json(params)});
  }

  // The commands of `method` sent so far, once `count` of them have arrived (or once a hang's bound
  // has passed: a loaded machine may take seconds to send them).
  std::vector<Sent> sent(std::string_view method, std::size_t count = 1) {
    std::vector<Sent> found;
    (void)tav::testing::eventually([&] {
      // Each try counts from nothing; otherwise a command seen by an earlier try would be counted
      // again. When the wait runs out, the shorter list is returned and the caller's check on its
      // size reports it.
      found.clear();
      std::lock_guard lock(mutex_);
      for (const auto& command : sent_) {
        if (command.method == method) found.push_back(command);
      }
      return found.size() >= count;
    });
    return found;
  }
  // Does not wait: it gives what has arrived by now, in order. A caller that needs a certain
  // command waits for it with sent() first.
  std::vector<std::string> sent_methods(std::string_view session) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> methods;
    for (const auto& command : sent_) {
      if (command.session == session) methods.push_back(command.method);
    }
    return methods;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

  // The browser's handler writes to these members, so they are declared before browser_: members
  // are destroyed in reverse order, and the lock and the lists outlive the browser.
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> failures_;
  std::vector<std::string> notes_;
  ScriptedBrowser browser_;
  fs::path root_;
  std::shared_ptr<BrowserSettings> settings_;
  std::shared_ptr<PageLoop> loop_;
};

// The request is for a document and its frame is the page's main frame, so the refusal fails the
// run instead of leaving a note. The message names the host and the full address, query included.
TEST_F(LoopFixture, ARefusedTopLevelNavigationFailsTheRun) {
  feed("Fetch.requestPaused",
       R"({"requestId":"r1","networkId":"n1","frameId":"main","resourceType":"Document",
           "request":{"url":"https://evil.test/login?x=1","method":"GET","headers":{}}})",
       "S");
  const auto failed = sent("Fetch.failRequest");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].session, "S");
  EXPECT_EQ(failed[0].params, parsed_event_json(R"({"requestId":"r1","errorReason":"BlockedByClient"})"));
  EXPECT_EQ(failures(),
            std::vector<std::string>{
                "host guard: navigation to evil.test is outside allowHosts (https://evil.test/login?x=1)"});
  EXPECT_TRUE(notes().empty());
}

TEST_F(LoopFixture, ARefusedFrameDocumentIsNotedNotFailed) {
  for (const char* id : {"r1", "r2"}) {
    feed("Fetch.requestPaused",
         std::string(R"({"requestId":")") + id +
             R"(","frameId":"F1","resourceType":"Document","request":{"url":"https://ads.test/x"}})",
         "S");
  }
  // Both requests are refused, but they concern the same frame and host, so one blocked frame and
  // one note remain. The frame's entry keeps the refused address, which the note leaves out.
  EXPECT_EQ(sent("Fetch.failRequest", 2).size(), 2u);
  EXPECT_TRUE(failures().empty());
  EXPECT_EQ(notes(), std::vector<std::string>{"ads.test"});
  const auto frames = loop_->first_state->frames();
  ASSERT_EQ(frames->blocked_frames.count("F1"), 1u);
  EXPECT_EQ(frames->blocked_frames.at("F1").url, "https://ads.test/x");
}

TEST_F(LoopFixture, AnAllowedRequestGoesOnInTheTestsLanguage) {
  feed("Fetch.requestPaused",
       R"({"requestId":"r1","resourceType":"Script","request":{"url":"https://site.test/app.js",
           "headers":{"Accept-Language":"fr"}}})",
       "S");
  feed("Fetch.requestPaused", R"({"requestId":"r2","request":{"url":"about:blank","headers":{}}})", "S");
  // The page's own Accept-Language is replaced, not joined by a second one. The request for
  // about:blank goes on with nothing but its id, so no headers are overridden there.
  const auto continued = sent("Fetch.continueRequest", 2);
  ASSERT_EQ(continued.size(), 2u);
  EXPECT_EQ(
      continued[0].params,
      parsed_event_json(R"({"requestId":"r1","headers":[{"name":"Accept-Language","value":"en-US"}]})"));
  EXPECT_EQ(continued[1].params, parsed_event_json(R"({"requestId":"r2"})"));
}

TEST_F(LoopFixture, ChallengesGetTheCredentialsOnceAndOnlyFromTheListedServer) {
  // Builds a challenge from the parts that decide the answer. The origin has port 8443 while the
  // settings list the bare host, so the port does not keep the credentials back.
  const auto challenge = [&](const char* id, const char* source, const char* scheme, const char* session) {
    feed("Fetch.authRequired",
         std::string(R"({"requestId":")") + id + R"(","authChallenge":{"source":")" + source +
             R"(","scheme":")" + scheme + R"(","origin":"https://site.test:8443"}})",
         session);
  };
  challenge("a", "Server", "Basic", "S");
  challenge("a", "Server", "Basic", "S");   // asked again: the credentials were refused
  challenge("a", "Server", "Basic", "S2");  // another session: a first challenge
  challenge("b", "Proxy", "Basic", "S");
  challenge("c", "Server", "NTLM", "S");
  // The answers are checked in the order of the challenges. A request is known by its session and
  // id together: "a" is new on S, a repeat the second time, and new again on S2. Sending the same
  // credentials after a refusal would only bring the same challenge back. A proxy and the NTLM
  // scheme are turned down on first sight, and none of this fails the run.
  const auto answers = sent("Fetch.continueWithAuth", 5);
  ASSERT_EQ(answers.size(), 5u);
  const auto provided =
      parsed_event_json(R"({"response":"ProvideCredentials","username":"u","password":"pw"})");
  const auto cancelled = parsed_event_json(R"({"response":"CancelAuth"})");
  EXPECT_EQ(member_at(answers[0].params, "/authChallengeResponse"), provided);
  EXPECT_EQ(member_at(answers[1].params, "/authChallengeResponse"), cancelled);
  EXPECT_EQ(member_at(answers[2].params, "/authChallengeResponse"), provided);
  EXPECT_EQ(member_at(answers[3].params, "/authChallengeResponse"), cancelled);
  EXPECT_EQ(member_at(answers[4].params, "/authChallengeResponse"), cancelled);
  EXPECT_TRUE(failures().empty());
}

TEST_F(LoopFixture, AnUnusablePasswordFailsTheRunAtTheFirstChallenge) {
  settings_->http_auth = HttpAuthState::Unusable;
  // In the unusable state this member holds the reason instead of a password, and the run's
  // failure repeats it after "http auth: ".
  settings_->password_or_message = "PW is not one of the test's secrets";
  feed(
      "Fetch.authRequired",
      R"({"requestId":"a","authChallenge":{"source":"Server","scheme":"basic","origin":"https://site.test"}})",
      "S");
  // The challenge is answered although the run fails, because a request paused for authentication
  // stays paused until it gets an answer.
  EXPECT_EQ(sent("Fetch.continueWithAuth").at(0).params["authChallengeResponse"],
            parsed_event_json(R"({"response":"CancelAuth"})"));
  EXPECT_EQ(failures(), std::vector<std::string>{"http auth: PW is not one of the test's secrets"});
}

TEST_F(LoopFixture, AWorkerIsPreparedWithoutPageDomains) {
  feed("Target.attachedToTarget",
       R"({"sessionId":"W","targetInfo":{"targetId":"w1","type":"service_worker"}})", "S");
  // This command lets the paused worker start and stands last in the list, so once it has arrived
  // the earlier ones can be checked without another wait.
  ASSERT_EQ(sent("Runtime.runIfWaitingForDebugger", 1).size(), 1u);
  auto methods = sent_methods("W");
  ASSERT_GE(methods.size(), 4u);
  // Interception and auto-attach come first, so that the worker's requests and its own child
  // targets are covered before any of its code runs.
  EXPECT_EQ(methods[0], "Fetch.enable");
  EXPECT_EQ(methods[1], "Target.setAutoAttach");
  // The emulation goes beside the list; the list itself keeps its order.
  std::erase_if(methods, [](const std::string& method) {
    // Drops everything but the two commands whose order matters here: network events have to be on
    // before the worker is let go, or its first requests would go unreported.
    return method != "Network.enable" && method != "Runtime.runIfWaitingForDebugger";
  });
  EXPECT_EQ(methods, (std::vector<std::string>{"Network.enable", "Runtime.runIfWaitingForDebugger"}));
  // Reads the commands anew, since the list above has been cut down to two names. A worker has no
  // document, so a command of these domains would not apply to it.
  for (const auto& method : sent_methods("W")) {
    EXPECT_FALSE(method.starts_with("Page.") || method.starts_with("DOM.") ||
                 method.starts_with("Accessibility."))
        << method;
  }
}

TEST_F(LoopFixture, AChildFramesCrashAndLoadLeaveThePageAlone) {
  feed("Target.attachedToTarget", R"({"sessionId":"C","targetInfo":{"targetId":"F2","type":"iframe"}})", "S");
  // The attached frame is recorded under its target id F2, with its session C as the value.
  EXPECT_EQ(loop_->first_state->frames()->child_targets.at("F2"), "C");
  // The same kinds of event arrive on the child's session, where neither may touch the page: no
  // crash, no load counted.
  feed("Inspector.targetCrashed", "{}", "C");
  feed("Page.lifecycleEvent", R"({"frameId":"F2","name":"load"})", "C");
  EXPECT_FALSE(loop_->first_state->crashed.load());
  EXPECT_EQ(loop_->first_state->loads(), 0u);
  // "init" opens a new document and sets loading, and "load" clears it and adds one to the count.
  feed("Page.lifecycleEvent", R"({"frameId":"main","name":"init"})", "S");
  EXPECT_TRUE(loop_->first_state->loading.load());
  feed("Page.lifecycleEvent", R"({"frameId":"main","name":"load"})", "S");
  EXPECT_FALSE(loop_->first_state->loading.load());
  EXPECT_EQ(loop_->first_state->loads(), 1u);
  // Both reports of one document's load count it once; the next document's load counts again.
  feed("Page.loadEventFired", R"({"timestamp":1})", "S");
  EXPECT_EQ(loop_->first_state->loads(), 1u);
  // The same two reports in the other order: the load event takes the count from 1 to 2, and the
  // "load" that follows leaves it there. It is the "init" before them that makes the count ready
  // for another load.
  feed("Page.lifecycleEvent", R"({"frameId":"main","name":"init"})", "S");
  feed("Page.loadEventFired", R"({"timestamp":2})", "S");
  feed("Page.lifecycleEvent", R"({"frameId":"main","name":"load"})", "S");
  EXPECT_EQ(loop_->first_state->loads(), 2u);
  // The report names session C and not the frame, and F2's entry still has to go.
  feed("Target.detachedFromTarget", R"({"sessionId":"C"})", "S");
  EXPECT_TRUE(loop_->first_state->frames()->child_targets.empty());
  // The event that was ignored on session C is, on the page's own session, the crash of the page,
  // and it fails the run.
  feed("Inspector.targetCrashed", "{}", "S");
  EXPECT_TRUE(loop_->first_state->crashed.load());
  EXPECT_EQ(failures(), std::vector<std::string>{"the page crashed"});
}

// One of the main frame's navigation reports, written "<what> [<loader>] [<path>]": "start N /n" (a
// navigation to another document), "same-document N /n#x", "ask /r" (a script or a form asks for a
// page in this tab), "ask-new-tab /r", "refresh /r" (due at once), "refresh-later /r", "cleared",
// "commit N /n" (its "init" and its address), "init N" (its address not reported yet), "load N",
// "load-event" (names no document) or "stop"; "answer" is the command's answer, naming loader "N".
struct Report {
  std::string what;
  std::string loader;
  std::string url;
};

Report read_report(std::string_view text) {
  std::vector<std::string> words;
  for (const auto word : std::views::split(text, ' ')) {
    if (!word.empty()) words.emplace_back(word.begin(), word.end());
  }
  Report report{words.at(0), "", ""};
  const bool names_loader = report.what == "start" || report.what == "same-document" ||
                            report.what == "commit" || report.what == "init" || report.what == "load";
  // Moves past the loader where there is one, so that the address is read from the right place in
  // both forms.
  std::size_t next = 1;
  if (names_loader) report.loader = words.at(next++);
  if (next < words.size()) report.url = "http://site.test" + words.at(next);
  return report;
}

// The method and params of the browser's event for `report`; the address of a commit comes in a
// second event.
std::pair<std::string, json::Value> report_event(const Report& report) {
  const std::string& what = report.what;
  if (what == "start" || what == "same-document") {
    return {"Page.frameStartedNavigating",
            {{"frameId", "main"},
             {"loaderId", report.loader},
             {"url", report.url},
             {"navigationType", what == "start" ? "differentDocument" : "sameDocument"}}};
  }
  if (what == "ask" || what == "ask-new-tab") {
    return {"Page.frameRequestedNavigation",
            {{"frameId", "main"},
             {"reason", "scriptInitiated"},
             {"url", report.url},
             {"disposition", what == "ask" ? "currentTab" : "newTab"}}};
  }
  // The two differ in the delay alone: 0 is due at once and holds the navigation open, while 5
  // lies far enough ahead that the navigation may complete without it.
  if (what == "refresh" || what == "refresh-later") {
    return {"Page.frameScheduledNavigation",
            {{"frameId", "main"},
             {"delay", what == "refresh" ? 0 : 5},
             {"reason", "metaTagRefresh"},
             {"url", report.url}}};
  }
  // "commit" and "init" make the same event here. They differ in the test below, which follows a
  // commit with the event that carries the address.
  if (what == "commit" || what == "init" || what == "load") {
    return {"Page.lifecycleEvent",
            {{"frameId", "main"}, {"loaderId", report.loader}, {"name", what == "load" ? "load" : "init"}}};
  }
  if (what == "load-event") return {"Page.loadEventFired", {{"timestamp", 1}}};
  if (what == "cleared") return {"Page.frameClearedScheduledNavigation", {{"frameId", "main"}}};
  // Whatever was not matched above has to be "stop", so a misspelt report fails the test instead
  // of passing for one.
  EXPECT_EQ(what, "stop");
  return {"Page.frameStoppedLoading", {{"frameId", "main"}}};
}

// Puts the outcome into words for the table. The other address is read for an interrupted
// navigation, where it tells whose document took over.
std::string fare_text(const NavigationLog::Fare& fare) {
  switch (fare.outcome) {
    case NavigationLog::Outcome::Pending:
      return "pending";
    case NavigationLog::Outcome::Complete:
      return "complete";
    case NavigationLog::Outcome::Interrupted:
      return "interrupted by " + fare.other_url;
  }
  return "?";
}

// A navigation is the document that its command's answer names by its loader; once that document has
// committed, the documents its page asks for before it has loaded continue it, and it ends with the
// load of the last of them once the frame has stopped loading. Another navigation's document fails it
// at once. The last rule ("a navigation whose document another replaced before it loaded did not
// complete") failed every page that sends itself on by script, and a navigation that the browser
// dropped for the previous page's waited for the run's deadline.
TEST_F(LoopFixture, ANavigationFollowsItsOwnPagesDocumentsAndNoOthers) {
  struct Case {
    const char* name;
    // The reports in order, separated by "; ".
    const char* reports;
    // How the navigation fares at the first report that settles it, or after the last report.
    std::string fare;
  };
  const std::string previous_page = "interrupted by http://site.test/restless";
  // What decides is whether a document was started before or after N committed. In the chain of
  // two pages R and S start after that commit, so they continue N, and the load of S followed by
  // the stop completes it. In the last case X started before the commit, so its own commit
  // interrupts N even though R had already begun to continue it.
  const Case cases[] = {
      // What held before.
      {"its own document loads", "start N /n; answer; commit N /n; load N; load-event; stop", "complete"},
      {"its load event, which names no document", "start N /n; answer; commit N /n; load-event; stop",
       "complete"},
      {"a server redirect keeps its loader", "start N /moved; answer; commit N /n; load N; stop", "complete"},
      {"the previous page's documents commit and load",
       "start N /n; answer; commit A /a; load A; load-event; commit B /b; load B", "pending"},
      {"the replayed load of the attached document", "load A; start N /n; answer; commit N /n", "pending"},
      {"its document opened again by its script", "start N /n; answer; commit N /n; commit N /n", "pending"},
      {"a stop reported before the navigation started", "stop; start N /n; answer; commit N /n", "pending"},
      {"a stop reported before the answer, with no start reported", "stop; answer", "pending"},
      // Its own page sends itself on.
      {"loaded, while a refresh may still be asked for before the frame stops",
       "start N /n; answer; commit N /n; load N", "pending"},
      {"a script in its head, before its document loads",
       "start N /n; answer; commit N /n; refresh /r; ask /r; start R /r; cleared; commit R /r; load R; stop",
       "complete"},
      {"the page sent on, not loaded yet",
       "start N /n; answer; commit N /n; ask /r; start R /r; commit R /r; stop", "pending"},
      {"a chain of two pages",
       "start N /n; answer; commit N /n; start R /r; commit R /r; start S /s; commit S /s; load S; stop",
       "complete"},
      {"a refresh due at once, asked for after its load",
       "start N /n; answer; commit N /n; load N; refresh /r; stop; ask /r; start R /r; cleared; commit R /r; "
       "load R; stop",
       "complete"},
      {"a form sent on load, started after the stop",
       "start N /n; answer; commit N /n; ask /r; load N; stop; start R /r; commit R /r; load R; stop",
       "complete"},
      {"a refresh due later", "start N /n; answer; commit N /n; load N; refresh-later /r; stop", "complete"},
      {"a page asked for in a new tab", "start N /n; answer; commit N /n; ask-new-tab /r; load N; stop",
       "complete"},
      {"a request that the page dropped",
       "start N /n; answer; commit N /n; refresh /r; cleared; load N; stop", "complete"},
      {"a hash change of its own", "start N /n; answer; commit N /n; same-document N /n#x; load N; stop",
       "complete"},
      {"a document that the browser dropped (no content), its own never loaded",
       "start N /n; answer; commit N /n; ask /r; start R /r; stop", "complete"},
      {"a document whose start was never reported", "answer; commit N /n; commit R /r; load R; stop",
       "complete"},
      // Another navigation's document.
      {"the previous page's navigation, started before the command, commits after its own",
       "start X /restless; start N /n; answer; commit N /n; commit X /restless; load X", previous_page},
      {"the previous page's navigation, started before its own committed, commits after its own load",
       "start N /n; answer; start X /restless; commit N /n; load N; commit X /restless", previous_page},
      {"the previous page's document, its address not reported yet",
       "start N /n; start X /restless; answer; commit N /n; init X", previous_page},
      {"its own never commits: the previous page's loads and the frame stops",
       "start N /n; commit A /restless; answer; start X /restless; commit X /restless; load X; stop",
       previous_page},
      {"the previous page's navigation interrupts the chain",
       "start X /restless; start N /n; answer; commit N /n; start R /r; commit X /restless", previous_page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a state with an empty navigation log, or the documents of one case would
    // count in the next.
    const auto state = new_page_state(0, std::nullopt, nullptr);
    ASSERT_TRUE(state->set_ids({"main", "S"}));
    // Takes the place of the state that SetUp's attach put under "S", so that the events fed below
    // reach this case's log.
    loop_->sessions.insert_or_assign("S", state);
    std::optional<NavigationLog::Course> course;
    NavigationLog::Fare fare;
    for (const auto text : std::views::split(std::string_view(c.reports), std::string_view("; "))) {
      const Report report = read_report(std::string_view(text.begin(), text.end()));
      if (report.what == "answer") {
        // Remembers how far the log had got when the answer came, so that follow() can tell
        // reports from before the answer from later ones. Each case uses loader "N" for the
        // navigation under test.
        course = NavigationLog::Course{.loader = "N", .answered_at = state->navigations().mark()};
      } else {
        auto [method, params] = report_event(report);
        feed(method, json::write_compact(params), "S");
        // The address follows in an event of its own. For "init" it is left out, and the case that
        // uses it expects the address known from the start report.
        if (report.what == "commit") {
          const json::Value frame{{"id", "main"}, {"loaderId", report.loader}, {"url", report.url}};
          feed("Page.frameNavigated", json::write_compact(json::Value{{"frame", frame}}), "S");
        }
      }
      // Asks after each report, from the answer on, and stops at the first settled outcome, as
      // later reports must not change it. A case that expects "pending" thus proves that no report
      // along the way settled it.
      if (course && fare.outcome == NavigationLog::Outcome::Pending)
        fare = state->navigations().follow(*course);
    }
    EXPECT_EQ(fare_text(fare), c.fare);
  }
}

// The note holds the host without the path, and the socket to the allowed host leaves none.
TEST_F(LoopFixture, AWebSocketToAnotherHostIsNotedOnce) {
  feed("Network.webSocketCreated", R"({"requestId":"w","url":"wss://chat.test/s"})", "S");
  feed("Network.webSocketCreated", R"({"requestId":"x","url":"wss://chat.test/t"})", "S");
  feed("Network.webSocketCreated", R"({"requestId":"y","url":"wss://site.test/t"})", "S");
  EXPECT_EQ(notes(), std::vector<std::string>{"chat.test"});
}

TEST_F(LoopFixture, FileChoosersAreLoggedWithTheirMode) {
  feed("Page.fileChooserOpened", R"({"backendNodeId":7,"mode":"selectMultiple"})", "S");
  feed("Page.fileChooserOpened", R"({"backendNodeId":8,"mode":"selectSingle"})", "S");
  feed("Page.fileChooserOpened", R"({"backendNodeId":9})", "S");
  feed("Page.fileChooserOpened", R"({"backendNodeId":3.5})", "S");
  feed("Page.fileChooserOpened", R"({"backendNodeId":10})");
  // Five events, three entries: a node id that is not a whole number and an event without a
  // session are dropped. A chooser whose mode is missing counts as one for a single file.
  const auto logged = loop_->events->file_choosers.entries();
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_TRUE(logged[0].record.multiple);
  EXPECT_FALSE(logged[1].record.multiple);
  EXPECT_FALSE(logged[2].record.multiple);
  EXPECT_EQ(logged[0].record.backend_node_id, 7);
  EXPECT_EQ(logged[0].record.session_id, "S");
}

TEST_F(LoopFixture, ADownloadPastTheCountBoundIsCancelledAndNeverLogged) {
  feed("Browser.downloadWillBegin",
       R"({"guid":"g1","suggestedFilename":"a.txt","url":"https://site.test/a"})");
  feed("Browser.downloadWillBegin",
       R"({"guid":"g2","suggestedFilename":"b.txt","url":"https://site.test/b"})");
  // The first download uses up the bound of one, so the second fails the run and gets no entry in
  // the log.
  ASSERT_EQ(loop_->events->downloads.entries().size(), 1u);
  EXPECT_EQ(failures(), std::vector<std::string>{"bounds: more than 1 downloads"});
  const auto cancelled = sent("Browser.cancelDownload");
  ASSERT_EQ(cancelled.size(), 1u);
  // Downloads belong to the browser and not to a page, so the cancel goes out without a session
  // and names the browser context instead.
  EXPECT_EQ(cancelled[0].session, "");
  EXPECT_EQ(cancelled[0].params, parsed_event_json(R"({"guid":"g2","browserContextId":"CTX"})"));
  // A byte count that is not whole is ignored: the received count stays at 0.
  feed("Browser.downloadProgress", R"({"guid":"g1","receivedBytes":12.5,"state":"inProgress"})");
  EXPECT_EQ(loop_->files->lock_downloads()->at("g1").received, 0u);
  // 101 is one byte past the bound for a file. The run fails again, now for the size, and g1 is
  // cancelled as well, which makes two cancels with that of g2.
  feed("Browser.downloadProgress", R"({"guid":"g1","receivedBytes":101,"state":"inProgress"})");
  EXPECT_EQ(failures().back(), "bounds: download larger than 100 bytes");
  EXPECT_EQ(sent("Browser.cancelDownload", 2).size(), 2u);
}

}  // namespace
}  // namespace tav::runner::page
