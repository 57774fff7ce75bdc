// The surface operations on a real page in the installed headless Chromium: tables of HTML and ARIA
// markup, element pictures inside frames, image templates found on the page, clicks at a point,
// text, waits and navigation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/encoding.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/engine/run_control.h"
#include "runner/page/page_commands.h"
#include "runner/page/test_context.h"
#include "runner/surface/element_step.h"
#include "runner/surface/run_surfaces.h"
#include "testing/json_members.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::runner::surface {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kBound;
using testing::Route;
using testing::TestServer;

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A red 40x30 box at (20, 10) inside an iframe whose content starts at (100, 80) of the page.
const char* const kFramePage = R"(<!doctype html><style>body{margin:0;background:#fff}
iframe{position:absolute;left:100px;top:80px;width:300px;height:200px;border:0}</style>
<iframe title="inner" src="/inner.html"></iframe>)";
const char* const kInnerPage = R"(<!doctype html><style>body{margin:0;background:#fff}
#box{position:absolute;left:20px;top:10px;width:40px;height:30px;background:#f00}</style>
<div id="box"></div><table id="t"><tr><th>A</th></tr><tr><td>1</td></tr></table>)";

const char* const kTables = R"(<!doctype html>
<table id="head2"><thead><tr><th>x</th></tr><tr><th>Name</th><th>Qty</th></tr></thead>
  <tbody><tr><td>apple</td><td> 3 </td></tr><tr style="display:none"><td>hidden</td><td>0</td></tr>
  <tr><td>pear<table><tr><td>nested</td></tr></table></td><td>5</td></tr></tbody><tfoot><tr><td>sum</td><td>8</td></tr></tfoot></table>
<table id="thfirst"><tr><th>K</th><th>V</th></tr><tr><td>a</td><td>b</td></tr></table>
<table id="tdfirst"><tr><th>K</th><td>V</td></tr><tr><td>a</td><td>b</td></tr></table>
<div role="grid" id="grid"><div role="row"><span role="columnheader">Col</span><span role="columnheader">Two</span></div>
  <div role="row"><span role="rowheader">r1</span><span role="gridcell">v1</span></div></div>
<div role="grid" id="mixed"><div role="row"><span role="columnheader">C</span><span role="gridcell">g</span></div></div>
<div id="plain">not a table</div><ul role="list" id="list"><li>x</li></ul>
<table id="big"></table><table id="wide"></table>
<script>
  const big = document.getElementById('big');
  for (let i = 0; i < 6000; i++) big.insertRow().insertCell().textContent = 'r' + i;
  const wide = document.getElementById('wide');
  for (let i = 0; i < 3; i++) wide.insertRow().insertCell().textContent = 'w'.repeat(100000);
  wide.insertRow().insertCell().textContent = 'after';
</script>)";

const char* const kForms = R"(<!doctype html><title>forms</title>
<input id="secret" type="password" value="hunter2"><textarea id="notes">typed value</textarea>
<p id="para">  a
  b  </p><div id="long"></div><a id="hash" href="#part">part</a>
<div id="target" style="position:absolute;left:300px;top:200px;width:50px;height:50px;background:#00f"></div>
<script>
  document.getElementById('long').textContent = 'x'.repeat(70000);
  window.clicks = [];
  const t = document.getElementById('target');
  t.addEventListener('click', e => clicks.push('click' + e.detail));
  t.addEventListener('dblclick', () => clicks.push('dbl'));
  t.addEventListener('contextmenu', e => { e.preventDefault(); clicks.push('context'); });
</script>)";

// A page that commits a new document of its own every few tens of milliseconds.
const char* const kRestlessPage =
    "<title>restless</title><script>setTimeout(() => location.replace(location.href), 20)</script>";
// Pages that send themselves on before they load, as a site's root sends to its sign-in page. The
// first one's picture is held back, so that its own document cannot load first.
const char* const kHeadRedirect =
    R"(<title>head</title><script>location.replace('/final.html')</script><img src="/held.png">)";
const char* const kBodyEndRedirect =
    R"(<title>body end</title><p>on the way</p><script>location.href = '/final.html'</script>)";
