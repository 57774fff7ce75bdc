// A run's browser context against the installed headless Chromium: its emulation and cookies, its
// pop-ups, dialogs, responses and downloads as the script's waits see them, and its close.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "base/digest.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/page/ax_snapshot.h"
#include "runner/page/cookies.h"
#include "runner/page/downloads.h"
#include "runner/page/page_event_loop.h"
#include "runner/page/page_pictures.h"
#include "runner/page/test_context.h"
#include "runner/page/waits.h"
#include "testing/json_members.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::runner::page {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;
using ::testing::HasSubstr;
using testing::kBound;
using testing::Route;
using ::testing::StartsWith;
using testing::TestServer;

namespace fs = std::filesystem;
namespace asio = boost::asio;

// Drives whole run contexts in a real browser and checks them through DevTools commands, the test
// server's request log and the files left on disk. `TestContextTest` serves pages, opens contexts
// and runs the script's waits; `PageTrafficTest` adds a second server that is also the context's
// proxy. `TestGate` collects the failures and notes that the page code reports, and the tests read
// them from there. A typical test opens a context, loads a page, acts through `evaluate`, waits
// for the outcome and closes the context while the fixture's server and gate still exist.
const std::string kFileText = "downloaded text\n";

// The attachment header makes the browser download `/file.txt` instead of showing it. Its body is
// `kFileText`, from which the download test also computes the expected size and digest.
std::map<std::string, Route> routes() {
  return {
      {"/", {.body = "<title>first</title><p>first page</p>"}},
      {"/second.html", {.body = "<title>second</title><p>second page</p>"}},
      {"/api/items", {.content_type = "application/json", .body = "[]"}},
      {"/file.txt",
       {.content_type = "text/plain",
        .body = kFileText,
        .extra_headers = "Content-Disposition: attachment; filename=\"file.txt\"\r\n"}},
  };
}

// The run's control as these tests drive it: never over, failures and notes kept.
struct TestGate {
  // Guards `failures` and `notes`, so that the gate's callbacks and the test's own thread can use
  // them at the same time.
  std::mutex mutex;
  std::vector<std::string> failures;
  // A set, so a host noted several times counts once and tests can compare the whole collection.
  std::set<std::string> notes;
  // Its callbacks hold a plain pointer to this object, so whatever shares the gate must stop
  // calling it before the `TestGate` is destroyed.
  std::shared_ptr<const api::RunGate> gate;

  // `deadline` is worked out anew at each call, so it is `kBound` away from the moment of asking
  // and a long test does not use it up.
  TestGate() {
    gate = std::make_shared<const api::RunGate>(
        api::RunGate{.expired = [] { return false; },
                     .fail =
                         [this](std::string failure) {
                           std::lock_guard lock(mutex);
                           failures.push_back(std::move(failure));
                         },
                     .deadline = [] { return std::chrono::steady_clock::now() + kBound; },
                     .note =
                         [this](std::string note) {
                           std::lock_guard lock(mutex);
                           notes.insert(std::move(note));
                         }});
  }
  // Returns a copy taken under the lock, so a polling check can look at it while further failures
  // are added.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return failures;
  }
  std::set<std::string> noted() {
    std::lock_guard lock(mutex);
    return notes;
  }
};

// GoogleTest builds a new fixture for each test, so the server, its port and the gate start fresh.
// The browser is shared, which is why the tests close the contexts they open.
class TestContextTest : public testing::SuiteBrowserTest {
 protected:
  // Without a session the command goes to the browser itself, as `Target.*` and `Storage.*` do
  // here; with one it goes to that page. A refused command is recorded as a test failure and
  // yields an empty value, so the test carries on. The error text after `<<` is evaluated only
  // when the expectation fails, so a good answer is not asked for its error.
  json::Value command(std::optional<std::string> session, std::string method,
                      json::Value params = json::Value::object()) {
    auto answer = run(
        cdp::send_command(browser_->connection, std::move(session), std::move(method), std::move(params)));
    EXPECT_TRUE(answer.has_value()) << answer.error().text();
    return answer ? std::move(answer).value() : json::Value();
  }

  // Names the test server as the context's proxy.
  ContextBrowser context_browser() { return context_via(server_.address()); }

  OpenedContext open(SessionSettings settings = {},
                     ContextBounds bounds = {.pages = 4, .download_bytes = 1 << 20},
                     std::optional<fs::path> keep = std::nullopt) {
    if (settings.start_url.empty()) settings.start_url = server_.url("/");
    auto opened = run(open_test_context(std::move(settings), {"127.0.0.1"}, std::move(keep), nullptr,
                                        context_browser(), gate_.gate, bounds));
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    return std::move(opened).value();
  }

  // Navigates the current page to `url` and waits for the load of that document. A load alone is not
  // enough: the load of the page's first blank document can arrive after the context opened, and
  // counted as the navigation's it ended the wait before the navigation had begun.
  void go(OpenedContext& opened, const std::string& url) {
    // Read before the navigation is sent: a count taken afterwards could already include the new
    // load, and the check below would then wait for one more that never comes.
    const auto loads = opened.page->state->loads();
    command(opened.page->session_id, "Page.navigate", {{"url", url}});
    EXPECT_TRUE(testing::eventually([&] {
      if (opened.page->state->loads() <= loads) return false;
      // Not `command`: an evaluation that meets the document being replaced fails, and is asked again.
      const auto answer = run(cdp::send_command(
          browser_->connection, opened.page->session_id, "Runtime.evaluate",
          {{"expression", "location.href + ' ' + document.readyState"}, {"returnByValue", true}}));
      // The text must match exactly, so `url` has to be spelled as the browser reports it. A
      // redirect, or an address that the browser rewrites, would never compare equal and the check
      // would run out of time.
      return answer.has_value() && json::value_at(answer.value(), "/result/value") == url + " complete";
    })) << url;
  }
  void navigate(OpenedContext& opened, const std::string& path) { go(opened, server_.url(path)); }

