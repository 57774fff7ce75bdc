// Whole runs against the installed headless Chromium, behind a real guard proxy: a run opens its
// context, starts at its URL, runs its script and ends passed, failed or error; a cancelled or
// hanging run ends promptly; and every run leaves no browser context, run directory or script
// thread behind.
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "base/encoding.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/api/evidence_text.h"
#include "runner/capture/capture_log.h"
#include "runner/live/live_board.h"
#include "runner/run/cancel_token.h"
#include "runner/run/run_test.h"
#include "runner/run/trial_run.h"
#include "testing/json_members.h"
#include "testing/secret_pieces.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::runner::run {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SilentListener;
using ::testing::StartsWith;
using testing::TestServer;

namespace asio = boost::asio;
namespace fs = std::filesystem;

// The script threads of this process: other threads (the runtime's pools) may come and go.
std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "tav-script") ++count;
  }
  return count;
}

bool shows_step(const live::LiveBoard& board, std::string_view name) {
  const auto shown = board.snapshot();
  return shown && std::any_of(shown->steps.begin(), shown->steps.end(),
                              [&](const live::LiveStep& step) { return step.name == name; });
}

std::string thread_names() {
  std::string names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += name + " ";
  }
  return names;
}

// A file the browser downloads.
testing::Route attachment(std::string name, std::size_t size) {
  return testing::Route{.content_type = "application/octet-stream",
                        .body = std::string(size, 'x'),
                        .extra_headers = "Content-Disposition: attachment; filename=\"" + name + "\"\r\n"};
}

// A secret that the page below copies into its elements, each time 8 characters before a place
// where a text of the element is cut: an element's description at 200 characters, its text at
// 65,536, the text a failed fill shows at 200.
constexpr std::string_view kCutSecret = "Zq7Wm2XkP4vR9sT1";

std::string cut_secret_page() {
  const std::string secret(kCutSecret);
  const std::string field = std::string(192, 'x') + secret + std::string(40, 'y');
  return "<p id=v>shown " + secret + "</p><p id=d>" + field + "</p><div id=n>" + std::string(65528, 'x') +
         secret + std::string(40, 'y') + "</div><input id=f oninput=\"this.value = '" + field + "'\">";
}

// The secret again, 8 characters before the cuts of what covers an element (its id at 40
// characters, its class at 60), and of a dialog's message (at 1,021 bytes).
std::string covered_secret_page() {
  const std::string secret(kCutSecret);
  return "<button id=b style='position:absolute;left:10px;top:10px;width:100px;height:40px'>b</button>"
         "<div id='" +
         std::string(32, 'x') + secret + "yy' class='" + std::string(52, 'c') + secret +
         " zz' style='position:absolute;left:0;top:0;width:300px;height:100px'></div>";
}

std::string dialog_secret_page() {
  return "<button id=a onclick=\"alert('x'.repeat(1013) + '" + std::string(kCutSecret) +
         "' + 'y'.repeat(40))\">a</button>";
}

// A secret longer than the 65,536 characters that a page gives of an element's text.
std::string long_secret() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(9);
  std::string secret;
  while (secret.size() < 70'000) secret += kAlphabet[random() % kAlphabet.size()];
  return secret;
}

// The secret again, 8 characters before each place where the browser cuts a text: a target's title
// at 4,096 characters, a link's address in the accessibility tree at 10,000 (the page makes the
// address with its own origin), and a field's text there, which comes in pieces of 8,192.
std::string browser_cut_page(std::string_view what) {
  const std::string secret(kCutSecret);
  const std::string after(40, 'y');
  if (what == "title") return "<title>" + std::string(4088, 'x') + secret + after + "</title><p>title</p>";
  if (what == "field") return "<input id=f value='" + std::string(8184, 'x') + secret + after + "'>";
  return "<body><script>const base = location.origin + '/'; const a = document.createElement('a');"
         " a.href = base + 'x'.repeat(9992 - base.length) + '" +
         secret + after + "'; a.textContent = 'go'; document.body.append(a);</script>";
}

// A page that logs the secret inside objects, arrays and collections, each time across the place
// where the browser cuts a text of a preview: a string in its middle (its first 50 characters, "…",
// its last 49), a symbol's and an error's description after 99 characters; and once wholly before
// the cut.
std::string console_cut_page(std::string_view secret) {
  return "<p>logged</p><script>const S = '" + std::string(secret) +
         "';\n"
         "const head = 'x'.repeat(44) + S + 'y'.repeat(60);\n"
         "const tail = 'x'.repeat(60) + S + 'y'.repeat(39);\n"
         "const both = 'x'.repeat(40) + S + 'y'.repeat(44) + S + 'y'.repeat(40);\n"
         "for (const text of [head, tail, both]) {\n"
         "  console.log({ a: text }); console.log([text]); console.log(new Set([text]));\n"
         "  console.log(new Map([[text, 1]])); console.log('two', { a: text });\n"
         "}\n"
         "console.log({ s: Symbol('x'.repeat(85) + S) }); console.log([Symbol('x'.repeat(85) + S)]);\n"
         "console.log({ e: new Error('x'.repeat(85) + S) }); console.log([new Error('x'.repeat(85) + S)]);\n"
         "console.log({ a: 'x'.repeat(20) + S + 'y'.repeat(90) });\n"
         "</script>";
}

// A page that alerts 1,013 "z" and `secret` when its button is clicked.
std::string long_dialog_page(std::string_view secret) {
  return "<button id=a onclick=\"alert('z'.repeat(1013) + '" + std::string(secret) + "')\">a</button>";
}

// The secrets that the pages below show in forms of their own, and those pages.
constexpr std::string_view kPemSecret =
    "-----BEGIN KEY-----\r\nMIIBVwIBADANBgkq\r\nhkiG9w0BAQEFAASC\tAT0wggE5  AgEAAkEA\r\n-----END KEY-----";
constexpr std::string_view kUrlSpacesSecret = "Mn4Pq5\tRs6Tv7\nWx8Yz9";
constexpr std::string_view kBackslashSecret = "Rk9Tm4\\Wq2Xs5";
constexpr std::string_view kBacktickSecret = "Fg6Hj7`Kl8Mn9'Pq2";

// `text` as a script's string literal, written into an element's attribute between double quotes.
std::string js_text(std::string_view text) {
  std::string attribute;
  for (const char c : json::write_compact(json::Value(std::string(text))))
    attribute += c == '"' ? "&quot;" : std::string(1, c);
  return attribute;
}

// The secret in an element's text, a <pre>, a field's value and the page's title; in capitals
// through the page's style; split between texts, links, buttons, a field's two labels and two
// console arguments; typed into a field that keeps 10 characters; and buttons that open an address
// with it in its query, its path and its fragment.
std::string secret_forms_page(std::string_view what) {
  const std::string token(kCutSecret);
  if (what == "space") {
    return "<p id=t></p><pre id=p></pre><input id=f><script>const S = " +
           json::write_compact(json::Value(std::string(kPemSecret))) +
           "; document.getElementById('t').textContent = S; document.getElementById('p').textContent = S;"
           " document.getElementById('f').value = S; document.title = S;</script>";
  }
  if (what == "case") return "<p id=u style='text-transform: uppercase'>" + token + "</p>";
  if (what == "split") {
    return "<p id=a><span>" + token.substr(0, 8) + " </span><span>" + token.substr(8) +
           "</span></p><p id=b>" + token.substr(0, 8) + "<a href='#x'>" + token.substr(8) +
           "</a></p><p id=c><button>" + token.substr(0, 6) + "</button>" + token.substr(6) +
           "</p><div><span id=la>" + token.substr(0, 7) +
           "</span> <input aria-labelledby='la lb'> <span id=lb>" + token.substr(7) +
           "</span></div><script>console.log('" + token.substr(0, 9) + "', '" + token.substr(9) +
           "');</script>";
  }
  if (what == "field") return "<input id=m maxlength=10>";
  if (what == "field-value") return "<input id=m maxlength=10 value='" + token.substr(0, 10) + "'>";
  return "<button id=query onclick=\"location.href = '/landing?q=' + " + js_text(kUrlSpacesSecret) +
         "\">q</button><button id=path onclick=\"location.href = '/landing/' + " + js_text(kBackslashSecret) +
         "\">p</button><button id=fragment onclick=\"location.href = '/landing#' + " +
         js_text(kBacktickSecret) + "\">f</button>";
}