const char* const kRedirectChain = R"(<title>chain</title><script>location.replace('/head.html')</script>)";
const char* const kZeroDelayRefresh =
    R"(<title>refresh</title><meta http-equiv="refresh" content="0; url=/final.html"><p>on the way</p>)";
// One that sends itself to an answer with no content: the browser drops that navigation.
const char* const kRedirectToNothing =
    R"(<title>nothing</title><p>stays</p><script>location.replace('/nothing')</script>)";

// An answer held back until the test lets it go (or a hang's bound has passed).
struct HeldAnswer {
  std::mutex mutex;
  std::condition_variable released;
  bool let_go = false;

  void wait() {
    std::unique_lock lock(mutex);
    released.wait_for(lock, kBound, [&] { return let_go; });
  }
  void let_go_all() {
    {
      const std::lock_guard lock(mutex);
      let_go = true;
    }
    released.notify_all();
  }
};

std::map<std::string, Route> routes(const std::shared_ptr<HeldAnswer>& held) {
  auto routes = TestServer::html({{"/frame.html", kFramePage},
                                  {"/inner.html", kInnerPage},
                                  {"/tables.html", kTables},
                                  {"/forms.html", kForms},
                                  {"/restless.html", kRestlessPage},
                                  {"/head.html", kHeadRedirect},
                                  {"/body-end.html", kBodyEndRedirect},
                                  {"/chain.html", kRedirectChain},
                                  {"/refresh.html", kZeroDelayRefresh},
                                  {"/to-nothing.html", kRedirectToNothing},
                                  {"/final.html", "<title>final</title><p>final page</p>"},
                                  {"/other.html", "<title>other</title><p>other page</p>"}});
  routes["/moved"].reply = [](const std::string&) {
    return std::string(
        "HTTP/1.1 302 Found\r\nLocation: /other.html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  routes["/nothing"].reply = [](const std::string&) {
    return std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  routes["/held.png"].reply = [held](const std::string&) {
    held->wait();
    return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  };
  return routes;
}

api::ScriptSelector css(const std::string& text) { return api::ScriptSelector{api::ByCss{text}}; }

class SurfaceRealTest : public testing::SuiteBrowserTest {
 protected:
  void SetUp() override {
    SuiteBrowserTest::SetUp();
    if (HasFatalFailure()) return;
    control_ = engine::run_control_new(2 * kBound);  // a budget that only a hang uses up
    gate_ = gate_over(control_);
    page::ContextBrowser browser = context_via(server_.address());
    page::SessionSettings settings;
    settings.start_url = server_.url("/forms.html");
    settings.viewport = {.width = 800, .height = 600, .device_scale_factor = 1.0, .mobile = false};
    auto opened = run(page::open_test_context(std::move(settings), {"127.0.0.1", "localhost"}, std::nullopt,
                                              nullptr, std::move(browser), gate_,
                                              page::ContextBounds{.pages = 4, .download_bytes = 0}));
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::move(opened).value();
    surface_ = page_surface(PageParts{browser_->connection, opened_.pages, 1.0, 800, control_, opened_.events,
                                      std::make_shared<const std::vector<std::string>>(
                                          std::vector<std::string>{"127.0.0.1", "localhost"})});
  }
  void TearDown() override {
    if (opened_.context != nullptr) run(page::close_test_context(opened_));
    held_->let_go_all();
  }

  void go(const std::string& path) {
    auto done = run(surface_->navigate(server_.url(path)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
  }

  json::Value evaluate(const std::string& expression) {
    auto value = run(page::page_evaluate(*opened_.page, expression));
    EXPECT_TRUE(value.has_value()) << value.error().message();
    return value ? value.value() : json::Value();
  }

  Located locate(const api::ScriptSelector& selector) {
    auto found = run(surface_->locate(selector, files_));
    EXPECT_TRUE(found.has_value()) << found.error().message();
    EXPECT_TRUE(found.has_value() && found.value().has_value())
        << api::selector_text(selector) << " found nothing";
    return found.has_value() && found.value() ? *found.value() : Located(ImageMatch{});
  }

  // The browser's own picture of the page's `x, y, size` square, kept as the template file
  // "target.png".
  void keep_template(int x, int y, int size) {
    json::Value clip{{"x", x}, {"y", y}, {"width", size}, {"height", size}, {"scale", 1}};
    auto shot = run(page::page_call(*opened_.page, "Page.captureScreenshot",
                                    json::Value{{"format", "png"}, {"clip", clip}}));
    ASSERT_TRUE(shot.has_value()) << shot.error().message();
    files_["target.png"] =
        spec::FileContent{spec::FileEncoding::Base64, json::text_or_empty(shot.value(), "data")};
  }

  api::StepResult<ReadTable> table(const std::string& selector) {
    return run(surface_->read_table(Clock::now() + kBound, css(selector)));
  }

  std::shared_ptr<HeldAnswer> held_ = std::make_shared<HeldAnswer>();
  TestServer server_{routes(held_)};
  std::shared_ptr<engine::RunControl> control_;
  std::shared_ptr<const api::RunGate> gate_;
  page::OpenedContext opened_;
  std::shared_ptr<RunSurface> surface_;
  TestFiles files_;
};

TEST_F(SurfaceRealTest, ReadsHtmlAndAriaTablesByTheirRules) {
  go("/tables.html");
  struct Case {
    std::string selector;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
  };
  const std::vector<Case> cases = {
      // The last head row is the header; body and foot rows follow; hidden and nested rows are left out.
      {"#head2", {"Name", "Qty"}, {{"apple", "3"}, {"pear nested", "5"}, {"sum", "8"}}},
      {"#thfirst", {"K", "V"}, {{"a", "b"}}},
      {"#tdfirst", {}, {{"K", "V"}, {"a", "b"}}},
      {"#grid", {"Col", "Two"}, {{"r1", "v1"}}},
      {"#mixed", {}, {{"C", "g"}}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.selector);
    auto read = table(each.selector);
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read.value().table.headers, each.headers);
    EXPECT_EQ(read.value().table.rows, each.rows);
    EXPECT_EQ(read.value().frame, std::nullopt);
  }
}

TEST_F(SurfaceRealTest, BoundsTablesAndRefusesWhatIsNoTable) {
  go("/tables.html");
  auto big = table("#big");
  ASSERT_TRUE(big.has_value()) << big.error().message();
  EXPECT_EQ(big.value().table.rows.size(), 5000u);
  auto wide = table("#wide");
  ASSERT_TRUE(wide.has_value()) << wide.error().message();
  // The third row crosses the character budget and is kept; nothing after it is taken.
  EXPECT_EQ(wide.value().table.rows.size(), 3u);

  EXPECT_EQ(table("#plain").error(),
            api::StepError::error("readTable matched a div, not an HTML <table> or ARIA table/grid"));
  EXPECT_EQ(table("#list").error(),
            api::StepError::error("readTable matched a list, not an HTML <table> or ARIA table/grid"));
  EXPECT_EQ(run(surface_->read_table(Clock::now(), css("#missing"))).error(),
            api::StepError::fail("no visible element matches { css: \"#missing\" }"));
  const api::ScriptSelector image{api::ImageTemplate{"logo.png", 0.9}};
  EXPECT_EQ(run(surface_->read_table(Clock::now(), image)).error(),
            api::StepError::error(
                "{ image: \"logo.png\" } is an image template selector and cannot be read as a table"));
}

TEST_F(SurfaceRealTest, ReadsATableInsideAFrameWithTheFrameNamed) {
  go("/frame.html");
  const api::ScriptSelector inner{
      api::Narrowed{desktop::protocol::Nested<api::ScriptSelector>(css("#t")), "inner", {}, false}};
  auto read = run(surface_->read_table(Clock::now() + kBound, inner));
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read.value().table.headers, std::vector<std::string>{"A"});
  EXPECT_TRUE(read.value().frame.has_value());
}

TEST_F(SurfaceRealTest, PicturesAnElementOfAFrameAtItsPlaceInThePage) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    go("/frame.html");
    if (host == "localhost") {
      evaluate("document.querySelector('iframe').src = '" + server_.url("localhost", "/inner.html") + "'");
      ASSERT_TRUE(testing::eventually([&] {
        const auto found = run(surface_->locate(
            api::ScriptSelector{api::Narrowed{
                desktop::protocol::Nested<api::ScriptSelector>(css("#box")), "inner", {}, false}},
            files_));
        return found.has_value() && found.value().has_value() &&
               std::get<page::ElementHandle>(*found.value()).session_id != opened_.page->session_id;
      }));
    }
    const api::ScriptSelector box{
        api::Narrowed{desktop::protocol::Nested<api::ScriptSelector>(css("#box")), "inner", {}, false}};
    const auto located = locate(box);
    auto picture = run(surface_->element_screenshot(located));
    ASSERT_TRUE(picture.has_value()) << picture.error().message();
    EXPECT_EQ(picture.value().width, 40u);
    EXPECT_EQ(picture.value().height, 30u);
    // Clipped at (120, 90) of the page: every pixel is the box's red; the frame's own (20, 10) would show
    // white.
    const auto& pixels = picture.value().pixels;
    for (std::size_t at = 0; at < pixels.size(); at += 4) {
      ASSERT_GT(pixels[at], 200) << at;
      ASSERT_LT(pixels[at + 1], 60) << at;
    }
  }
}