  // `awaitPromise` lets an expression be a promise, and `returnByValue` brings its result back as
  // JSON. `userGesture` makes the script count as a user's action, which pop-ups and file choosers
  // need. Callers end an expression with `, true` where its own value, such as a window, could not
  // be turned into JSON.
  json::Value evaluate(const Page& page, const std::string& expression) {
    const auto answer = command(
        page.session_id, "Runtime.evaluate",
        {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}, {"userGesture", true}});
    return json::value_at(answer, "/result/value");
  }

  // Runs one script wait as a step would, with its arguments written as JSON text. `context_` is
  // replaced on each call and outlives it, so a test can read the `page_number` and `summary` that
  // the latest wait left there, but not those of an earlier one. The parsed arguments are locals
  // that last until `run` has returned.
  api::StepResult<json::Value> wait(OpenedContext& opened, const char* kind, const char* object,
                                    const char* options = "null") {
    context_ = WaitContext{.gate = gate_.gate.get(), .browser = &opened};
    const auto parsed_object = json::parse(object).value();
    const auto parsed_options = json::parse(options).value();
    return run(wait_for(context_, kind, parsed_object, parsed_options));
  }

  std::vector<std::string> context_ids() {
    std::vector<std::string> ids;
    const auto answer = command(std::nullopt, "Target.getBrowserContexts");
    for (const auto& id : member_at(answer, "/browserContextIds")) ids.push_back(id);
    return ids;
  }

  // Every context, page and run directory of the run is gone.
  void expect_nothing_left(const std::string& context_id, const fs::path& run_dir) {
    // Polled, because the context may still be listed for a moment after the close has returned.
    EXPECT_TRUE(testing::eventually([&] {
      const auto ids = context_ids();
      return std::find(ids.begin(), ids.end(), context_id) == ids.end();
    }));
    // Asked only once the context is gone from the list; an earlier look could still find targets
    // that are on their way out.
    const auto targets = command(std::nullopt, "Target.getTargets");
    for (const auto& target : member_at(targets, "/targetInfos"))
      EXPECT_NE(json::text_or_empty(target, "browserContextId"), context_id);
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(run_dir); }));
  }

  TestServer server_{routes()};
  TestGate gate_;
  WaitContext context_;
};

TEST_F(TestContextTest, GivesTheRunItsEmulationAndCookiesAndLeavesNothingOnClose) {
  SessionSettings settings;
  settings.locale = "de-DE";
  settings.timezone = "Asia/Tokyo";
  settings.color_scheme = "dark";
  settings.viewport = {.width = 900, .height = 700, .device_scale_factor = 1.0, .mobile = false};
  // The page asks for its position below and must get exactly this latitude, a value that a double
  // holds without rounding.
  settings.geolocation = spec::Geolocation{.latitude = 48.5, .longitude = 9.25, .accuracy = std::nullopt};
  // Both permissions are requested, yet the page is expected to read "granted" for geolocation and
  // "denied" for the camera.
  settings.permissions = {"geolocation", "camera"};
  settings.cookies = {{.name = "plain",
                       .value = "one",
                       .domain = std::nullopt,
                       .path = "/",
                       .secure = false,
                       .http_only = false,
                       .same_site = "Lax"},
                      {.name = "scoped",
                       .value = "two",
                       .domain = "127.0.0.1",
                       .path = "/",
                       .secure = false,
                       .http_only = true,
                       .same_site = "Strict"}};
  auto opened = open(settings);
  ASSERT_NE(opened.context, nullptr);
  // The id and the directory are copied before the close, so that the check afterwards need not
  // reach into a closed context.
  const std::string context_id = opened.context->browser_context_id();
  const fs::path run_dir = opened.files->dir();
  EXPECT_TRUE(fs::is_directory(run_dir / "downloads"));
  EXPECT_TRUE(opened.page->state->ready.load());
  navigate(opened, "/");

  // Packs all readings into one JSON string, so a single evaluation sees them together. A refused
  // position resolves with its message instead of rejecting, and so shows up as a wrong `latitude`
  // next to the other values.
  const auto seen = evaluate(*opened.page, R"(
    (async () => JSON.stringify({
      lang: navigator.language,
      tz: Intl.DateTimeFormat().resolvedOptions().timeZone,
      width: innerWidth, height: innerHeight,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
      agent: navigator.userAgent,
      cookies: document.cookie,
      geolocation: (await navigator.permissions.query({name: 'geolocation'})).state,
      camera: (await navigator.permissions.query({name: 'camera'})).state,
      latitude: await new Promise(done => navigator.geolocation.getCurrentPosition(
          p => done(p.coords.latitude), e => done(e.message))),
    }))())");
  const auto values = json::parse(seen.get<std::string>()).value();
  EXPECT_EQ(member_at(values, "/lang"), "de-DE");
  EXPECT_EQ(member_at(values, "/tz"), "Asia/Tokyo");
  EXPECT_EQ(member_at(values, "/width"), 900);
  EXPECT_EQ(member_at(values, "/height"), 700);
  EXPECT_EQ(member_at(values, "/dark"), true);
  // The run's emulation leaves the user agent alone: the page must see the same one that the
  // browser reports for itself.
  EXPECT_EQ(member_at(values, "/agent"),
            json::text_or_empty(command(std::nullopt, "Browser.getVersion"), "userAgent"));
  EXPECT_EQ(member_at(values, "/cookies"), "plain=one");  // the httpOnly cookie is not the page's to read
  EXPECT_EQ(member_at(values, "/geolocation"), "granted");
  EXPECT_EQ(member_at(values, "/camera"), "denied");
  EXPECT_EQ(member_at(values, "/latitude"), 48.5);
  // Checked at the server, because the page cannot see these: the language header and the httpOnly
  // cookie, which is hidden from scripts but still sent. The newest request is the one made by
  // `navigate`.
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(requests.back(), HasSubstr("Accept-Language: de-DE"));
  EXPECT_THAT(requests.back(), HasSubstr("scoped=two"));

  const auto cookies =
      command(std::nullopt, "Storage.getCookies", {{"browserContextId", context_id}})["cookies"];
  std::vector<std::string> records;
  for (const auto& cookie : cookies)
    records.push_back(json::write_compact(cookie_record(cookie, api::SecretMask())));
  // The browser promises no order for its cookies, so the records are sorted as text. Both read
  // alike up to `httpOnly`, where "false" sorts before "true" and puts `plain` first.
  std::sort(records.begin(), records.end());
  // `expires` is null because both are session cookies. The record of the httpOnly cookie has no
  // `value`, while the one that scripts can read keeps it.
  EXPECT_EQ(
      records,
      (std::vector<std::string>{
          R"({"domain":"127.0.0.1","expires":null,"httpOnly":false,"name":"plain","path":"/","sameSite":"Lax","secure":false,"value":"one"})",
          R"({"domain":"127.0.0.1","expires":null,"httpOnly":true,"name":"scoped","path":"/","sameSite":"Strict","secure":false})"}));

  run(close_test_context(opened));
  expect_nothing_left(context_id, run_dir);
}