// A secret of 100 KiB, longer than every cut.
std::string longest_secret() { return tav::testing::consonant_secret(100 * 1024); }

// The longest secret as a page's title, a link's address and a field's value, and a button that
// opens the page again, so that the run has two pages.
std::string longest_secret_page() {
  const std::string secret = longest_secret();
  return "<body><button id=open onclick=\"window.open(location.href)\">open</button><input id=f value='" +
         secret + "'><script>document.title = '" + secret +
         "'; const a = document.createElement('a'); a.href = '/' + '" + secret +
         "'; a.textContent = 'go'; document.body.append(a);</script>";
}

// Pages that show ordinary texts beside the secrets of their runs: codes that fill their fields'
// maxlength, a text that resembles a secret, and the labels of names. And fields whose page cuts what
// is typed into them: it slices the value, raises the maxlength after typing, trims an editable region.
std::map<std::string, std::string> ordinary_pages() {
  return {
      {"/code-field", "<input id=otp maxlength=6 value=111111>"},
      {"/code-area", "<textarea id=otp maxlength=6>111111</textarea>"},
      {"/pin-field", "<input id=otp maxlength=6 value=123456>"},
      {"/forgot", "<a id=f href='#'>Forgot password?</a>"},
      {"/user", "<p id=who>Logged in as TestUser</p>"},
      {"/surname", "<p id=who>Grossmann 1990</p>"},
      {"/own-label", "<label for=u aria-label='Hello testuser'>Your name</label><input id=u>"},
      {"/select-label",
       "<label>Show TestUser <select><option>first choice</option><option selected>second choice</option>"
       "</select></label>"},
      {"/deals",
       "<span id=a>Summer</span> <input aria-labelledby='a b'> <p id=b>2024 deals for everyone</p>"},
      {"/sliced", "<input id=f oninput='this.value = this.value.slice(0, 10)'>"},
      {"/raised", "<input id=f maxlength=10 oninput='this.maxLength = 40'>"},
      {"/trimmed",
       "<div id=f contenteditable oninput='if (this.textContent.length > 10) this.textContent = "
       "this.textContent.slice(0, 10)'></div>"},
  };
}

std::map<std::string, testing::Route> pages() {
  auto routes = TestServer::html(
      {{"/", "<title>start</title><p>hello</p>"},
       {"/other", "<img src='http://blocked.example/x.png'>"},
       {"/downloads", "<a id=one href='/one.bin'>one</a><a id=two href='/two.bin'>two</a>"},
       // A site's root that sends to its sign-in page before it loads.
       {"/forward", "<title>forward</title><script>location.replace('/')</script><p>on the way</p>"}});
  routes["/one.bin"] = attachment("one.bin", 600);
  routes["/two.bin"] = attachment("two.bin", 600);
  // Hostile pages: console messages in a tight loop for 12 s after a click, and 3,000 frames. The
  // flood outlasts a run of 5 s and keeps the browser busy while it lasts, so it is no longer than
  // the test needs: the tests after it share the browser.
  routes["/flood"] = testing::Route{
      .body =
          "<button id=go onclick=\"const t0 = performance.now(); let i = 0;"
          " while (performance.now() - t0 < 12000) console.log('flood message ' + i++);\">go</button>"};
  routes["/frames"] = testing::Route{.body =
                                         "<p id=done>building</p><script>for (let i = 0; i < 3000; i++) {"
                                         " const f = document.createElement('iframe'); f.src = 'about:blank';"
                                         " document.body.appendChild(f); }</script>"};
  // A field whose value the page shows as it is typed.
  routes["/key"] = testing::Route{.body =
                                      "<textarea id=f oninput=\"document.getElementById('o').textContent ="
                                      " this.value\"></textarea><pre id=o></pre>"};
  routes["/cut"] = testing::Route{.body = cut_secret_page()};
  routes["/covered"] = testing::Route{.body = covered_secret_page()};
  routes["/covered-frame"] =
      testing::Route{.body = "<iframe src='/covered' style='width:400px;height:200px'></iframe>"};
  routes["/dialog-secret"] = testing::Route{.body = dialog_secret_page()};
  routes["/long-secret"] = testing::Route{.body = "<div id=big>" + long_secret() + "</div>"};
  for (const char* what : {"title", "url", "field"})
    routes[std::string("/browser-cut-") + what] = testing::Route{.body = browser_cut_page(what)};
  routes["/longest-secret"] = testing::Route{.body = longest_secret_page()};
  routes["/console-cut"] = testing::Route{.body = console_cut_page(kCutSecret)};
  for (const char* what : {"space", "case", "split", "field", "field-value", "url"})
    routes[std::string("/forms-") + what] = testing::Route{.body = secret_forms_page(what)};
  // A page whose main thread is held for 12 s after a click: it answers nothing meanwhile. Bounded,
  // as the flood is, for the tests after it.
  routes["/frozen"] = testing::Route{
      .body =
          "<p id=x>shown</p><button id=go onclick=\"setTimeout(() => { const t0 = performance.now();"
          " while (performance.now() - t0 < 12000) {} }, 0)\">go</button>"};
  for (auto& [path, body] : ordinary_pages()) routes[path] = testing::Route{.body = std::move(body)};
  routes["/landing"] = testing::Route{.body = "<p>landed</p>"};
  routes["/landing/Rk9Tm4/Wq2Xs5"] = testing::Route{.body = "<p>landed</p>"};
  routes["/console-cut-long"] = testing::Route{.body = console_cut_page(tav::testing::consonant_secret(300))};
  for (const std::size_t bytes : {9200, 9800})
    routes["/dialog-long-" + std::to_string(bytes)] =
        testing::Route{.body = long_dialog_page(tav::testing::consonant_secret(bytes))};
  routes["/guarded"] = testing::Route{.reply = [](const std::string&) {
    return std::string(
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
  }};
  return routes;
}

class RunRealTest : public testing::SuiteBrowserTest {
 protected:
  static void SetUpTestSuite() {
    SuiteBrowserTest::SetUpTestSuite();
    if (browser_ == nullptr) return;
    // One run first, so that what the process starts once (and keeps) is not taken for a leak.
    RunInput warm_up;
    warm_up.name = "warm-up";
    warm_up.browser = spec::Browser{};
    warm_up.browser->start_url = "about:blank";
    warm_up.script = "app.step('warm');\n";
    const RunOptions options;
    (void)runtime_->run(run_test(engine(), warm_up, options));
  }
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    threads_before_ = thread_count();
  }

  // What every run must leave behind: no context of its own and no run directory.
  void TearDown() override {
    if (browser_ == nullptr) return;
    EXPECT_TRUE(testing::eventually([&] { return contexts().empty(); }))
        << "a browser context outlived its run";
    EXPECT_TRUE(testing::eventually([&] { return run_dirs() == 0; })) << "a run directory outlived its run";
  }

  // A cancelled or timed-out run ends its script's thread too.
  void expect_no_thread_left() {
    EXPECT_TRUE(testing::eventually([&] { return thread_count() <= threads_before_; }))
        << "a thread outlived its run: " << thread_names();
  }

  std::vector<std::string> contexts() {
    auto answer = runtime_->run(
        async::with_timeout(cdp::send_command(browser_->connection, std::nullopt, "Target.getBrowserContexts",
                                              json::Value::object()),
                            testing::kBound));
    std::vector<std::string> ids;
    if (!answer || !answer.value() || !answer.value().value()) return {"no answer"};
    for (const auto& id : answer.value().value().value()["browserContextIds"])
      ids.push_back(id.get<std::string>());
    return ids;
  }

  std::size_t run_dirs() {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(browser_->files_dir, error)) {
      (void)entry;
      ++count;
    }
    return count;
  }

  RunInput test(std::string script, std::string start_path = "/") {
    RunInput input;
    input.name = "real";
    input.browser = spec::Browser{};
    input.browser->start_url = server_.url(start_path);
    input.script = std::move(script);
    input.evidence = spec::EvidenceMode::Off;
    input.secrets = {{"token", "s3cr3t-value"}};
    return input;
  }

  static RunEngine engine() {
    return BrowserEngine{
        .connection = browser_->connection,
        .files_root = browser_->files_dir,
        .bind_guard_proxy = guard_proxy_binder(runtime_->executor(), proxy::GuardProxyOptions{})};
  }

  std::future<api::RunResult> start(const RunInput& input, const RunOptions& options) {
    auto promise = std::make_shared<std::promise<api::RunResult>>();
    auto future = promise->get_future();
    asio::co_spawn(runtime_->executor(), run_and_keep(engine(), input, options, promise), asio::detached);
    return future;
  }

  api::RunResult finish(std::future<api::RunResult>& running) {
    if (running.wait_for(testing::kBound * 2) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      std::abort();
    }
    return running.get();
  }

  api::RunResult run(const RunInput& input, const RunOptions& options = {}) {
    auto running = start(input, options);
    return finish(running);
  }

  static asio::awaitable<void> run_and_keep(RunEngine engine, const RunInput& input,
                                            const RunOptions& options,
                                            std::shared_ptr<std::promise<api::RunResult>> promise) {
    promise->set_value(co_await run_test(std::move(engine), input, options));
  }

  TestServer server_{pages()};
  std::size_t threads_before_ = 0;
};