TEST_F(SurfaceRealTest, FindsAnImageTemplateOnThePageAndWaitsForIt) {
  go("/forms.html");
  // The template is the browser's own picture of the blue target with a white margin.
  ASSERT_NO_FATAL_FAILURE(keep_template(290, 190, 70));
  const api::ScriptSelector image{api::ImageTemplate{"target.png", 0.9}};

  const auto located = locate(image);
  const auto* match = std::get_if<ImageMatch>(&located);
  ASSERT_NE(match, nullptr);
  EXPECT_EQ(match->x, 290u);
  EXPECT_EQ(match->y, 190u);
  EXPECT_EQ(match->width, 70u);
  EXPECT_EQ(match->scale, 1.0);
  auto info = run(surface_->element_info(located, image));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info.value().description["tag"], "image");
  EXPECT_EQ(info.value().description["x"], 290);
  EXPECT_EQ(info.value().description["selector"], api::script_selector_to_json(image));

  auto waited = run(surface_->wait_state(Clock::now() + kBound, image, WantedState::Visible, files_));
  ASSERT_TRUE(waited.has_value()) << waited.error().message();
  evaluate("document.getElementById('target').remove()");
  auto gone = run(surface_->wait_state(Clock::now() + kBound, image, WantedState::Hidden, files_));
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_EQ(gone.value(), std::nullopt);
  auto never = run(surface_->locate(image, files_));
  ASSERT_TRUE(never.has_value());
  EXPECT_EQ(never.value(), std::nullopt);  // not on the screen is nothing found, not an error

  const api::ScriptSelector missing{api::ImageTemplate{"absent.png", 0.9}};
  EXPECT_EQ(run(surface_->locate(missing, files_)).error(),
            api::StepError::error("\"absent.png\" is not one of the test's files"));
}