TEST_F(TestContextTest, PopupsJoinWithTheirOpenerAndThePageWaitFindsThem) {
  auto opened = open();
  navigate(opened, "/");
  evaluate(*opened.page, "window.open('/second.html'), true");
  // The pop-up joins the list when the browser's event has been handled, which may be after
  // `window.open` returned.
  EXPECT_TRUE(testing::eventually([&] { return opened.pages->lock()->pages.size() == 2; }));
  // The pop-up's address may come late on a loaded machine: the wait ends as soon as it has come.
  const auto found = wait(opened, "page", R"({"page":"second"})", R"({"timeout":60000})");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  // Pages are numbered in the order they opened, from 0, so the first pop-up is 1.
  EXPECT_EQ(member_at(found.value(), "/index"), 1);
  EXPECT_THAT(json::write_compact(member_at(found.value(), "/url")), HasSubstr("/second.html"));
  // A page wait that succeeds also moves the run. `page_number`, `opened.page` and the list's
  // `current` must all name page 1 afterwards, or later steps would act on the wrong page.
  EXPECT_EQ(context_.page_number, 1u);
  EXPECT_EQ(opened.page->state->index(), 1u);
  EXPECT_EQ(opened.page->state->opener(), 0u);
  EXPECT_EQ(opened.pages->lock()->current, 1u);
  EXPECT_TRUE(opened.page->state->ready.load());

  // A number outside the list is an error that names the valid range, whereas an address that no
  // page has yet is waited for and ends as a failed step.
  EXPECT_EQ(wait(opened, "page", R"({"page":7})").error(),
            api::StepError::error("no page 7: the run opened pages 0 to 1"));
  const auto missing = wait(opened, "page", R"({"page":"nowhere"})", R"({"timeout":300})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), api::StepError::Kind::Fail);
  // (The seconds named are those the wait took, which a loaded machine stretches.)
  EXPECT_THAT(missing.error().message(), StartsWith(R"(no other page's URL contains "nowhere" within )"));
  // The run is on page 1 now, and the wait looks among the other pages, so the message lists page
  // 0 alone.
  EXPECT_THAT(missing.error().message(), HasSubstr("s (open: 0 " + server_.url("/") + ")"));

  const auto back = wait(opened, "page", R"({"page":0})");
  ASSERT_TRUE(back.has_value());
  // Page 0 is expressed by no number at all, where the move to the pop-up gave 1.
  EXPECT_EQ(context_.page_number, std::nullopt);
  EXPECT_EQ(opened.page->state->index(), 0u);

  // The pop-up closing while it is not current changes nothing but its flag.
  auto second = opened.pages->lock()->pages[1];
  command(std::nullopt, "Target.closeTarget", {{"targetId", second->target_id}});
  EXPECT_TRUE(testing::eventually([&] { return second->state->closed.load(); }));
  // A closed page keeps its place in the list, so number 1 still means the pop-up and the answer
  // is "closed" rather than "no page 1".
  EXPECT_EQ(wait(opened, "page", R"({"page":1})").error(), api::StepError::fail("page 1 closed"));
  EXPECT_TRUE(gate_.seen().empty());
  run(close_test_context(opened));
}

TEST_F(TestContextTest, APopupBeyondThePageLimitFailsTheRunAndIsClosed) {
  // The page that the run opens already uses up the limit of 1, so the first pop-up is one too
  // many.
  auto opened = open({}, {.pages = 1, .download_bytes = 1024});
  navigate(opened, "/");
  evaluate(*opened.page, "window.open('/second.html'), true");
  EXPECT_TRUE(testing::eventually([&] { return !gate_.seen().empty(); }));
  EXPECT_EQ(gate_.seen(), std::vector<std::string>{"bounds: more than 1 pages open"});
  // The refused pop-up must not join the list, where a page wait could choose it.
  EXPECT_EQ(opened.pages->lock()->pages.size(), 1u);
  const std::string context_id = opened.context->browser_context_id();
  // The browser is asked directly, since the run's list says nothing about a page it refused. Only
  // targets of this context with the type "page" count, each true comparison adding 1 to the sum,
  // and the closing takes a moment.
  EXPECT_TRUE(testing::eventually([&] {
    int pages = 0;
    const auto targets = command(std::nullopt, "Target.getTargets");
    for (const auto& target : member_at(targets, "/targetInfos")) {
      pages += json::text_or_empty(target, "browserContextId") == context_id &&
               json::text_or_empty(target, "type") == "page";
    }
    return pages == 1;
  }));
  run(close_test_context(opened));
}

TEST_F(TestContextTest, AnswersDialogsByTheRuleAndTheDialogWaitFindsThem) {
  auto opened = open();
  navigate(opened, "/");
  // Asks for a new mark in the event log, as an input action does. The waits below consider what
  // happened from that point on, which their messages call "since the last input action".
  event_offset_ms(*opened.events, ++opened.events->mark_requests);
  // The rule has to be set before the dialog opens, because a dialog is answered when it appears
  // and not when a wait asks for it.
  set_dialog_answers(*opened.events, {.text = "typed", .accept = true});
  // The timer lets this evaluation return before the prompt opens; called directly, `prompt` would
  // hold the evaluation until it was answered.
  evaluate(*opened.page, "setTimeout(() => { window.answer = prompt('your name?', 'default'); }, 10), true");
  const auto prompt = wait(opened, "dialog", R"({"dialog":"name"})");
  ASSERT_TRUE(prompt.has_value()) << prompt.error().message();
  EXPECT_EQ(json::write_compact(prompt.value()),
            R"({"answer":"accepted","message":"your name?","type":"prompt"})");
  // The summary has one member more than the script's result: it says that a text was given,
  // without repeating "typed".
  EXPECT_EQ(json::write_compact(*context_.summary),
            R"({"answer":"accepted","message":"your name?","type":"prompt","with_text":true})");
  // The page stores the text only after `prompt` has returned, which can be later than the wait
  // that found the dialog.
  EXPECT_TRUE(testing::eventually([&] { return evaluate(*opened.page, "window.answer") == "typed"; }));

  set_dialog_answers(*opened.events, {.text = std::nullopt, .accept = false});
  // Called directly this time: the evaluation can finish only if the dialog is answered while the
  // command is still pending.
  EXPECT_EQ(evaluate(*opened.page, "confirm('sure?')"), false);
  // An empty text is contained in every message. The answer "dismissed" shows that the wait found
  // the confirm and not the accepted prompt again.
  const auto confirm = wait(opened, "dialog", R"({"dialog":""})");
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(member_at(confirm.value(), "/answer"), "dismissed");

  const auto start = std::chrono::steady_clock::now();
  // The prompt about the name was already handed out by the first wait, so this one finds nothing
  // and runs into its timeout.
  const auto none = wait(opened, "dialog", R"({"dialog":"name"})", R"({"timeout":200})");
  // The wait kept its own 200 ms rather than the run's deadline, a bound away: a loaded machine
  // stretches the one, never to the other.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound / 2);
  EXPECT_EQ(none.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(none.error().message(),
              StartsWith(R"(no dialog whose message contains "name" since the last input action within )"));
  run(close_test_context(opened));
}

TEST_F(TestContextTest, TheResponseWaitTakesAFinishedRequestOnce) {
  auto opened = open();
  navigate(opened, "/");
  event_offset_ms(*opened.events, ++opened.events->mark_requests);
  // The evaluation awaits the fetch, so the response is there before the wait begins; the wait
  // must find it in the log of past events and not just watch for new ones.
  evaluate(*opened.page, "fetch('/api/items?x=1', {method: 'POST', body: 'x'}).then(r => r.status)");
  // The address matches by a part of it, with the query left out, and "post" matches the request's
  // POST in spite of its case.
  const auto found = wait(opened, "response", R"({"response":"/api/items","method":"post"})");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(member_at(found.value(), "/status"), 200);
  EXPECT_EQ(member_at(found.value(), "/method"), "POST");
  EXPECT_EQ(member_at(found.value(), "/url"), server_.url("/api/items?x=1"));
  EXPECT_FALSE(found.value().contains("failed"));
  // The same question again: the request was handed out above, and no second one was made, so the
  // short timeout ends the wait. The message repeats the method as the script wrote it, in lower
  // case.
  const auto again =
      wait(opened, "response", R"({"response":"/api/items","method":"post"})", R"({"timeout":100})");
  EXPECT_EQ(again.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(
      again.error().message(),
      StartsWith(R"(no post response whose URL contains "/api/items" since the last input action within )"));
  run(close_test_context(opened));
}

TEST_F(TestContextTest, ADownloadIsHashedReadAndKept) {
  // The process id keeps test processes that run side by side out of each other's directory, and
  // the removal clears what an aborted run under the same id left behind.
  const fs::path keep = fs::temp_directory_path() / ("tav-kept-" + std::to_string(::getpid()));
  fs::remove_all(keep);
  auto opened = open({}, {.pages = 2, .download_bytes = 1 << 20}, keep);
  navigate(opened, "/");
  event_offset_ms(*opened.events, ++opened.events->mark_requests);
  // An empty `download` attribute asks for a download without giving a name, so the name comes
  // from the server's header.
  evaluate(*opened.page,
           "const a = document.createElement('a'); a.href = '/file.txt'; a.download = ''; "
           "document.body.append(a); a.click(), true");
  const auto found = wait(opened, "download", R"({"download":"file"})");
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(json::write_compact(found.value()),
            json::write_compact(json::Value{{"name", "file.txt"},
                                            {"sha256", sha256_hex(kFileText)},
                                            {"size", kFileText.size()},
                                            {"text", kFileText},
                                            {"url", server_.url("/file.txt")}}));
  // Like a response, a download is handed out once; the finished file does not satisfy the same
  // wait again.
  const auto none = wait(opened, "download", R"({"download":"file"})", R"({"timeout":100})");
  EXPECT_EQ(none.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(none.error().message(),
              StartsWith(R"(no download whose name contains "file" since the last input action within )"));
  const std::string context_id = opened.context->browser_context_id();
  const fs::path run_dir = opened.files->dir();
  run(close_test_context(opened));
  expect_nothing_left(context_id, run_dir);
  // The kept copy has to outlive the run's directory, which the check above has just seen gone.
  // Its name carries the download's number in front.
  std::ifstream kept(keep / "01-file.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), kFileText);
  fs::remove_all(keep);
}

TEST_F(TestContextTest, PicturesTheCurrentPageForTheLiveView) {
  auto opened = open();
  navigate(opened, "/");
  std::vector<std::uint32_t> shrunk_to;
  LiveView view{.connection = browser_->connection,
                .pages = opened.pages,
                .width = 1280,
                .device_scale_factor = 1.0,
                .shrink = [&](std::vector<std::uint8_t> jpeg, std::uint32_t max_width,
                              std::uint8_t quality) -> Result<std::vector<std::uint8_t>> {
                  EXPECT_EQ(quality, 60);
                  EXPECT_FALSE(jpeg.empty());
                  shrunk_to.push_back(max_width);
                  return std::vector<std::uint8_t>{1, 2, 3};
                }};
  const auto picture = run(capture_current_frame(view, 1280, 60));
  ASSERT_TRUE(picture.has_value()) << picture.error().message();
  ASSERT_GE(picture.value().size(), 2u);
  EXPECT_EQ(picture.value()[0], 0xFF);  // a JPEG, taken as it is
  EXPECT_EQ(picture.value()[1], 0xD8);
  EXPECT_TRUE(shrunk_to.empty());
  // At scale 2 a view 1280 wide covers 2560 device pixels, more than the 1280 asked for, so the
  // answer is now the marker bytes from `shrink`.
  view.device_scale_factor = 2.0;
  EXPECT_EQ(run(capture_current_frame(view, 1280, 60)).value(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(shrunk_to, std::vector<std::uint32_t>{1280});

  const auto where = run(current_page_url(browser_->connection, *opened.pages));
  ASSERT_TRUE(where.has_value());
  EXPECT_EQ(where->url, server_.url("/"));
  EXPECT_EQ(where->open_pages, 1u);
  // Sets the flag by hand in place of a real close. The only page then counts as closed, so
  // neither a picture nor an address can be had, although the browser still has the page.
  opened.page->state->closed.store(true);
  EXPECT_EQ(run(capture_current_frame(view, 1280, 60)).error(), api::StepError::error("no page is open"));
  EXPECT_FALSE(run(current_page_url(browser_->connection, *opened.pages)).has_value());
  run(close_test_context(opened));
}

// An opening given up at any point (its caller bounds it) must not leave its context in the
// shared browser, where the test's cookies would outlive the run.
TEST_F(TestContextTest, AnOpeningGivenUpAtAnyPointLeavesNoContextBehind) {
  SessionSettings settings;
  settings.start_url = server_.url("/");
  settings.cookies = {{.name = "c",
                       .value = "v",
                       .domain = std::nullopt,
                       .path = "/",
                       .secure = false,
                       .http_only = false,
                       .same_site = "Lax"}};
  // The browser may hold other contexts, so the test compares with this list and does not expect
  // an empty one.
  const auto before = context_ids();
  int completed = 0;
  // Tries limits of 0, 500, 1000 and so on up to 59,500 microseconds, so that the timeout strikes
  // at many different points of the opening. Three openings that finish in time end the loop
  // early, as longer limits would then mostly repeat the same case.
  for (int limit_us = 0; limit_us < 60'000 && completed < 3; limit_us += 500) {
    // `settings` is copied into each opening, not moved, because the next round needs it again.
    auto outcome =
        run_on_strand(async::with_timeout(open_test_context(settings, {"127.0.0.1"}, std::nullopt, nullptr,
                                                            context_browser(), gate_.gate, {.pages = 1}),
                                          std::chrono::microseconds(limit_us)));
    ASSERT_TRUE(outcome.has_value());
    // Unwraps three layers: the run on the strand ended, the timeout did not strike, and the
    // opening itself succeeded. Only then does the test own a context that it has to close.
    if (outcome.value() && outcome.value().value()) {
      ++completed;
      run(close_test_context(outcome.value().value().value()));
    }
  }
  // An opening that was given up may still be clearing its context away after the timeout has
  // returned, so the list is polled until it matches.
  EXPECT_TRUE(testing::eventually([&] { return context_ids() == before; }));
  // Repeats the comparison outside the poll so that a mismatch prints both lists.
  EXPECT_EQ(context_ids(), before);
}

// `headers` must consist of whole lines, each with its own line end, because the `Connection` line
// follows directly. The length is computed from `body`, so callers cannot get the two out of step.
std::string raw_answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status +
         "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

// A site behind HTTP authentication, serving as the context's proxy too: "/secret" answers 401
// until the request carries the credentials u:pw, "/proxy-guarded" asks for proxy credentials
// (407) whatever comes.
std::map<std::string, Route> auth_routes() {
  return {
      {"/", {.body = "<title>home</title>home"}},
      {"/secret",
       {.reply =
            [](const std::string& head) {
              if (head.find("Authorization: Basic dTpwdw==") != std::string::npos) {
                return raw_answer("200 OK", "", "<title>welcome</title>welcome");
              }
              return raw_answer("401 Unauthorized", "WWW-Authenticate: Basic realm=\"site\"\r\n",
                                "<title>denied</title>denied");
            }}},
      {"/proxy-guarded",
       {.reply =
            [](const std::string&) {
              return raw_answer("407 Proxy Authentication Required",
                                "Proxy-Authenticate: Basic realm=\"proxy\"\r\n", "proxy says no");
            }}},
  };
}

// The request heads of `server` for `path`.
std::vector<std::string> heads_for(const TestServer& server, const std::string& path) {
  std::vector<std::string> found;
  for (const auto& head : server.requests()) {
    const auto line = head.substr(0, head.find("\r\n"));
    if (line.find(path + " ") != std::string::npos) found.push_back(head);
  }
  return found;
}

// Each level has a label of its own, so a snapshot shows how far down it went: a depth of 2 gives
// "g0" around "g1" around the text "deep".
std::string nested_groups(int depth) {
  std::string html;
  for (int i = 0; i < depth; ++i) html += "<div role=\"group\" aria-label=\"g" + std::to_string(i) + "\">";
  html += "deep";
  for (int i = 0; i < depth; ++i) html += "</div>";
  return html;
}

// Hosts ending in `.test` are reserved names that belong to no real site. As this server is also
// the proxy, a request for one that got past the policy would appear in its log. The attachment
// name with `../../` climbs out of its directory, to show that a kept file does not follow it.
std::map<std::string, Route> traffic_routes() {
  std::string many;
  // At two nodes for a button and its text this makes 12,000, well over what a snapshot may hold.
  for (int i = 0; i < 6000; ++i) many += "<button>b" + std::to_string(i) + "</button>";
  return {
      {"/", {.body = "<title>home</title><p>home</p>"}},
      {"/framed.html",
       {.body = "<title>framed</title><iframe id=f src=\"http://blocked.test/inner.html\"></iframe>"
                "<img src=\"http://pixels.test/p.png\">"}},
      {"/inner.html", {.body = "<p>should never load</p>"}},
      {"/big.bin",
       {.content_type = "application/octet-stream",
        .body = std::string(3000, 'x'),
        .extra_headers = "Content-Disposition: attachment; filename=\"big.bin\"\r\n"}},
      {"/small.txt",
       {.content_type = "text/plain",
        .body = "small",
        .extra_headers = "Content-Disposition: attachment; filename=\"../../escape.txt\"\r\n"}},
      {"/upload.html", {.body = "<input id=pick type=file multiple>"}},
      {"/form.html",
       {.body = "<title>Order</title><main><h1>Order</h1><form aria-label=\"order\">"
                "<label>Size <select><option>S</option><option>M</option></select></label>"
                "<label><input type=checkbox checked> Gift</label>"
                "<button disabled>Pay</button><a href=\"/terms\">Terms</a></form></main>" +
                nested_groups(260)}},
      {"/many.html", {.body = "<title>many</title>" + many}},
      {"/worker.html",
       {.body = "<title>worker</title><script>navigator.serviceWorker.register('/sw.js')</script>"}},
      {"/sw.js",
       {.content_type = "text/javascript",
        .body = "self.addEventListener('install', () => { fetch('http://worker.test/ping').catch(() => {}); "
                "});"}},
  };
}

// The page traffic of a run in a real browser: what the host policy lets through, the answers to
// authentication challenges, the download bounds and names, file choosers and the accessibility
// snapshot. Pages come from a server of their own, which is also the context's proxy.
class PageTrafficTest : public TestContextTest {
 protected:
  // Unlike `open`, lets a test choose the proxy, so that its own server sees all traffic that the
  // browser sends out.
  OpenedContext open_via(const std::string& proxy, SessionSettings settings, ContextBounds bounds,
                         std::optional<fs::path> keep = std::nullopt) {
    ContextBrowser via = context_via(proxy);
    auto opened = run(open_test_context(std::move(settings), {"127.0.0.1"}, std::move(keep), nullptr,
                                        std::move(via), gate_.gate, bounds));
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    return std::move(opened).value();
  }
  // The start page and the proxy are the same server, so `pages_.requests()` shows what the
  // context really let through.
  OpenedContext open_traffic(ContextBounds bounds = {.pages = 2, .download_bytes = 1 << 20},
                             std::optional<fs::path> keep = std::nullopt) {
    SessionSettings settings;
    settings.start_url = pages_.url("/");
    return open_via(pages_.address(), std::move(settings), bounds, std::move(keep));
  }
  // `path` is pasted into a script string in single quotes and so must not contain one.
  void click_download(OpenedContext& opened, const std::string& path) {
    // A block of its own: each evaluation shares the page's global scope, where a second top-level
    // `const a` would be refused and the click never made.
    evaluate(*opened.page, "{ const a = document.createElement('a'); a.href = '" + path +
                               "'; a.download = ''; document.body.append(a); a.click(); } true");
  }
  // Feeds the browser's real accessibility nodes to the run's own `page_ax_snapshot`, whose result
  // the tests measure.
  json::Value snapshot(const Page& page) {
    const auto tree = command(page.session_id, "Accessibility.getFullAXTree");
    return page_ax_snapshot({member_at(tree, "/nodes")}, {});
  }

  TestServer pages_{traffic_routes()};
};

// Counts the given node as well: a leaf gives 1, and a node with two leaves gives 3.
std::size_t snapshot_nodes(const json::Value& node) {
  std::size_t count = 1;
  if (node.contains("children")) {
    for (const auto& child : node["children"]) count += snapshot_nodes(child);
  }
  return count;
}

// Counts steps downwards, not nodes: a leaf gives 0, and a node with a child and a grandchild
// gives 2.
std::size_t snapshot_depth(const json::Value& node) {
  std::size_t deepest = 0;
  if (node.contains("children")) {
    for (const auto& child : node["children"]) deepest = std::max(deepest, 1 + snapshot_depth(child));
  }
  return deepest;
}

TEST_F(PageTrafficTest, OffPolicyRequestsAreRefusedAndATopLevelOneFailsTheRun) {
  auto opened = open_traffic();
  go(opened, pages_.url("/framed.html"));
  // The frame book is read on the strand that the page event loop writes it on.
  const auto blocked = [&] {
    return read_on_strand([&] { return opened.page->state->frames()->blocked_frames; });
  };
  // A refused frame is recorded when its event is handled, so the book is polled and not read
  // once.
  EXPECT_TRUE(testing::eventually([&] { return !blocked().empty(); }));
  {
    const auto frames = blocked();
    // Stops the test unless there is exactly one entry, since `begin()` is read next. The image
    // was refused too, but it is no frame and does not belong here.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames.begin()->second.host, "blocked.test");
  }
  // The refused frame and image leave their hosts in the run's notes, and fail nothing.
  EXPECT_TRUE(testing::eventually([&] { return gate_.noted().size() == 2; }));
  EXPECT_EQ(gate_.noted(), (std::set<std::string>{"blocked.test", "pixels.test"}));
  EXPECT_TRUE(gate_.seen().empty());
  // The proxy behind the browser never saw the refused hosts: the page's own guard stopped them.
  for (const auto& head : pages_.requests()) {
    EXPECT_THAT(head, ::testing::Not(HasSubstr("blocked.test")));
    EXPECT_THAT(head, ::testing::Not(HasSubstr("pixels.test")));
  }
  // A pop-up that goes off the list is a top-level navigation like any other.
  evaluate(*opened.page, "window.open('http://popup.test/'), true");
  // Stops the test if no failure came, because `front()` on an empty list is undefined.
  ASSERT_TRUE(testing::eventually([&] { return !gate_.seen().empty(); }));
  EXPECT_EQ(gate_.seen().front(),
            "host guard: navigation to popup.test is outside allowHosts (http://popup.test/)");
  // The log is fetched again, as the earlier look came before the pop-up.
  for (const auto& head : pages_.requests()) EXPECT_THAT(head, ::testing::Not(HasSubstr("popup.test")));
  run(close_test_context(opened));
}

TEST_F(PageTrafficTest, AServiceWorkersOffPolicyRequestIsRefusedAndNoted) {
  auto opened = open_traffic();
  go(opened, pages_.url("/worker.html"));
  // The worker asks for the host while it installs, which runs apart from the page's load, so the
  // note can come after `go` has returned.
  EXPECT_TRUE(testing::eventually([&] { return gate_.noted().contains("worker.test"); }));
  // The worker's script was fetched through the proxy. Without this, the missing "worker.test"
  // could just mean that no worker ever started.
  EXPECT_FALSE(heads_for(pages_, "/sw.js").empty());
  for (const auto& head : pages_.requests()) EXPECT_THAT(head, ::testing::Not(HasSubstr("worker.test")));
  EXPECT_TRUE(gate_.seen().empty());
  run(close_test_context(opened));
}

TEST_F(PageTrafficTest, ServerChallengesGetTheRunsCredentialsOnceAndProxyChallengesNone) {
  TestServer site{auth_routes()};
  // Builds settings that differ only in the password. `auth_hosts` names the hosts the credentials
  // are meant for, here the address of both servers.
  const auto settings_with = [&](std::string password) {
    SessionSettings settings;
    settings.start_url = site.url("/");
    settings.http_auth = HttpAuthState::Ready;
    settings.user = "u";
    settings.password_or_message = std::move(password);
    settings.auth_hosts = {"127.0.0.1"};
    return settings;
  };
  auto opened = open_via(site.address(), settings_with("pw"), {.pages = 2, .download_bytes = 1024});
  go(opened, site.url("/secret"));
  // The route gives this title only to a request with the right credentials, so it shows that the
  // 401 challenge was answered.
  EXPECT_EQ(evaluate(*opened.page, "document.title"), "welcome");
  // Sent without `go`, because a navigation that the proxy refuses need not end in a loaded
  // document at this address. The request's arrival at the server is awaited instead.
  command(opened.page->session_id, "Page.navigate", {{"url", site.url("/proxy-guarded")}});
  EXPECT_TRUE(testing::eventually([&] { return !heads_for(site, "/proxy-guarded").empty(); }));
  for (const auto& head : heads_for(site, "/proxy-guarded"))
    EXPECT_THAT(head, ::testing::Not(HasSubstr("Proxy-Authorization")));
  run(close_test_context(opened));

  // A server of its own, so that its log holds only the requests made with the wrong password and
  // they can be counted.
  TestServer refusing{auth_routes()};
  auto wrong = open_via(refusing.address(), settings_with("nope"), {.pages = 2, .download_bytes = 1024});
  go(wrong, refusing.url("/secret"));
  // Once the challenge is cancelled, the browser shows the body of the 401 answer itself, which
  // also gives `go` a document that finishes loading.
  EXPECT_EQ(evaluate(*wrong.page, "document.title"), "denied");
  // One try without and one with the refused credentials; the repeated challenge is cancelled.
  EXPECT_EQ(heads_for(refusing, "/secret").size(), 2u);
  EXPECT_TRUE(gate_.seen().empty());
  run(close_test_context(wrong));
}

TEST_F(PageTrafficTest, DownloadsAreBoundedAndKeptUnderSafeNames) {
  // The files go one level below a directory of the test's own. That directory is listed at the
  // end, so a file placed beside `downloads` would be noticed.
  const fs::path keep =
      fs::temp_directory_path() / ("tav-traffic-kept-" + std::to_string(::getpid())) / "downloads";
  fs::remove_all(keep.parent_path());
  // The total is far above what is downloaded here, so only the limits on size and number can
  // strike: 5 bytes pass, 3000 exceed 1000, and the third download exceeds 2.
  auto opened =
      open_traffic({.pages = 2, .download_bytes = 1000, .downloads = 2, .download_total = 1 << 20}, keep);
  go(opened, pages_.url("/"));
  event_offset_ms(*opened.events, ++opened.events->mark_requests);
  click_download(opened, "/small.txt");
  // The text looked for is part of the file name that survives the cleaning of its path.
  const auto small = wait(opened, "download", R"({"download":"escape"})");
  ASSERT_TRUE(small.has_value()) << small.error().message();
  EXPECT_EQ(member_at(small.value(), "/text"), "small");
  click_download(opened, "/big.bin");
  ASSERT_TRUE(testing::eventually([&] { return !gate_.seen().empty(); }));
  EXPECT_EQ(gate_.seen().front(), "bounds: download larger than 1000 bytes");
  // A download refused for its size still counts: small, big and small again make three, over the
  // limit of two.
  click_download(opened, "/small.txt");
  // Failures add up in the gate, so the second one is awaited by number; the list has not been
  // empty since the first.
  ASSERT_TRUE(testing::eventually([&] { return gate_.seen().size() >= 2; }));
  EXPECT_EQ(gate_.seen().at(1), "bounds: more than 2 downloads");
  const std::string context_id = opened.context->browser_context_id();
  const fs::path run_dir = opened.files->dir();
  run(close_test_context(opened));
  expect_nothing_left(context_id, run_dir);
  std::vector<std::string> kept;
  for (const auto& entry : fs::recursive_directory_iterator(keep.parent_path())) {
    kept.push_back(fs::relative(entry.path(), keep.parent_path()).string());
  }
  std::sort(kept.begin(), kept.end());
  // The listing includes the directory itself, hence two entries for one file. Neither the
  // oversized nor the surplus download was kept, and no slash of the server's name is left in the
  // file name.
  EXPECT_EQ(kept, (std::vector<std::string>{"downloads", "downloads/01-_.._escape.txt"}));
  fs::remove_all(keep.parent_path());
}

TEST_F(PageTrafficTest, DownloadsTogetherOverTheTotalBoundFailTheRun) {
  // One file of 3000 bytes is under both bounds, while two make 6000 and pass only the limit for a
  // single file, not the total of 5000.
  auto opened = open_traffic({.pages = 2, .download_bytes = 4000, .downloads = 5, .download_total = 5000});
  go(opened, pages_.url("/"));
  event_offset_ms(*opened.events, ++opened.events->mark_requests);
  click_download(opened, "/big.bin");
  const auto first = wait(opened, "download", R"({"download":"big"})");
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(member_at(first.value(), "/size"), 3000);
  EXPECT_TRUE(gate_.seen().empty());
  click_download(opened, "/big.bin");
  ASSERT_TRUE(testing::eventually([&] { return !gate_.seen().empty(); }));
  // Compares the whole list, so going over the total must be reported once and with no other
  // failure beside it.
  EXPECT_EQ(gate_.seen(), std::vector<std::string>{"bounds: downloads larger than 5000 bytes in all"});
  const std::string context_id = opened.context->browser_context_id();
  const fs::path run_dir = opened.files->dir();
  run(close_test_context(opened));
  expect_nothing_left(context_id, run_dir);
}

TEST_F(PageTrafficTest, AFileChooserIsLoggedAndAnsweredWithTheUploadsFiles) {
  auto opened = open_traffic();
  go(opened, pages_.url("/upload.html"));
  // The browser opens a chooser only for a user's action, which `evaluate` claims to be.
  evaluate(*opened.page, "document.getElementById('pick').click(), true");
  EXPECT_TRUE(testing::eventually([&] { return !opened.events->file_choosers.entries().empty(); }));
  const auto chooser = opened.events->file_choosers.entries().front().record;
  EXPECT_TRUE(chooser.multiple);
  EXPECT_EQ(chooser.page, 0u);
  // The contents are written to real files under the run's directory, because the browser takes
  // paths and not data.
  auto paths = materialize_upload_files(*opened.files, {{"a.txt", "alpha"}, {"b.csv", "x,y"}});
  ASSERT_TRUE(paths.has_value());
  // The session and node come from the logged chooser, so the files reach the very input that
  // opened it.
  command(chooser.session_id, "DOM.setFileInputFiles",
          {{"files", paths.value()}, {"backendNodeId", chooser.backend_node_id}});
  // The page itself reports the names and sizes: "alpha" has 5 bytes and "x,y" has 3.
  EXPECT_EQ(evaluate(*opened.page,
                     "[...document.getElementById('pick').files].map(f => f.name + ':' + f.size).join()"),
            "a.txt:5,b.csv:3");
  run(close_test_context(opened));
}

TEST_F(PageTrafficTest, TheAccessibilitySnapshotOfARealPageStaysWithinItsBounds) {
  auto opened = open_traffic();
  go(opened, pages_.url("/form.html"));
  const auto form = snapshot(*opened.page);
  const std::string text = json::write_compact(form);
  // Members are written in alphabetical order, so the expected pieces are spelled as level, name,
  // role.
  EXPECT_THAT(text, HasSubstr(R"({"level":1,"name":"Order","role":"heading"})"));
  EXPECT_THAT(text, HasSubstr(R"("checked":"true")"));
  EXPECT_THAT(text, HasSubstr(R"("disabled":true,"name":"Pay","role":"button")"));
  // Comes from the closed selection list, the one control on the page that can be opened.
  EXPECT_THAT(text, HasSubstr(R"("expanded":false)"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("InlineTextBox")));
  EXPECT_LE(snapshot_depth(form), kAxSnapshotDepth);
  // The 260 nested groups cross the depth bound somewhere between these two. The wide gap leaves
  // room for the levels that the browser puts above "g0", and the text at the very bottom must be
  // gone.
  EXPECT_THAT(text, HasSubstr(R"("name":"g150")"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(R"("name":"g250")")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(R"("name":"deep")")));
  // Every retained node spends the budget, a button's text run too, though the run then folds into
  // its button: 2500 buttons use up the 5000, and the rest of the page is left out.
  go(opened, pages_.url("/many.html"));
  const auto many = snapshot(*opened.page);
  // `snapshot_nodes` counts the top node too, which lies outside the budget, hence the one extra.
  EXPECT_LE(snapshot_nodes(many), kAxSnapshotNodes + 1);
  const std::string many_text = json::write_compact(many);
  // Buttons are numbered from 0, so "b2499" is the 2500th and the last to fit, and "b2500" the
  // first to be left out.
  EXPECT_THAT(many_text, HasSubstr(R"({"name":"b2499","role":"button"})"));
  EXPECT_THAT(many_text, ::testing::Not(HasSubstr(R"("name":"b2500")")));
  run(close_test_context(opened));
}

}  // namespace
}  // namespace tav::runner::page
