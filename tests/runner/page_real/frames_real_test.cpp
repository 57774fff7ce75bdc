// Frames, page-function calls and selectors against the installed headless Chromium, on pages that
// the test serves on 127.0.0.1 (and, for an out-of-process frame, on "localhost").
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>

#include "base/json/members.h"
#include "runner/api/evidence_text.h"
#include "runner/page/frames.h"
#include "runner/page/page_snapshot.h"
#include "runner/page/roles.h"
#include "runner/page/selectors.h"
#include "testing/json_members.h"
#include "testing/real_chromium.h"
#include "testing/test_server.h"

namespace tav::runner::page {
namespace {

using namespace testing;
using tav::testing::member_at;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

json::Value auto_attach() {
  return json::Value{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

// The frame bookkeeping that the page event loop keeps: child frame targets, the frame generation and
// the worlds of frames that navigate or go away. Child targets are let run once attached, with the
// domains a run's frames have.
asio::awaitable<void> keep_frame_book(cdp::EventReceiver receiver,
                                      std::shared_ptr<cdp::CdpConnection> connection,
                                      std::shared_ptr<PageState> state) {
  while (auto event = co_await receiver.receive()) {
    if (!event->session_id) continue;
    const auto& params = event->params;
    const auto& method = event->method;
    if (method == "Target.attachedToTarget") {
      const auto session = params.value("sessionId", "");
      if (params["targetInfo"].value("type", "") == "iframe") {
        auto book = state->frames();
        book->child_targets[params["targetInfo"].value("targetId", "")] = session;
        ++book->frame_generation;
      }
      connection->send_nowait(session, "Page.enable", json::Value::object());
      // As a run's frames are: a frame's tree is read from its root down only where it is enabled.
      connection->send_nowait(session, "DOM.enable", json::Value::object());
      connection->send_nowait(session, "Accessibility.enable", json::Value::object());
      connection->send_nowait(session, "Target.setAutoAttach", auto_attach());
      connection->send_nowait(session, "Runtime.runIfWaitingForDebugger", json::Value::object());
    } else if (method == "Target.detachedFromTarget") {
      const auto session = params.value("sessionId", "");
      auto book = state->frames();
      std::erase_if(book->child_targets, [&](const auto& entry) { return entry.second == session; });
      std::erase_if(book->worlds, [&](const auto& entry) { return entry.second.session_id == session; });
      ++book->frame_generation;
    } else if (method == "Page.frameAttached" || method == "Page.frameNavigated" ||
               method == "Page.frameDetached") {
      auto book = state->frames();
      ++book->frame_generation;
      const auto frame =
          method == "Page.frameNavigated" ? params["frame"].value("id", "") : params.value("frameId", "");
      if (method != "Page.frameAttached") book->worlds.erase(frame);
    }
  }
}

class PageFrames : public RealChromium {
 protected:
  void SetUp() override {
    browser_ = launch();
    ASSERT_NE(browser_, nullptr);
  }
  void TearDown() override {
    if (!browser_) return;
    for (const auto& context : context_ids_) browser_->connection->unroute_context(context);
    run(browser::close_browser(std::move(browser_)));
  }

  // A page of a context of its own, prepared like a run's page, at `url` of `server`. The browser
  // sends loopback traffic through its proxy too, so the context's proxy is the test's server.
  std::optional<Page> open(const TestServer& server, const std::string& url, api::SecretMask secrets = {}) {
    auto [sender, receiver] = cdp::make_event_channel();
    const auto& connection = browser_->connection;
    const auto context = command(connection, std::nullopt, "Target.createBrowserContext",
                                 json::Value{{"disposeOnDetach", true},
                                             {"proxyServer", "http://" + server.address()},
                                             {"proxyBypassList", "<-loopback>"}});
    if (!context) return std::nullopt;
    const auto context_id = context.value()["browserContextId"].get<std::string>();
    context_ids_.push_back(context_id);
    connection->route_context(context_id, sender);
    const auto target = command(connection, std::nullopt, "Target.createTarget",
                                json::Value{{"url", "about:blank"}, {"browserContextId", context_id}});
    if (!target) return std::nullopt;
    const auto target_id = target.value()["targetId"].get<std::string>();
    const auto attached = next_event(receiver, [&](const cdp::CdpEvent& event) {
      return event.method == "Target.attachedToTarget" && !event.session_id &&
             event.params["targetInfo"]["targetId"] == target_id;
    });
    if (!attached) return std::nullopt;
    const auto session = attached->params["sessionId"].get<std::string>();
    Page page{session, target_id, connection, new_page_state(0, std::nullopt, nullptr, std::move(secrets))};
    asio::co_spawn(
        strand_, keep_frame_book(std::move(receiver), connection, page.state),
        [](const std::exception_ptr& error) { EXPECT_FALSE(error) << "the frame bookkeeping failed"; });
    for (const auto& [method, params] : std::vector<std::pair<std::string, json::Value>>{
             {"Page.enable", json::Value::object()},
             {"DOM.enable", json::Value::object()},
             {"Accessibility.enable", json::Value::object()},
             {"Target.setAutoAttach", auto_attach()},
             {"Runtime.runIfWaitingForDebugger", json::Value::object()},
             {"Page.navigate", json::Value{{"url", url}}}}) {
      const auto answer = command(connection, session, method, params);
      if (!answer) {
        ADD_FAILURE() << answer.error().text();
        return std::nullopt;
      }
    }
    return page;
  }

  // The page's frame tree once it holds `count` frames.
  std::shared_ptr<const FrameTree> frames_once(const Page& page, std::size_t count) {
    std::shared_ptr<const FrameTree> tree;
    EXPECT_TRUE(eventually([&] {
      tree = run(cached_frame_tree(page, false));
      return tree->frames.size() == count;
    })) << "frames: "
        << tree->frames.size();
    return tree;
  }

  // What a resolved element is: its id, else its tag name; "none" when nothing matched.
  std::string element_name(const Page& page, const FrameResult<std::optional<ElementHandle>>& found) {
    if (!found) return "failed: " + frame_gone_error(found.error()).message();
    if (!found.value()) return "none";
    const auto& handle = *found.value();
    const auto name =
        run(call_function_on(page, handle.session_id, handle.object_id,
                             "function () { return this.id || this.tagName; }", json::Value::array()));
    if (!name) return "failed: " + frame_gone_error(name.error()).message();
    const auto text =
        name.value().is_string() ? name.value().get<std::string>() : json::write_compact(name.value());
    return text + (handle.visible ? "" : " (hidden)") + " in " + handle.frame_label.value_or("main");
  }

  // The number of frames the page built once it has loaded.
  std::size_t built_frames(const Page& page) {
    std::size_t built = 0;
    EXPECT_TRUE(eventually([&] {
      const auto count =
          command(page.connection, page.session_id, "Runtime.evaluate",
                  json::Value{{"expression", "document.readyState === 'complete' && window.frames.length"},
                              {"returnByValue", true}});
      if (!count) return false;
      const auto& value = json::value_at(count.value(), "/result/value");
      if (!value.is_number_integer()) return false;
      built = value.get<std::size_t>();
      return built > 0;
    }));
    return built;
  }

  std::unique_ptr<browser::BrowserProcess> browser_;
  std::vector<std::string> context_ids_;
};

const std::map<std::string, std::string> kPages = {
    {"/main", R"(<!doctype html><title>Main</title>
<script>document.write('<iframe name="remote" src="http://localhost:' + location.port + '/far"></iframe>')</script>
<iframe title="Same child" src="/child"></iframe>
<button id="hidden-go" class="go" style="display:none">Go</button>
<div id="host"></div><div id="closed-host"></div>
<div id="box"><span id="box-text">Go   there</span></div>
<p id="main-text">Go there now</p>
<script>
  document.getElementById('host').attachShadow({mode: 'open'}).innerHTML =
      '<button id="deep" class="deep">Shadow go</button>';
  document.getElementById('closed-host').attachShadow({mode: 'closed'}).innerHTML =
      '<button id="closed" class="closed">Closed go</button>';
</script>)"},
    {"/child",
     R"(<p id="child-text">Inside   child</p><button id="child-go" class="go">Child button</button>)"},
    {"/far", R"(<p id="far-text">Far text</p><button id="far-save" aria-label="Remote save">Save</button>
<iframe title="Deep frame" src="/leaf"></iframe>)"},
    {"/leaf", R"(<p id="leaf">Leaf</p>)"},
    {"/long", R"(<!doctype html><title>Long</title><h1>Price list</h1><div id="host"></div>
<ul aria-hidden="true"><li>hidden</li></ul><div><div><span>nested <b>bold</b> text</span></div></div>
<p>Code <span>Zq7Wm2XkP4vR9sT1</span> shown</p>
<script>document.write('<iframe title="Remote" src="http://localhost:' + location.port + '/far-long"></iframe>')</script>
<iframe title="Same child" src="/child-long"></iframe>
<table id="rows"></table><p>After the table</p>
<script>
  document.getElementById('host').attachShadow({mode: 'open'}).innerHTML = '<button>Shadow go</button>';
  let rows = '';
  for (let i = 0; i < 6200; i++) rows += '<tr><td>Article ' + i + '</td><td><a href="#' + i + '">SKU-' + i + '</a></td></tr>';
  document.getElementById('rows').innerHTML = rows;
</script>)"},
    {"/far-long", R"(<p>Far text</p><iframe title="Deep frame" src="/leaf"></iframe><ol id="items"></ol>
<script>
  let items = '';
  for (let i = 0; i < 100; i++) items += '<li><a href="#' + i + '"><b>far ' + i + '</b></a></li>';
  items += '<li>' + 'lorem ipsum dolor '.repeat(15000) + '</li>';
  document.getElementById('items').innerHTML = items;
</script>)"},
    {"/child-long", R"(<ul id="items"></ul><script>
  let items = '';
  for (let i = 0; i < 100; i++) items += '<li><button>child ' + i + '</button><i>note</i></li>';
  items += '<li>' + 'lorem ipsum dolor '.repeat(15000) + '</li>';
  document.getElementById('items').innerHTML = items;
</script>)"},
    {"/site-map", R"(<!doctype html><title>Site map</title><ul id="links"></ul><script>
  let links = '';
  for (let i = 0; i < 7000; i++) links += '<li><a href="/archive/' + i + '">Page ' + i + ' of the archive</a></li>';
  document.getElementById('links').innerHTML = links;
</script>)"},
    {"/contents",
     R"(<!doctype html><title>Orders</title><style>.w{display:contents}</style><ul id="orders"></ul>
<script>
  let orders = '';
  for (let i = 0; i < 1200; i++)
    orders += '<div class="w"><div class="w"><li><span>Order ' + i + '</span> <span>shipped</span></li></div></div>';
  document.getElementById('orders').innerHTML = orders;
</script>)"},
    {"/labelled", R"(<!doctype html><title>Labelled</title><p id="code">Zq7Wm2XkP4vR9sT1</p>
<label for="search"><span>Zq7Wm2Xk</span><span>P4vR9sT1</span></label>
<table id="rows"></table><input aria-labelledby="code"><script>
  let rows = '';
  for (let i = 0; i < 6200; i++) rows += '<tr><td>Article ' + i + '</td><td><a href="#' + i + '">SKU-' + i + '</a></td></tr>';
  document.getElementById('rows').innerHTML = rows + '<tr><td><input id="search"></td></tr>';
</script>)"},
    {"/many-filled", R"(<!doctype html><body><script>
  let filled = '';
  for (let i = 0; i < 60; i++) filled += '<iframe title="frame ' + i + '" srcdoc="<button>b' + i + '</button>"></iframe>';
  document.body.insertAdjacentHTML('beforeend', filled);
</script>)"},
    {"/many", R"(<!doctype html><button id="after">After</button><script>
  let frames = '';
  for (let i = 0; i < 200; i++) frames += '<iframe title="frame ' + i + '"></iframe>';
  document.body.insertAdjacentHTML('beforeend', frames);
</script>)"},
};

TEST_F(PageFrames, ListsSameProcessAndOutOfProcessFramesInDocumentOrder) {
  TestServer server(TestServer::html(kPages));
  const auto page = open(server, server.url("127.0.0.1", "/main"));
  ASSERT_TRUE(page.has_value());
  const auto tree = frames_once(*page, 4);
  ASSERT_EQ(tree->frames.size(), 4u);
  const auto& frames = tree->frames;
  std::vector<std::string> labels;
  for (const auto& record : frames) labels.push_back(record.label + "@" + std::to_string(record.depth));
  EXPECT_THAT(labels, ElementsAre("@0", "remote@1", "Deep frame@2", "Same child@1"));
  EXPECT_EQ(frames[0].id, page->target_id);
  EXPECT_EQ(frames[0].url, server.url("127.0.0.1", "/main"));
  // The cross-site frame and its child live in a target of their own.
  EXPECT_NE(frames[1].session, page->session_id);
  EXPECT_TRUE(frames[1].session_root);
  EXPECT_EQ(frames[1].url, server.url("localhost", "/far"));
  EXPECT_EQ(frames[2].session, frames[1].session);
  EXPECT_FALSE(frames[2].session_root);
  EXPECT_EQ(frames[3].session, page->session_id);
  EXPECT_FALSE(frames[3].session_root);
  EXPECT_EQ(tree->live_frames, tree->frames);

  // Evaluations run in the frame's own isolated world, not in the page's. A frame is listed as soon
  // as its parent's parser meets its owner, before its own document has loaded: it may still hold
  // its first empty document, or a new one whose body the parser has not reached yet (where the
  // evaluation throws).
  EXPECT_TRUE(eventually([&] {
    const auto loaded = run(evaluate_in_frame(
        *page, frames[2], "location.pathname === '/leaf' && document.readyState === 'complete'", true));
    return loaded.has_value() && json::value_at(loaded.value(), "/result/value") == true;
  }));
  const auto evaluated =
      run(evaluate_in_frame(*page, frames[2], "[document.body.innerText, typeof go]", true));
  ASSERT_TRUE(evaluated.has_value()) << frame_gone_error(evaluated.error()).message();
  EXPECT_EQ(member_at(evaluated.value(), "/result/value"), (json::Value{"Leaf", "undefined"}));
}

TEST_F(PageFrames, SelectorsResolveVisibleFirstAcrossFrames) {
  TestServer server(TestServer::html(kPages));
  const auto page = open(server, server.url("127.0.0.1", "/main"));
  ASSERT_TRUE(page.has_value());
  frames_once(*page, 4);
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"css":"button.go"})", "child-go in Same child"},
      {R"({"css":"#hidden-go"})", "hidden-go (hidden) in main"},
      {R"j({"xpath":"//p[@id='far-text']/text()"})j", "far-text in remote"},
      {R"({"pierce":"button.deep"})", "deep in main"},
      {R"({"css":"button.deep"})", "none"},
      {R"({"pierce":"button.closed"})", "none"},
      {R"({"text":"  inside CHILD "})", "child-text in Same child"},
      {R"({"text":"Leaf"})", "leaf in Deep frame"},
      {R"({"text":"Shadow go"})", "deep in main"},
      {R"({"text":"Go there"})", "box-text in main"},
      {R"({"text":"go there","exact":true})", "none"},
      {R"({"role":"button","name":"Remote save"})", "far-save in remote"},
      {R"({"role":"button","name":"child button"})", "child-go in Same child"},
      {R"({"role":"button","name":"Shadow go"})", "deep in main"},
      {R"({"role":"button","name":"Closed go"})", "closed in main"},
      {R"({"name":"Remote save"})", "far-save in remote"},
      {R"({"frame":"remote","css":"button"})", "far-save in remote"},
      {R"({"frame":"remote","text":"Leaf"})", "leaf in Deep frame"},
      {R"({"frame":"deep frame"})", "HTML in Deep frame"},
      {R"({"frame":"nowhere","css":"p"})", "none"},
      {R"({"within":{"css":"#box"},"text":"Go there"})", "box-text in main"},
      {R"({"within":{"css":"#box"},"css":"p"})", "none"},
      {R"({"within":{"frame":"remote"},"role":"button"})", "far-save in remote"},
  };
  for (const auto& [selector, expected] : cases) {
    SCOPED_TRACE(selector);
    const auto parsed = api::parse_script_selector(json::parse(selector).value());
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(element_name(*page, run(resolve_frame(*page, parsed.value()))), expected);
  }

  const auto invalid =
      run(resolve_frame(*page, api::parse_script_selector(json::parse(R"({"css":"a["})").value()).value()));
  ASSERT_FALSE(invalid.has_value());
  EXPECT_THAT(frame_gone_error(invalid.error()).message(),
              StartsWith(R"(invalid selector { css: "a[" }: SyntaxError: )"));
  const auto bad_path = run(
      resolve_frame(*page, api::parse_script_selector(json::parse(R"({"xpath":"//["})").value()).value()));
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_THAT(frame_gone_error(bad_path.error()).message(),
              StartsWith(R"(invalid selector { xpath: "//[" }: )"));
}

TEST_F(PageFrames, PageFunctionsSentTogetherRunInOrderEachWithItsOwnOutcome) {
  TestServer server(TestServer::html(kPages));
  const auto page = open(server, server.url("127.0.0.1", "/main"));
  ASSERT_TRUE(page.has_value());
  const auto selector = api::parse_script_selector(json::parse(R"({"css":"#main-text"})").value()).value();
  FrameResult<std::optional<ElementHandle>> found = std::optional<ElementHandle>();
  // The page may still be parsing when it opens: the paragraph comes after its frames.
  ASSERT_TRUE(eventually([&] {
    found = run(resolve_frame(*page, selector));
    return found.has_value() && found.value().has_value();
  }));
  const auto& handle = *found.value();
  std::vector<PageFunctionCall> calls;
  calls.push_back({.function = "function (v) { this.dataset.mark = v; }",
                   .arguments = json::Value::array({json::Value{{"value", "first"}}})});
  calls.push_back(
      {.function = "function () { throw new Error('refused'); }", .arguments = json::Value::array()});
  // Awaits a task first, as the value check does: the answer still comes in its place.
  calls.push_back({.function = "async function () { await new Promise(r => setTimeout(r, 0)); "
                               "return this.dataset.mark + ' ' + this.id; }",
                   .arguments = json::Value::array()});
  const auto outcomes = run(call_functions_on(*page, handle.session_id, handle.object_id, std::move(calls)));
  ASSERT_EQ(outcomes.size(), 3u);
  ASSERT_TRUE(outcomes[0].has_value());
  EXPECT_TRUE(outcomes[0].value().is_null());
  ASSERT_FALSE(outcomes[1].has_value());
  EXPECT_THAT(frame_gone_error(outcomes[1].error()).message(), StartsWith("page script: Error: refused"));
  ASSERT_TRUE(outcomes[2].has_value()) << frame_gone_error(outcomes[2].error()).message();
  EXPECT_EQ(outcomes[2].value(), json::Value("first main-text"));
}

TEST_F(PageFrames, APageThatBuildsHundredsOfFramesStaysWithinTheCap) {
  TestServer server(TestServer::html(kPages));
  const auto page = open(server, server.url("127.0.0.1", "/many"));
  ASSERT_TRUE(page.has_value());
  const std::size_t built = built_frames(*page);
  const auto started = std::chrono::steady_clock::now();
  const auto tree = frames_once(*page, built + 1);
  const auto read_for = std::chrono::steady_clock::now() - started;
  std::cout << "frames built by the page: " << built << ", tree read in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(read_for).count() << " ms\n";
  EXPECT_GT(built, kMaxSearchableFrames);
  EXPECT_EQ(tree->live_frames.size(), kMaxSearchableFrames);
  EXPECT_EQ(tree->live_frames.back().label, "frame 30");
  // Frames past the searchable ones cannot be named.
  const auto select = [&](std::string_view selector) {
    return element_name(
        *page, run(resolve_frame(*page, api::parse_script_selector(json::parse(selector).value()).value())));
  };
  EXPECT_EQ(select(R"({"frame":"frame 30"})"), "HTML in frame 30");
  EXPECT_EQ(select(R"({"frame":"frame 31"})"), "none");
  EXPECT_EQ(select(R"({"css":"#after"})"), "after in main");
  EXPECT_EQ(select(R"({"text":"nowhere on the page"})"), "none");
}

// A snapshot read every child frame on its own, one browser call each and no cap: a page of
// hundreds of frames paid hundreds of calls per snapshot. Only the frames selectors search are read.
TEST_F(PageFrames, ASnapshotReadsOnlyTheFramesSelectorsSearch) {
  TestServer server(TestServer::html(kPages));
  const auto page = open(server, server.url("127.0.0.1", "/many-filled"));
  ASSERT_TRUE(page.has_value());
  const std::size_t built = built_frames(*page);
  ASSERT_GT(built, kMaxSearchableFrames);
  const auto tree = frames_once(*page, built + 1);
  ASSERT_EQ(tree->live_frames.size(), kMaxSearchableFrames);
  // The main frame is the first searchable one, so child frames 0 to 30 are read.
  EXPECT_TRUE(eventually([&] {
    const auto snapshot = run(page_snapshot(*page));
    return snapshot.has_value() &&
           json::write_compact(snapshot.value()).find(R"("name":"b30")") != std::string::npos;
  }));
  const auto snapshot = run(page_snapshot(*page));
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message();
  const std::string text = json::write_compact(snapshot.value());
  EXPECT_THAT(text, HasSubstr(R"("name":"b0")"));
  EXPECT_THAT(text, HasSubstr(R"("name":"b30")"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(R"("name":"b31")")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr(R"("name":"b59")")));
}

// A snapshot reads a large document from its root down, only as far as the snapshot keeps it, where
// the browser's whole tree of a long page took seconds; read so, it is the snapshot of the whole
// tree, frames (in the page's process and out of it), shadow roots and hidden lists included, and
// past the node budget too. Each frame holds a long text beside a hundred items, few enough for its
// reading to end within its share of calls (with many more items, it is read whole). (With a
// secret, a frame of that page is measured and read from its root down within its 5 s, which two
// loaded cores under the sanitizers pass: the frame then adds nothing to one reading and the two
// part for a cause that is the machine's, so that row is left to the scripted browser's tests.)
// Pages that a reading would cost more calls than the whole tree (a site map, display: contents)
// are read whole: the same snapshot again. So is a page in a run with secrets whose field, in the
// last row past the node budget, takes its name from a label at the top whose texts are a secret's
// halves: read from its root down, with its labelled fields named beside it, each half is masked as
// the field's name holds it.
TEST_F(PageFrames, ASnapshotReadFromTheRootDownIsTheSnapshotOfTheWholeTree) {
  TestServer server(TestServer::html(kPages));
  struct Case {
    const char* what;
    const char* path;
    bool secret;
    std::size_t frames;
    const char* shows;
  };
  const Case cases[] = {
      {"frames, shadow roots, hidden lists", "/long", false, 4, R"("name":"Shadow go")"},
      {"a site map", "/site-map", false, 1, R"("name":"Page 1 of the archive")"},
      {"display: contents", "/contents", false, 1, R"("name":"Order 1")"},
      {"names from labels, with a secret", "/labelled", true, 1, R"("name":"<secret:s>")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto page =
        open(server, server.url("127.0.0.1", c.path),
             c.secret ? api::SecretMask(std::map<std::string, std::string>{{"s", "Zq7Wm2XkP4vR9sT1"}})
                      : api::SecretMask());
    ASSERT_TRUE(page.has_value());
    frames_once(*page, c.frames);
    // The frames' documents may still be loading: compare once two reads agree.
    std::string as_read;
    std::string read_whole;
    EXPECT_TRUE(eventually([&] {
      const auto kept = run(page_snapshot(*page));
      const auto all = run(page_snapshot_read_whole_for_test(*page));
      if (!kept || !all) return false;
      as_read = json::write_compact(kept.value());
      read_whole = json::write_compact(all.value());
      return as_read == read_whole && (c.frames == 1 || as_read.find("Leaf") != std::string::npos);
    }));
    // Where they part, when they do.
    std::size_t same = 0;
    while (same < as_read.size() && same < read_whole.size() && as_read[same] == read_whole[same]) ++same;
    EXPECT_EQ(as_read.size(), same) << "read: …" << as_read.substr(same < 200 ? 0 : same - 200, 400)
                                    << "\nwhole: …" << read_whole.substr(same < 200 ? 0 : same - 200, 400);
    EXPECT_EQ(read_whole.size(), same);
    EXPECT_THAT(as_read, HasSubstr(c.shows));
  }
}

}  // namespace
}  // namespace tav::runner::page