TEST_F(RunRealTest, ARunEndsPassedFailedOrErrorWithItsMessageStepsAndDuration) {
  struct Case {
    std::string name;
    std::string script;
    api::RunOutcome outcome;
    std::optional<std::string> message;
    std::vector<std::pair<std::string, api::StepOutcome>> steps;
    // The engine may add what it was doing to the message (the match of a regular expression).
    bool message_may_go_on = false;
  };
  std::vector<Case> cases = {
      {"passed",
       "app.step('open');\nprint('hello');\napp.assert(true, 'fine');\n",
       api::RunOutcome::Passed,
       std::nullopt,
       {{"open", api::StepOutcome::Passed}}},
      {"failed",
       "app.step('first');\napp.assert(false, 'nope');\napp.step('second');\n",
       api::RunOutcome::Failed,
       "nope",
       {{"first", api::StepOutcome::Failed}, {"second", api::StepOutcome::NotRun}}},
      {"error",
       "app.step('first');\nthrow new Error('boom');\n",
       api::RunOutcome::Error,
       "script error: boom",
       {{"first", api::StepOutcome::Error}}},
  };
  // A match that filled the memory could not make its error either, and the throw recursed until
  // the native stack ran out: about every other such run ended the process, with no result. Each
  // runs a few times, after a little more memory than the last, most of it taken in one piece.
  for (int run = 0; run < 3; ++run) {
    const std::string fill =
        "app.step('fill');\nconst fill = ' '.repeat(" + std::to_string(50000000 + 24 * run) + ");\n";
    for (const char* search : {"print([...'ab'.repeat(1 << 21).matchAll(/a/g)].length);\n",
                               "print('ab'.repeat(1 << 22).replace(/a/g, 'xy').length);\n"}) {
      cases.push_back({"memory filled by a regular expression, run " + std::to_string(run),
                       fill + search,
                       api::RunOutcome::Error,
                       "script error: InternalError: out of memory",
                       {{"fill", api::StepOutcome::Error}},
                       true});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run(test(c.script));
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    if (c.message_may_go_on) {
      EXPECT_THAT(result.message, ::testing::Optional(StartsWith(*c.message)));
    } else {
      EXPECT_EQ(result.message, c.message);
    }
    ASSERT_EQ(result.steps.size(), c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(result.steps[i].name, c.steps[i].first);
      EXPECT_EQ(result.steps[i].result, c.steps[i].second);
    }
    EXPECT_GT(result.duration_ms, 0u);
    EXPECT_EQ(result.test, "real");
  }
}

// A start URL whose page sends itself on by script before it loads starts the run on the last page:
// it failed every run at start with "navigation to …/forward did not complete: its document was
// replaced by another before it loaded".
TEST_F(RunRealTest, AStartPageThatSendsItselfOnStartsTheRunOnTheLastPage) {
  const auto result =
      run(test("const text = app.readText();\napp.assert(text === 'hello', 'read ' + text);\n", "/forward"));
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
}

TEST_F(RunRealTest, ACleanupThatFailsAfterAPassedMainPartMakesTheRunAnError) {
  const auto result =
      run(test("app.cleanup(() => { app.assert(false, 'left over'); });\napp.step('main');\n"));
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  ASSERT_TRUE(result.message.has_value());
  EXPECT_THAT(*result.message, StartsWith("cleanup failed: "));
  ASSERT_GE(result.steps.size(), 2u);
  EXPECT_EQ(result.steps[0].name, "main");
  EXPECT_EQ(result.steps[1].name, "cleanup");
}

TEST_F(RunRealTest, ACancelledRunEndsWithCancelledAndStillRunsItsCleanup) {
  RunOptions options;
  options.cancel = std::make_shared<CancelToken>();
  options.live = live::LiveBoard::create("real", live::RunKind::Case, api::EngineKind::Browser);
  const auto input = test("app.cleanup(() => { print('tidied'); });\napp.step('spin');\nwhile (true) {}\n");
  auto running = start(input, options);
  // Mid-step: the script spins in its step until the token fires.
  EXPECT_TRUE(testing::eventually([&] { return shows_step(*options.live, "spin"); }));
  options.cancel->cancel();
  const auto result = finish(running);
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  EXPECT_EQ(result.message, "cancelled");
  EXPECT_THAT(result.output.value_or(""), HasSubstr("tidied"));
  EXPECT_EQ(options.cancel.use_count(), 1) << "the watcher outlived its run";
  expect_no_thread_left();
}

TEST_F(RunRealTest, ATokenThatFiresDuringTheCleanupChangesNothing) {
  RunOptions options;
  options.cancel = std::make_shared<CancelToken>();
  options.live = live::LiveBoard::create("real", live::RunKind::Case, api::EngineKind::Browser);
  const auto input = test(
      "app.cleanup(() => {\n"
      "  const begun = Date.now();\n"
      "  while (Date.now() - begun < 1500) {}\n"
      "  print('tidied');\n"
      "});\n"
      "app.step('main');\n");
  auto running = start(input, options);
  const auto in_cleanup = [&] { return shows_step(*options.live, "cleanup"); };
  EXPECT_TRUE(testing::eventually(in_cleanup));
  options.cancel->cancel();
  const auto result = finish(running);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  EXPECT_EQ(result.message, std::nullopt);
  EXPECT_THAT(result.output.value_or(""), HasSubstr("tidied"));
  expect_no_thread_left();
}

TEST_F(RunRealTest, APageThatNeverLoadsAndAScriptThatNeverEndsEndAtTheRunsDeadline) {
  SilentListener silent;
  auto never_loads = test("app.step('never');\n");
  never_loads.browser->start_url = silent.url();
  never_loads.timeout = 2s;
  auto busy = test("app.step('spin');\nwhile (true) {}\n");
  // The limit is the budget when it is the smaller.
  busy.limits.timeout = 15s;
  // The engine matched without asking whether the run must stop: the run outlived its deadline
  // for as long as the match backtracked, and no result came.
  auto backtracking = test("app.step('spin');\n/(a+)+b/.test('a'.repeat(60));\n");
  backtracking.timeout = 10s;
  // The engine searched the text without asking whether the run must stop, as long as the text's
  // length times the searched text's. The texts are built before the step, so that the deadline
  // meets the search itself.
  auto searching = test(
      "const h = 'a'.repeat(2 ** 24), n = 'a'.repeat(2 ** 16) + 'b';\napp.step('spin');\nh.indexOf(n);\n");
  searching.timeout = 10s;
  const auto navigating = [](const live::LiveState& shown) {
    return shown.action && shown.action->op == "navigate";
  };
  const auto spinning = [](const live::LiveState& shown) {
    return std::any_of(shown.steps.begin(), shown.steps.end(),
                       [](const live::LiveStep& step) { return step.name == "spin"; });
  };
  struct Case {
    const char* name;
    const RunInput& input;
    // Where the run stands when the test moves its manual clock to the deadline.
    std::function<bool(const live::LiveState&)> waiting;
    std::chrono::seconds budget;
    std::string message;
    std::string first_step;
  };
  for (const auto& c :
       {Case{"page", never_loads, navigating, 2s, "timeout: the run did not finish within 2s", "start"},
        Case{"script", busy, spinning, 15s, "timeout: the run did not finish within 15s", "spin"},
        Case{"regular expression", backtracking, spinning, 10s, "timeout: the run did not finish within 10s",
             "spin"},
        Case{"text search", searching, spinning, 10s, "timeout: the run did not finish within 10s",
             "spin"}}) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
    options.clock = clock;
    options.live = live::LiveBoard::create("real", live::RunKind::Case, api::EngineKind::Browser);
    auto running = start(c.input, options);
    EXPECT_TRUE(testing::eventually([&] {
      const auto shown = options.live->snapshot();
      return shown && c.waiting(*shown);
    }));
    clock->advance(c.budget);
    const auto result = finish(running);
    EXPECT_EQ(result.result, api::RunOutcome::Failed);
    EXPECT_EQ(result.message, c.message);
    ASSERT_FALSE(result.steps.empty());
    EXPECT_EQ(result.steps[0].name, c.first_step);
  }
  expect_no_thread_left();
}