// Each pass of an image-template wait asks the run's control first: a stopped run ends the wait at
// once instead of taking screenshots until the deadline and failing then.
TEST_F(SurfaceRealTest, AnImageTemplateWaitEndsWhenTheRunIsStopped) {
  go("/forms.html");
  ASSERT_NO_FATAL_FAILURE(keep_template(300, 200, 50));
  evaluate("document.getElementById('target').style.background = '#0f0'");
  control_->cancel("cancelled");
  const api::ScriptSelector image{api::ImageTemplate{"target.png", 0.99}};
  const auto waited = run(surface_->wait_state(Clock::now() + 3s, image, WantedState::Visible, files_));
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), api::StepError::stopped());
}

TEST_F(SurfaceRealTest, WaitsLookOnceAndNameTheirStates) {
  go("/forms.html");
  auto hidden =
      run(surface_->wait_state(Clock::now() + kBound, css("#missing"), WantedState::Hidden, files_));
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden.value(), std::nullopt);
  auto past = run(surface_->wait_state(Clock::now() - 1s, css("#missing"), WantedState::Visible, files_));
  // The time in the message is what the wait took, which a loaded machine stretches.
  EXPECT_EQ(past.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(past.error().message(), HasSubstr("{ css: \"#missing\" } did not become visible within "));
  auto attached = run(surface_->wait_state(Clock::now(), css("#missing"), WantedState::Present, files_));
  EXPECT_THAT(attached.error().message(), HasSubstr("did not become attached within"));
  auto found = run(surface_->wait_state(Clock::now(), css("#para"), WantedState::Visible, files_));
  ASSERT_TRUE(found.has_value() && found.value().has_value());
  const api::ScriptSelector desktop_only{api::DesktopQuery{}};
  EXPECT_EQ(run(surface_->locate(desktop_only, files_)).error().kind(), api::StepError::Kind::Error);
}