TEST_F(RunRealTest, RefusedHostsEndTheOutputAndSecretsAreMasked) {
  const auto result = run(test("app.step('look');\nprint('the token is s3cr3t-value');\n", "/other"));
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  const auto output = result.output.value_or("");
  EXPECT_THAT(output, HasSubstr("the token is <secret:token>"));
  EXPECT_THAT(output, Not(HasSubstr("s3cr3t-value")));
  EXPECT_THAT(output, HasSubstr("host guard blocked requests to: blocked.example"));
}

// A key of 100 KiB as a secret: the run built the mask of all its forms again for every text
// it masked (each read, each snapshot, each output line), and its first step outlasted the action
// wait. It builds the mask once, and every text that shows the key shows it masked.
TEST_F(RunRealTest, ARunWithASecretOf100KiBFillsItAndReadsItBackMasked) {
  std::mt19937 random(5);
  std::string raw;
  while (raw.size() < 75 * 1024) raw += static_cast<char>(random() & 0xFF);
  // On one line: a page shows each line of a text on lines of its own, which no mask can tell.
  const std::string key = base64_encode(raw);
  auto input = test(
      "app.step('fill');\napp.fill('#f', { secret: 'key' });\napp.step('read');\n"
      "print('shown ' + app.readText('#f'));\nprint(JSON.stringify({ shown: app.readText('#f') }));\n",
      "/key");
  input.secrets = {{"key", key}};
  input.evidence = spec::EvidenceMode::Always;
  const std::size_t before = api::SecretMask::builds_for_test();
  const auto result = run(input);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  const std::string line = key.substr(64 * 100, 64);
  const auto output = result.output.value_or("");
  EXPECT_THAT(output, HasSubstr("shown <secret:key>\n{\"shown\":\"<secret:key>\"}"));
  EXPECT_THAT(output, Not(HasSubstr(line)));
  for (const auto& evidence : result.evidence) {
    SCOPED_TRACE(evidence.part);
    EXPECT_THAT(evidence.bytes, Not(HasSubstr(line)));
  }
  EXPECT_EQ(api::SecretMask::builds_for_test() - before, 1u);
}

// The strings of a JSON value, member names included, one after the other: a JSON text decoded.
void append_strings(const json::Value& value, std::string& texts) {
  if (value.is_string()) texts += value.get_ref<const std::string&>() + "\n";
  if (value.is_array()) {
    for (const auto& element : value) append_strings(element, texts);
  }
  if (!value.is_object()) return;
  for (const auto& [name, member] : value.items()) {
    texts += name + "\n";
    append_strings(member, texts);
  }
}

// Fails for every piece of `secret` that a run's outputs hold, in their bytes or decoded: its
// result (as result.json writes it), each part of its evidence but the pictures (trace.json among
// them) and its printed output, whose lines the script printed spaced out.
void expect_no_secret_piece(const api::RunResult& result, std::string_view secret) {
  std::map<std::string, std::string> outputs;
  outputs["result.json"] = api::write_run_result_pretty(result);
  for (const auto& evidence : result.evidence) {
    if (evidence.kind != api::EvidenceKind::Screenshot) outputs[evidence.part] = evidence.bytes;
  }
  const std::string output = result.output.value_or("");
  outputs["output"] = output;
  std::string unspaced = output;
  std::erase(unspaced, ' ');
  outputs["output, spaces taken out"] = unspaced;
  for (const auto& [name, bytes] : outputs) {
    for (const std::string& leak : tav::testing::secret_pieces(bytes, secret))
      ADD_FAILURE() << name << ": …" << leak << "…";
    const auto document = json::parse(bytes);
    if (!document) continue;
    std::string decoded;
    append_strings(document.value(), decoded);
    for (const std::string& leak : tav::testing::secret_pieces(decoded, secret))
      ADD_FAILURE() << name << ", decoded: …" << leak << "…";
  }
}

// A page cuts an element's description at 200 characters and its text at 65,536, and the fill
// check cut a field's value at 200, each before the mask saw it: the head of a secret across the
// cut stayed in the clear in what the script read and in the fill's failure (result.json, the
// trace, the output). And `expectVisible` answered an element's text unmasked. Each answer now
// ends masked, and no head of the secret is left in anything the run gives.
TEST_F(RunRealTest, ASecretAcrossAPagesCutOrInAnElementAnswerComesBackMasked) {
  auto input = test(
      "const spaced = (s) => String(s).split('').join(' ');\n"
      "app.step('read');\n"
      "print(spaced(app.expectVisible('#v').text));\n"
      "print(spaced(app.find('#d').text.slice(-30)));\n"
      "print(spaced(app.waitFor('#d').text.slice(-30)));\n"
      "print(spaced(app.expectVisible('#d').text.slice(-30)));\n"
      "print(spaced(app.readText('#n').slice(-30)));\n"
      "print(spaced(app.expectText('#n', 'xxxx').slice(-30)));\n"
      "print(spaced(app.expectValue('#n', 'xxxx', { contains: true }).slice(-30)));\n"
      "app.step('fill');\n"
      "app.fill('#f', 'abc');\n",
      "/cut");
  input.secrets = {{"token", std::string(kCutSecret)}};
  input.evidence = spec::EvidenceMode::Always;
  // The evidence under its plain names: "trace.json" rather than the server's part names.
  RunOptions options;
  options.capture_always = true;
  const auto result = run(input, options);
  EXPECT_EQ(result.result, api::RunOutcome::Failed) << result.message.value_or("");
  const std::string shown_visible = "s h o w n   < s e c r e t : t o k e n >\n";
  const std::string shown_cut = "x x x x x x x x x x x x x x x x < s e c r e t : t o k e n >\n";
  std::string expected_output = shown_visible;
  for (int read = 0; read < 6; ++read) expected_output += shown_cut;
  EXPECT_EQ(result.output.value_or(""), expected_output);
  EXPECT_THAT(result.message.value_or(""),
              HasSubstr(std::string(192, 'x') + "<secret:\u2026\" after filling in"));
  expect_no_secret_piece(result, kCutSecret);
}

// The page cut what covers an element (its id at 40 characters, its class at 60) before the agent
// saw it, and a dialog's message was clipped at 1,021 bytes before the mask when the run kept no
// capture (evidence off, as a suite case runs): the head of a secret across a cut showed in the
// run's message, result.json and the output. Each now ends masked, in a frame too.
TEST_F(RunRealTest, ASecretAtTheCutOfACoveringElementOrADialogComesBackMasked) {
  const std::string covered_by = "is covered by <div id=\"" + std::string(32, 'x') +
                                 "<secret:token>\" class=\"" + std::string(52, 'c') + "<secret:token>\">";
  struct Case {
    const char* name;
    const char* script;
    const char* path;
    api::RunOutcome outcome;
    std::string shown;
  };
  const Case cases[] = {
      {"click", "app.click('#b');\n", "/covered", api::RunOutcome::Failed, covered_by},
      {"hover", "app.hover('#b');\n", "/covered", api::RunOutcome::Failed, covered_by},
      {"click in a frame", "app.click('#b');\n", "/covered-frame", api::RunOutcome::Failed, covered_by},
      {"dialog", "app.click('#a');\nprint(app.waitFor({ dialog: 'xxxx' }).message.slice(-30));\n",
       "/dialog-secret", api::RunOutcome::Passed, std::string(16, 'x') + "<secret:\u2026"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = test(std::string("app.step('act');\n") + c.script, c.path);
    input.secrets = {{"token", std::string(kCutSecret)}};
    // Room for the click's own wait for its element (10 s) on a loaded machine: it ends as covered.
    input.timeout = 30s;
    const auto result = run(input);
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    EXPECT_THAT(result.message.value_or("") + result.output.value_or(""), HasSubstr(c.shown));
    expect_no_secret_piece(result, kCutSecret);
  }
}

// The spaced-out form in which a script prints what it read: a secret that it was given whole
// would be masked in the output as a whole again, and not be seen.
std::string spaced(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

constexpr std::string_view kTreeNode =
    "const spaced = (s) => String(s).split('').join(' ');\n"
    "const node = (n, role) => n.role === role ? n : (n.children || []).map((c) => node(c, role))"
    ".find(Boolean);\n";

// The browser cuts a target's title at 4,096 characters and a link's address in the accessibility
// tree at 10,000, and gives a field's text there in pieces of 8,192, before the agent sees them:
// the first 8 characters of a secret across the cut showed in `waitFor({ page })`'s title and in
// the address of `app.snapshot()` and of every evidence snapshot, and the secret's halves in the
// pieces. Each now comes back masked.
TEST_F(RunRealTest, ASecretAtACutOfTheBrowserComesBackMasked) {
  struct Case {
    const char* what;
    const char* read;
    std::string shown;
  };
  const std::string cut_end = std::string(16, 'x') + "<secret:token>";
  const Case cases[] = {
      {"title", "print(spaced(app.waitFor({ page: 0 }).title.slice(-30)));\n", cut_end},
      {"url", "print(spaced(node(app.snapshot(), 'link').url.slice(-30)));\n", cut_end},
      {"field",
       "print(spaced(node(app.snapshot(), 'textbox').children.map((c) => c.name.slice(-54)).join('|')));\n",
       "<secret:token>" + std::string(40, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto input =
        test(std::string(kTreeNode) + "app.step('read');\n" + c.read, std::string("/browser-cut-") + c.what);
    input.secrets = {{"token", std::string(kCutSecret)}};
    input.evidence = spec::EvidenceMode::Always;
    RunOptions options;
    options.capture_always = true;
    const auto result = run(input, options);
    EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
    EXPECT_EQ(result.output.value_or(""), spaced(c.shown) + "\n");
    expect_no_secret_piece(result, kCutSecret);
  }
}

// A secret longer than every cut came back as its beginning wherever a cut ended inside it: its
// first 1,021 characters in the evidence snapshots' titles (the page's title as the page cuts it
// at 65,536 characters, and each page's title as the browser cuts it at 4,096, both then clipped),
// what follows the origin in the 10,000 characters of a link's address in the accessibility tree,
// and the whole secret in pieces of 8,192 as a field's text. No piece of it shows now.
TEST_F(RunRealTest, ASecretLongerThanTheBrowsersCutsComesBackMasked) {
  auto input = test(std::string(kTreeNode) +
                        "app.step('open');\n"
                        "app.click('#open');\n"
                        "app.waitFor({ page: 1 });\n"
                        "app.step('read');\n"
                        "print(spaced(app.waitFor({ page: 0 }).title));\n"
                        "const tree = app.snapshot();\n"
                        "print(spaced(node(tree, 'link').url.slice(-12)));\n"
                        "print(spaced(node(tree, 'textbox').value));\n"
                        "print(spaced(node(tree, 'textbox').children.map((c) => c.name).join('|')));\n",
                    "/longest-secret");
  const std::string secret = longest_secret();
  input.secrets = {{"big", secret}};
  input.evidence = spec::EvidenceMode::Always;
  RunOptions options;
  options.capture_always = true;
  const auto result = run(input, options);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("").substr(0, 300);
  const std::string masked = spaced("<secret:big>") + "\n";
  EXPECT_EQ(result.output.value_or("").substr(0, 1000), masked + masked + masked + masked);
  bool two_pages = false;
  for (const auto& evidence : result.evidence) {
    if (evidence.kind == api::EvidenceKind::Snapshot && evidence.bytes.find("\"pages\"") != std::string::npos)
      two_pages = true;
  }
  EXPECT_TRUE(two_pages) << "no evidence snapshot lists the run's pages";
  expect_no_secret_piece(result, secret);
}

// A secret longer than the 65,536 characters that the page gives of an element's text came back as
// its first 64 KiB, and as the first 200 characters of its description. (A check compares the text
// with whole secrets masked, which a cut text does not hold: the value that it hands back is masked
// as cut.)
TEST_F(RunRealTest, ASecretLongerThanThePagesCutComesBackMasked) {
  auto input = test(
      "print(app.readText('#big'));\n"
      "print(app.expectValue('#big', '', { contains: true }));\n"
      "print(app.find('#big').text);\n",
      "/long-secret");
  input.secrets = {{"big", long_secret()}};
  const auto result = run(input);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("").substr(0, 300);
  const std::string output = result.output.value_or("");
  EXPECT_EQ(output, "<secret:big>\n<secret:big>\n<secret:big>\n") << output.substr(0, 300);
}

// How often `text` holds `part`.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
    ++count;
  return count;
}

// The browser shortens each string of a console preview in the middle and a symbol's or an error's
// description at its end before the agent sees it, and the agent masked the shortened line whole:
// the secret's head before "…" and its tail after it showed in console.json, the secret longer
// than the cut too. Each piece is masked where the cut is.
TEST_F(RunRealTest, ASecretAtTheCutsOfAConsolePreviewComesBackMasked) {
  struct Case {
    const char* path;
    std::string secret;
  };
  const Case cases[] = {{"/console-cut", std::string(kCutSecret)},
                        {"/console-cut-long", tav::testing::consonant_secret(300)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto input = test("app.step('read');\nprint(app.readText('p'));\n", c.path);
    input.secrets = {{"token", c.secret}};
    input.evidence = spec::EvidenceMode::Always;
    RunOptions options;
    options.capture_always = true;
    const auto result = run(input, options);
    EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
    const auto console = std::find_if(result.evidence.begin(), result.evidence.end(),
                                      [](const api::Evidence& item) { return item.part == "console.json"; });
    ASSERT_NE(console, result.evidence.end()) << "no console.json";
    // Every line but the last holds the secret at a cut, the strings' on both sides of it.
    EXPECT_GE(occurrences(console->bytes, "<secret:token>"), 20u) << console->bytes.substr(0, 2000);
    expect_no_secret_piece(result, c.secret);
  }
}

// The page's renderer cuts a dialog's message at 10,240 characters: a message of 1,013 "z" and a
// secret of 9,800 characters reached the mask cut inside the secret, whose first 8 characters then
// ended the message that `waitFor({ dialog })` answered. The cut message is masked as cut; with a
// secret of 9,200 characters, which the cut leaves whole, the message is masked as before.
TEST_F(RunRealTest, ASecretAtTheCutOfALongDialogComesBackMasked) {
  for (const std::size_t bytes : {9200, 9800}) {
    SCOPED_TRACE(bytes);
    auto input = test(
        "app.step('act');\napp.click('#a');\n"
        "print(app.waitFor({ dialog: 'zzzz' }).message.slice(-30));\n",
        "/dialog-long-" + std::to_string(bytes));
    input.secrets = {{"token", tav::testing::consonant_secret(bytes)}};
    const auto result = run(input);
    EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
    EXPECT_EQ(result.output.value_or(""), std::string(21, 'z') + "<secret:\u2026\n");
    expect_no_secret_piece(result, tav::testing::consonant_secret(bytes));
  }
}

// `text` with its ASCII letters in capitals.
std::string in_capitals(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

// A page showed a secret whole in forms of its own: with its white space collapsed (an element's
// text, `readText`, `expectText`'s "got", the title, the accessibility names), CR LF as LF (a
// <pre>) or without line feeds (a field's value); in capitals (the page's style); both halves of a
// split that the browser joins (a blank that it trims, a text beside a link or a button, a name
// made of two labels, two console arguments); the first 10 characters that a field with
// maxlength=10 kept; and the address without its tabs and line breaks, with its backslashes as
// slashes or its backtick escaped in the fragment (network.json, `expectUrl`'s message, the
// snapshots). No piece of the secret shows now in any of those forms.
TEST_F(RunRealTest, ASecretInTheFormsThatThePageGivesItComesBackMasked) {
  const std::string token(kCutSecret);
  const std::string snapshot = "print(spaced(JSON.stringify(app.snapshot())));\n";
  const std::string pem_collapsed =
      "-----BEGIN KEY----- MIIBVwIBADANBgkq hkiG9w0BAQEFAASC AT0wggE5 AgEAAkEA -----END KEY-----";
  struct Case {
    const char* name;
    const char* path;
    std::string script;
    std::string secret;
    // The forms that the page gives the secret, none of whose pieces may show.
    std::vector<std::string> shown;
    api::RunOutcome outcome;
  };
  const Case cases[] = {
      {"white space",
       "/forms-space",
       // The script reads a field's value as the browser gives it, its line feeds dropped: that is
       // no form of a text laid out, so it reaches the script unmasked, and what the run keeps of
       // it is masked. Spaced out, its tab's JSON escape would read as no escape at all.
       "print(spaced(app.readText('#t')));\nprint(spaced(app.readText('#p')));\n"
       "print(JSON.stringify(app.snapshot()));\n"
       "print(spaced(app.waitFor({ page: 0 }).title));\napp.expectText('#t', 'nothing', { timeout: 500 "
       "});\n",
       std::string(kPemSecret),
       {pem_collapsed,
        "-----BEGIN KEY-----\nMIIBVwIBADANBgkq\nhkiG9w0BAQEFAASC\tAT0wggE5  AgEAAkEA\n-----END KEY-----",
        "-----BEGIN KEY-----MIIBVwIBADANBgkqhkiG9w0BAQEFAASC\tAT0wggE5  AgEAAkEA-----END KEY-----"},
       api::RunOutcome::Failed},
      {"case",
       "/forms-case",
       "print(spaced(app.readText('#u')));\n" + snapshot +
           "app.expectText('#u', 'nothing', { timeout: 500 });\n",
       token,
       {in_capitals(token)},
       api::RunOutcome::Failed},
      {"splits",
       "/forms-split",
       "print(spaced(app.readText('#a')));\n" + snapshot,
       token,
       {token},
       api::RunOutcome::Passed},
      {"a field's bound",
       "/forms-field",
       snapshot + "app.fill('#m', { secret: 'token' });\n",
       token,
       {token.substr(0, 10)},
       api::RunOutcome::Failed},
      {"a field's bound, its value read",
       "/forms-field-value",
       "app.expectValue('#m', 'nothing', { timeout: 500 });\n",
       token,
       {token.substr(0, 10)},
       api::RunOutcome::Failed},
      {"a query without its tabs and line breaks",
       "/forms-url",
       "app.click('#query');\napp.waitFor('p');\n" + snapshot +
           "app.expectUrl('/nowhere', { timeout: 500 });\n",
       std::string(kUrlSpacesSecret),
       {"Mn4Pq5Rs6Tv7Wx8Yz9"},
       api::RunOutcome::Failed},
      {"a path with slashes",
       "/forms-url",
       "app.click('#path');\napp.waitFor('p');\n" + snapshot +
           "app.expectUrl('/nowhere', { timeout: 500 });\n",
       std::string(kBackslashSecret),
       {"Rk9Tm4/Wq2Xs5"},
       api::RunOutcome::Failed},
      {"a fragment",
       "/forms-url",
       "app.click('#fragment');\napp.waitFor('p');\n" + snapshot +
           "app.expectUrl('/nowhere', { timeout: 500 });\n",
       std::string(kBacktickSecret),
       {"Fg6Hj7%60Kl8Mn9'Pq2"},
       api::RunOutcome::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = test(std::string(kTreeNode) + "app.step('read');\n" + c.script, c.path);
    input.secrets = {{"token", c.secret}};
    input.evidence = spec::EvidenceMode::Always;
    input.timeout = 30s;
    RunOptions options;
    options.capture_always = true;
    const auto result = run(input, options);
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    // The secret shows masked somewhere: in what the script printed, the message or the evidence.
    std::string shown = result.output.value_or("") + result.message.value_or("");
    for (const auto& evidence : result.evidence) shown += evidence.bytes;
    std::erase(shown, ' ');
    EXPECT_THAT(shown, HasSubstr("<secret:token>"));
    expect_no_secret_piece(result, c.secret);
    for (const std::string& form : c.shown) expect_no_secret_piece(result, form);
  }
}

TEST_F(RunRealTest, ATrialRunKeepsItsLogsUnderPlainNamesWhateverItsEvidenceSetting) {
  auto board = live::LiveBoard::create("real", live::RunKind::Trial, api::EngineKind::Browser);
  const auto input = test("app.step('one');\nconsole.log('token ' + app.secret('token'));\n");
  std::promise<api::RunResult> promise;
  auto future = promise.get_future();
  // A named lambda: its captures must outlive the coroutine that it starts.
  auto trial = [&]() -> asio::awaitable<void> {
    promise.set_value(co_await run_trial(engine(), input, board));
  };
  asio::co_spawn(runtime_->executor(), trial(), asio::detached);
  const auto result = finish(future);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  std::vector<std::string> parts;
  for (const auto& evidence : result.evidence) {
    parts.push_back(evidence.part);
    EXPECT_THAT(evidence.bytes, Not(HasSubstr("s3cr3t-value")));
  }
  EXPECT_THAT(parts, ::testing::IsSupersetOf({"console.json", "network.json"}));
  const auto shown = board->snapshot();
  ASSERT_TRUE(shown && shown->ended);
  EXPECT_EQ(shown->ended->result, api::RunOutcome::Passed);
  ASSERT_EQ(shown->steps.size(), 1u);
  EXPECT_EQ(shown->steps[0].result, api::StepOutcome::Passed);
}

// The run's download bounds never reached the browser context, so the defaults always applied.
TEST_F(RunRealTest, TheRunsDownloadBoundsHoldInItsBrowser) {
  struct Case {
    const char* name;
    std::uint32_t downloads;
    std::uint64_t total;
    std::string message;
  };
  const Case cases[] = {
      {"count", 1, 1 << 20, "bounds: more than 1 downloads"},
      {"total", 5, 1000, "bounds: downloads larger than 1000 bytes in all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = test("app.step('get');\napp.click('#one');\napp.click('#two');\napp.waitFor('#never');\n",
                      "/downloads");
    input.limits.max_downloads = c.downloads;
    input.limits.max_download_total = c.total;
    // Only a hang reaches it: the bound ends the wait long before.
    input.limits.max_wait = std::chrono::milliseconds(60'000);
    const auto result = run(input);
    EXPECT_EQ(result.result, api::RunOutcome::Error);
    EXPECT_EQ(result.message, c.message);
  }
}

// The browser section's credentials had a secret check of their own, with another text and the
// name unquoted; a withheld password must read as any other withheld secret does.
TEST_F(RunRealTest, AWithheldPasswordOfTheBrowserSectionSaysWhyInTheOneWording) {
  auto input = test("app.step('in');\n", "/guarded");
  input.browser->http_auth = spec::HttpAuth{.user = "u", .password = "pass", .hosts = {"127.0.0.1"}};
  input.withheld_secrets = {{"pass", std::nullopt}};
  const auto result = run(input);
  EXPECT_EQ(result.result, api::RunOutcome::Error);
  EXPECT_EQ(result.message,
            "http auth: \"pass\" has no value here: trial runs and exploration get no secrets unless "
            "allowInUnreviewed = true; run the test locally with --secrets, or with a monitor");
}

// Two screenshots under one label in one step had one file name: the second overwrote the first.
// And the run-level evidence of a run without steps claimed step 0.
TEST_F(RunRealTest, EvidenceKeepsEveryScreenshotAndNamesNoStepWhereThereIsNone) {
  RunOptions options;
  options.capture_always = true;
  auto shots = test("app.step('Look');\napp.screenshot('form');\napp.screenshot('form');\n");
  shots.evidence = spec::EvidenceMode::Always;
  const auto with_shots = run(shots, options);
  EXPECT_EQ(with_shots.result, api::RunOutcome::Passed) << with_shots.message.value_or("");
  std::vector<std::string> pictures;
  for (const auto& entry : with_shots.evidence) {
    if (entry.kind == api::EvidenceKind::Screenshot) pictures.push_back(entry.part);
  }
  EXPECT_THAT(pictures, ::testing::IsSupersetOf({"01-look-form.png", "01-look-form-2.png"}));
  std::set<std::string> names;
  for (const auto& entry : with_shots.evidence) EXPECT_TRUE(names.insert(entry.part).second) << entry.part;

  auto stepless = test("print('no steps');\n");
  stepless.evidence = spec::EvidenceMode::Always;
  const auto without_steps = run(stepless, options);
  EXPECT_EQ(without_steps.result, api::RunOutcome::Passed) << without_steps.message.value_or("");
  ASSERT_TRUE(without_steps.steps.empty());
  ASSERT_FALSE(without_steps.evidence.empty());
  for (const auto& entry : without_steps.evidence) EXPECT_EQ(entry.step, std::nullopt) << entry.part;
}

// A check compares the text read with the secrets' exact forms masked where they stand whole, and
// nothing more. A field that fills its maxlength was read as cut and masked with the cut rules before
// the comparison, which took a code for a piece or the head of a secret: `expectValue` failed with
// 'got "<secret:card>"' where the page shows the code. An expected text that holds a secret as it is
// still fails, and its message says why.
TEST_F(RunRealTest, AChecksVerdictDoesNotHangOnWhereTheTextReadWasCut) {
  struct Case {
    const char* name;
    const char* path;
    std::map<std::string, std::string> secrets;
    std::string script;
    api::RunOutcome outcome;
    std::string message;
  };
  const std::map<std::string, std::string> card = {{"card", "4111111111111111"}};
  const Case cases[] = {
      {"a code that fills its field beside a card", "/code-field", card,
       "app.expectValue('#otp', '111111', { timeout: 3000 });\n", api::RunOutcome::Passed, ""},
      {"the same, contained", "/code-field", card,
       "app.expectValue('#otp', '1111', { timeout: 3000, contains: true });\n", api::RunOutcome::Passed, ""},
      {"the same in a text area", "/code-area", card,
       "app.expectValue('#otp', '111111', { timeout: 3000 });\n", api::RunOutcome::Passed, ""},
      {"a code that begins a password",
       "/pin-field",
       {{"pw", "123456789"}},
       "app.expectValue('#otp', '123456', { timeout: 3000 });\n",
       api::RunOutcome::Passed,
       ""},
      {"an expected text that holds the secret",
       "/forgot",
       {{"pw", "password"}},
       "app.expectText('#f', 'Forgot password?', { timeout: 500 });\n",
       api::RunOutcome::Failed,
       "expectText: expected \"Forgot <secret:pw>?\" in { css: \"#f\" }, got \"Forgot <secret:pw>?\""
       " (the expected text holds a secret's value, and a text read is masked before it is compared, so it "
       "cannot match)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = test("app.step('check');\n" + c.script, c.path);
    input.secrets = c.secrets;
    const auto result = run(input);
    EXPECT_EQ(result.result, c.outcome) << result.message.value_or("");
    EXPECT_EQ(result.message.value_or(""), c.message);
  }
}

// What a script reads is masked by the secrets' exact forms only: the page's own text in another
// case, with blanks inside or in the labels of a name stays the script's to read and check. Its own
// snapshot was masked as the run keeps texts, with every form and the labels of masked names, and
// read "Logged in as <secret:user>" where `readText` read the page's text; a paragraph of a page
// that shows no secret lost its text to the label of a name. What the run keeps stays masked with
// every form.
TEST_F(RunRealTest, AScriptReadsAndChecksThePagesOwnTextBesideASecretThatItResembles) {
  const std::string in_snapshot =
      "const s = JSON.stringify(app.snapshot());\napp.assert(s.includes(WANT), 'the snapshot reads ' + s);\n";
  struct Case {
    const char* path;
    std::pair<std::string, std::string> secret;
    std::string script;
    // What the run keeps of the page's text, where the loose forms mask it.
    const char* kept;
  };
  const Case cases[] = {
      {"/user",
       {"user", "testuser"},
       "const WANT = 'Logged in as TestUser';\nconst t = app.readText('#who');\n"
       "app.assert(t === WANT, 'readText reads ' + t);\napp.expectText('#who', WANT, { timeout: 3000 });\n" +
           in_snapshot,
       "Logged in as <secret:user>"},
      {"/surname", {"pw", "Großmann1990"}, "const WANT = 'Grossmann 1990';\n" + in_snapshot, nullptr},
      {"/own-label", {"user", "testuser"}, "const WANT = '\"Your name\"';\n" + in_snapshot, nullptr},
      {"/select-label", {"user", "testuser"}, "const WANT = '\"first choice\"';\n" + in_snapshot, nullptr},
      {"/deals",
       {"pw", "Summer2024"},
       "const WANT = '\"2024 deals for everyone\"';\n" + in_snapshot,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto input = test("app.step('read');\n" + c.script, c.path);
    input.secrets = {c.secret};
    input.evidence = spec::EvidenceMode::Always;
    const auto result = run(input);
    EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
    if (c.kept == nullptr) continue;
    const auto snapshot = std::find_if(result.evidence.begin(), result.evidence.end(), [](const auto& item) {
      return item.kind == api::EvidenceKind::Snapshot;
    });
    ASSERT_NE(snapshot, result.evidence.end());
    EXPECT_THAT(snapshot->bytes, HasSubstr(c.kept));
    EXPECT_THAT(snapshot->bytes, Not(HasSubstr("TestUser")));
  }
}

// A page's own script cut what the run typed into a field, where the field's maxlength did not say
// so: it sliced the value, raised the maxlength after typing, trimmed an editable region. The
// field's value was masked as a whole text, and the snapshots showed the secret's first 10
// characters. A field that the run typed or filled a secret into is masked as a text that may be
// cut, whatever its maxlength. A screenshot's label became part of its file name unmasked.
TEST_F(RunRealTest, WhatTheRunTypedASecretIntoIsKeptMaskedHoweverThePageCutIt) {
  const std::string secret = "Hq4Tz8Wm3KA7Vc5R";
  const std::string typed = "app.click('#f');\napp.typeText(app.secret('pw'));\n";
  // A fill finds that the page did not keep what it filled in, and fails.
  const std::string filled = "app.fill('#f', app.secret('pw'));\n";
  struct Case {
    const char* path;
    std::string typing;
  };
  const Case cases[] = {{"/sliced", typed},  {"/raised", typed},  {"/trimmed", typed},
                        {"/sliced", filled}, {"/raised", filled}, {"/trimmed", filled}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.typing);
    auto input = test(std::string(kTreeNode) + "app.step('type');\n" + c.typing +
                          "app.step('look');\nprint(spaced(JSON.stringify(app.snapshot())));\n"
                          "app.screenshot('code " +
                          secret + "');\n",
                      c.path);
    input.secrets = {{"pw", secret}};
    input.evidence = spec::EvidenceMode::Always;
    RunOptions options;
    options.capture_always = true;
    const auto result = run(input, options);
    expect_no_secret_piece(result, secret);
    std::vector<std::string> parts;
    for (const auto& item : result.evidence) parts.push_back(item.part);
    for (const auto& part : parts) EXPECT_THAT(part, Not(HasSubstr("hq4tz8")));
    if (c.typing == filled) {
      EXPECT_EQ(result.message, "fill: { css: \"#f\" } did not keep the value filled in");
      continue;
    }
    EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
    EXPECT_THAT(parts, ::testing::Contains("02-look-code-secret-pw.png"));
  }
}

// What a page sends must not hold its run past the deadline: a page flooding its console and a page
// of 3,000 frames ended their runs many seconds late, the evidence after the deadline waiting on a
// browser that was busy with the page. The margin bounds a hang, not the speed: the run must end
// within its deadline plus 10 s (the browser's start and close are in it, and the unoptimised,
// instrumented runner of the test build takes seconds longer through the flood than the product
// does), and the console messages past the log's bounds are counted.
TEST_F(RunRealTest, APageFloodEndsItsRunWithinTheDeadline) {
  struct Case {
    const char* name;
    std::string path;
    std::string script;
  };
  const Case cases[] = {
      {"console flood", "/flood", "app.step('flood');\napp.click('#go');\napp.step('after');\n"},
      {"3,000 frames", "/frames", "app.step('look');\napp.expectText('#done', 'never');\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto input = test(c.script, c.path);
    input.evidence = spec::EvidenceMode::Always;
    input.timeout = 5s;
    RunOptions options;
    options.capture_always = true;
    const auto began = std::chrono::steady_clock::now();
    const auto result = run(input, options);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(result.result, api::RunOutcome::Failed) << result.message.value_or("");
    // The click into the flooding page ends at its own action wait when the run's deadline is
    // further off (a quick browser start), at the deadline otherwise; and when a slow start leaves
    // the deadline to cut its pointer check, with that check's own failure. Every end is bounded.
    const std::string message = result.message.value_or("");
    const bool click_ended =
        c.path == "/flood" &&
        (message.ends_with("the page did not answer within the action wait") ||
         message.ends_with("does not receive pointer events (the browser sends them elsewhere)"));
    EXPECT_TRUE(message == "timeout: the run did not finish within 5s" || click_ended) << message;
    EXPECT_LT(took, input.timeout + 10s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const auto console = std::find_if(result.evidence.begin(), result.evidence.end(),
                                      [](const api::Evidence& part) { return part.part == "console.json"; });
    ASSERT_NE(console, result.evidence.end());
    if (c.path != "/flood") continue;
    const auto document = json::parse(console->bytes);
    ASSERT_TRUE(document) << document.error().text();
    // The browser's start is part of the run's 5 s, and on a loaded machine it can leave the flood
    // too little of them to fill the log, or to begin before the deadline: the count is owed once
    // the log is full.
    const auto& entries = member_at(document.value(), "/entries");
    if (entries.size() >= capture::kMaxLogRecords) {
      EXPECT_GT(member_at(document.value(), "/dropped").get<std::uint64_t>(), 0u);
    }
    // The run ends without waiting for the browser to close the flooding page, which takes it
    // seconds: the next case starts once the browser has let the context go.
    EXPECT_TRUE(testing::eventually([&] { return contexts().empty(); }))
        << "the flooding page's context stayed";
  }
}

// A failure on a page that no longer answers: its evidence waited on the page in turn, 10 s for the
// picture and 10 s for the snapshot, and neither came nor was named. Both are taken side by side
// within 5 s, and the result names what did not come; the checkpoint names the time-out it was given.
TEST_F(RunRealTest, AFailureOnAPageThatDoesNotAnswerNamesTheEvidenceThatDidNotCome) {
  auto input =
      test("app.step('freeze');\napp.click('#go');\napp.expectHidden('#x', { timeout: 1000 });\n", "/frozen");
  input.evidence = spec::EvidenceMode::Failure;
  const auto result = run(input);
  EXPECT_EQ(result.result, api::RunOutcome::Failed);
  EXPECT_EQ(result.message,
            "expectHidden: expected { css: \"#x\" } to be hidden within 1.0s, but the page did not answer");
  const std::string output = result.output.value_or("");
  EXPECT_THAT(output, HasSubstr("[the screenshot of step 1 \"freeze\" was not taken: the page's screenshot "
                                "took longer than 5 s]\n"));
  EXPECT_THAT(output, HasSubstr("[the snapshot of step 1 \"freeze\" was not taken: the page's accessibility "
                                "tree took longer than 5 s]\n"));
  ASSERT_EQ(result.steps.size(), 1u);
  for (const auto position : result.steps[0].evidence) {
    EXPECT_NE(result.evidence.at(position).kind, api::EvidenceKind::Screenshot);
    EXPECT_NE(result.evidence.at(position).kind, api::EvidenceKind::Snapshot);
  }
  // The console and network logs are the browser's own, and come.
  EXPECT_THAT(output, Not(HasSubstr("console log")));
}

// Evidence that the budget refused left the result without a word of it: each part, the step's and
// the run's own, is named with its step.
TEST_F(RunRealTest, EvidenceThatTheBudgetRefusesIsNamedInTheOutput) {
  auto input = test("app.step('look');\nprint('looked');\n");
  input.evidence = spec::EvidenceMode::Always;
  input.limits.max_evidence = 10;
  const auto result = run(input);
  EXPECT_EQ(result.result, api::RunOutcome::Passed) << result.message.value_or("");
  EXPECT_TRUE(result.evidence.empty());
  const std::string refused =
      " of step 1 \"look\" was not kept: it did not fit in the run's evidence budget of 10 "
      "bytes]\n";
  EXPECT_EQ(result.output, "looked\n[the screenshot" + refused + "[the snapshot" + refused +
                               "[the console log" + refused + "[the network log" + refused + "[the trace" +
                               refused);
}

// The wait inside a call notices the deadline first; the failed step must still carry the line of
// the call that ran into it. The budget is the run's whole time, the browser's start included, so it
// is one that a busy machine's start does not use up: with two seconds, a start slowed by other work
// failed the run at its start step, before the wait was reached.
TEST_F(RunRealTest, AWaitThatRunsIntoTheTimeOutReportsItsLine) {
  auto input = test("app.step('wait');\nprint('waiting');\napp.wait(60000);\n");
  input.timeout = 30s;
  // On the run's manual clock, the thirty seconds pass in one call once the script is in its wait.
  RunOptions options;
  const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
  options.clock = clock;
  options.live = live::LiveBoard::create("real", live::RunKind::Case, api::EngineKind::Browser);
  auto running = start(input, options);
  const auto in_the_wait = [&] {
    const auto shown = options.live->snapshot();
    return shown && shown->action && shown->action->op == "wait" && shown->action->line == 3u;
  };
  EXPECT_TRUE(testing::eventually(in_the_wait));
  clock->advance(30s);
  const auto result = finish(running);
  EXPECT_EQ(result.result, api::RunOutcome::Failed);
  EXPECT_EQ(result.message, "timeout: the run did not finish within 30s");
  ASSERT_EQ(result.steps.size(), 1u);
  EXPECT_EQ(result.steps[0].name, "wait");
  EXPECT_EQ(result.steps[0].result, api::StepOutcome::Failed);
  EXPECT_EQ(result.steps[0].line, 3u);
}

}  // namespace
}  // namespace tav::runner::run