TEST_F(SurfaceRealTest, ReadsAndDescribesElements) {
  go("/forms.html");
  struct Case {
    std::string selector;
    std::string text;
  };
  for (const auto& [selector, text] : std::vector<Case>{{"#secret", ""}, {"#notes", "typed value"}}) {
    SCOPED_TRACE(selector);
    auto read = run(surface_->read_text(locate(css(selector))));
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(read.value().text, text);
    EXPECT_EQ(read.value().end, api::TextEnd::Whole);
  }
  // The page cuts an element's text, and says so: the mask then masks its end.
  auto longest = run(surface_->read_text(locate(css("#long"))));
  ASSERT_TRUE(longest.has_value());
  EXPECT_EQ(longest.value().text.size(), 65536u);
  EXPECT_EQ(longest.value().end, api::TextEnd::Cut);
  auto whole = run(surface_->read_text(std::nullopt));
  ASSERT_TRUE(whole.has_value());
  EXPECT_GT(whole.value().text.size(), 70000u);  // the whole page is not cut
  EXPECT_EQ(whole.value().end, api::TextEnd::Whole);

  auto info = run(surface_->element_info(locate(css("#para")), css("#para")));
  ASSERT_TRUE(info.has_value()) << info.error().message();
  const json::Value& described = info.value().description;
  EXPECT_EQ(member_at(described, "/text"), "a b");
  EXPECT_EQ(info.value().text_end, api::TextEnd::Whole);
  EXPECT_EQ(member_at(described, "/tag"), "p");
  EXPECT_EQ(member_at(described, "/visible"), true);
  EXPECT_EQ(member_at(described, "/role"), "paragraph");
  EXPECT_FALSE(described.contains("frame"));
  auto long_info = run(surface_->element_info(locate(css("#long")), css("#long")));
  ASSERT_TRUE(long_info.has_value()) << long_info.error().message();
  EXPECT_EQ(long_info.value().description["text"].get<std::string>().size(), 200u);
  EXPECT_EQ(long_info.value().text_end, api::TextEnd::Cut);
  EXPECT_EQ(run(surface_->read_text(Located(desktop::protocol::Element{}))).error(),
            api::StepError::error("element of another target"));
  EXPECT_EQ(run(surface_->read_text(Located(ImageMatch{}))).error(),
            api::StepError::error("element of another target"));
}

TEST_F(SurfaceRealTest, ClicksAtAPointWithTheClickCount) {
  go("/forms.html");
  ASSERT_TRUE(run(surface_->click_at(310, 210, 1, api::MouseButton::Left)).has_value());
  ASSERT_TRUE(run(surface_->click_at(310, 210, 2, api::MouseButton::Left)).has_value());
  ASSERT_TRUE(run(surface_->click_at(310, 210, 1, api::MouseButton::Right)).has_value());
  EXPECT_EQ(evaluate("clicks.join(',')"), "click1,click1,click2,dbl,context");
}

TEST_F(SurfaceRealTest, NavigatesWithinTheHostsAndTellsTheOutcomes) {
  go("/forms.html");
  // A relative target resolves against the current address and waits for the load.
  ASSERT_TRUE(run(surface_->navigate("other.html")).has_value());
  auto location = run(surface_->location());
  EXPECT_EQ(location["url"], server_.url("/other.html"));
  EXPECT_EQ(location["title"], "other");
  EXPECT_FALSE(location.contains("pages"));
  // The same document: the answer has no loader id, and the navigation succeeds at once.
  ASSERT_TRUE(run(surface_->navigate("#part")).has_value());
  EXPECT_EQ(run(surface_->navigate("http://[::1")).error().kind(), api::StepError::Kind::Error);

  auto outside = run(surface_->navigate("http://example.com/"));
  EXPECT_EQ(outside.error(), api::StepError::stopped());
  const auto failure = control_->failure();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->message, "host guard: navigation to example.com is outside allowHosts");
  EXPECT_EQ(failure->outcome, api::RunOutcome::Error);
}

// An element found on a document that has gone since: what the browser answers of it is "browser: the
// frame went away", an error for every caller but the waits, which look for the element again.
TEST_F(SurfaceRealTest, AnElementWhoseDocumentWentAwayIsTheFrameGoneError) {
  go("/other.html");
  const Located stale = locate(css("p"));
  go("/forms.html");
  auto read = run(surface_->read_text(stale));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), api::StepError::element_gone());
  EXPECT_EQ(read.error().text(), "browser: the frame went away");
  EXPECT_EQ(read.error().kind(), api::StepError::Kind::Error);
  auto described = run(surface_->element_info(stale, css("p")));
  ASSERT_FALSE(described.has_value());
  EXPECT_EQ(described.error(), api::StepError::element_gone());
}

// A navigation ends with the load of the document its command started, whatever else loads meanwhile:
// from a page that replaced itself every few tens of milliseconds, the load of one of the page's own
// documents ended the wait, and the next read met that document, or no document at all. That page's
// own navigation, under way when the command came, may also take the frame from the navigation's
// document, or keep the navigation's document from committing at all: the navigation then fails at
// once, saying so, instead of returning on that page's document or waiting for the run's deadline.
TEST_F(SurfaceRealTest, ANavigationEndsWithTheLoadOfItsOwnDocument) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    int rounds;
    bool may_be_interrupted;
  };
  for (const auto& c :
       {Case{"a redirect", "/forms.html", "/moved", 1, false},
        Case{"a reload", "/other.html", "/other.html", 1, false},
        Case{"from a page that replaces itself", "/restless.html", "/other.html", 20, true}}) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      const auto interrupted = [&](const std::string& target) {
        return api::StepError::fail("navigation to " + target + " was interrupted by another navigation to " +
                                    server_.url(c.from));
      };
      // Back to the page that replaces itself: from itself, its own navigation may interrupt this one
      // too, and leaves it there all the same.
      auto back = run(surface_->navigate(server_.url(c.from)));
      if (!back && c.may_be_interrupted) {
        EXPECT_EQ(back.error(), interrupted(server_.url(c.from)));
      } else {
        ASSERT_TRUE(back.has_value()) << back.error().message();
      }
      const auto target = server_.url(c.to);
      auto done = run(surface_->navigate(target));
      if (!done && c.may_be_interrupted) {
        EXPECT_EQ(done.error(), interrupted(target));
        continue;
      }
      ASSERT_TRUE(done.has_value()) << done.error().message();
      // The browser may still commit the previous page's own navigation after ours has ended (rarely:
      // a few in a hundred on a loaded machine). The navigation had ended on its page all the same,
      // and what follows judges the page that is there.
      const auto late = [&](const json::Value& shown) {
        return c.may_be_interrupted && shown.is_string() &&
               shown.get_ref<const std::string&>().rfind(server_.url("/restless.html"), 0) == 0;
      };
      const auto shown = evaluate("location.href + ' ' + document.readyState");
      if (late(shown)) continue;
      EXPECT_EQ(shown, server_.url("/other.html") + " complete");
      // The element that a check finds is read on the page's own document.
      auto read = run(surface_->read_text(locate(css("p"))));
      if (!read && late(evaluate("location.href"))) continue;
      ASSERT_TRUE(read.has_value()) << read.error().message();
      EXPECT_EQ(read.value().text, "other page");
    }
  }
}

// A page that sends itself on by script or by a refresh before it has loaded continues the
// navigation, which ends on the last page's load. The last rule failed each with "navigation to …
// did not complete: its document was replaced by another before it loaded"; and a refresh due at
// once ended it on the page that asked for it.
TEST_F(SurfaceRealTest, APageThatSendsItselfOnEndsTheNavigationOnTheLastPage) {
  struct Case {
    const char* name;
    const char* path;
    const char* last_path;
    const char* text;
  };
  const Case cases[] = {
      {"a script in its head", "/head.html", "/final.html", "final page"},
      {"a script at the end of its body", "/body-end.html", "/final.html", "final page"},
      {"a chain of two pages", "/chain.html", "/final.html", "final page"},
      {"a refresh due at once", "/refresh.html", "/final.html", "final page"},
      // The page stays, and the navigation ends though its own document never reports a load.
      {"a script that asks for an answer with no content", "/to-nothing.html", "/to-nothing.html", "stays"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    go("/forms.html");
    auto done = run(surface_->navigate(server_.url(c.path)));
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(evaluate("location.pathname"), c.last_path);
    auto text = run(surface_->read_text(std::nullopt));
    ASSERT_TRUE(text.has_value()) << text.error().message();
    EXPECT_EQ(text.value().text, c.text);
  }
}

TEST_F(SurfaceRealTest, SettlesAfterAnInputAndUntilALoadEnds) {
  go("/forms.html");
  ASSERT_TRUE(run(surface_->settle()).has_value());
  // The navigation's last lifecycle events can arrive after the first settle on a loaded machine and
  // end the load again: the page is held loading until the second settle has ended.
  std::atomic<bool> settled{false};
  std::thread holder([&] {
    while (!settled.load()) {
      opened_.page->state->loading.store(true);
      std::this_thread::sleep_for(1ms);
    }
  });
  control_->cancel("cancelled");
  auto stopped = run(surface_->settle());
  settled.store(true);
  holder.join();
  opened_.page->state->loading.store(false);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), api::StepError::stopped());
}

TEST_F(SurfaceRealTest, ActsOnAnImageTemplateByItsCentre) {
  go("/forms.html");
  evaluate(
      "window.moves = []; document.addEventListener('mousemove', e => moves.push(e.clientX + ',' + "
      "e.clientY))");
  ASSERT_NO_FATAL_FAILURE(keep_template(290, 190, 70));
  const api::ScriptSelector image{api::ImageTemplate{"target.png", 0.9}};
  const input::ElementAction hover{input::ElementAction::Hover{}};
  auto hovered = run(surface_->element_action(Clock::now() + kBound, image, hover, files_));
  ASSERT_TRUE(hovered.has_value()) << hovered.error().message();
  EXPECT_EQ(hovered.value(), std::nullopt);
  EXPECT_EQ(evaluate("moves[moves.length - 1]"), "325,225");
  const input::ElementAction click{input::ElementAction::Click{1, api::MouseButton::Left}};
  ASSERT_TRUE(run(surface_->element_action(Clock::now() + kBound, image, click, files_)).has_value());
  EXPECT_EQ(evaluate("clicks.join(',')"), "click1");
  // Other actions are refused once the template is found.
  const input::ElementAction fill{input::ElementAction::Fill{"x", false}};
  EXPECT_EQ(run(surface_->element_action(Clock::now() + kBound, image, fill, files_)).error(),
            api::StepError::error(
                "{ image: \"target.png\" } is an image template selector and supports click and hover only"));
}

TEST_F(SurfaceRealTest, SnapshotsThePageWithItsFrames) {
  go("/frame.html");
  // The frame's document may still be loading after the page's own load on a busy machine: the
  // snapshot is taken again until the frame's table is in it.
  std::string text;
  EXPECT_TRUE(testing::eventually([&] {
    auto snapshot = run(surface_->snapshot(page::SnapshotFor::Keeping));
    if (!snapshot) return false;
    text = json::write_compact(snapshot.value());
    return text.find("\"A\"") != std::string::npos;  // the table header inside the frame
  })) << text;
  EXPECT_THAT(text, HasSubstr("RootWebArea"));
}

}  // namespace
}  // namespace tav::runner::surface
