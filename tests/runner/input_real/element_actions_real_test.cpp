// Element actions against the installed headless Chromium, on fixture pages that the test serves on
// 127.0.0.1 (and on "localhost" for an out-of-process frame): what each action does to the page, and
// the messages with which it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../browser_real/real_chromium.h"
#include "../page_real/test_server.h"
#include "base/json/value.h"
#include "runner/engine/run_control.h"
#include "runner/input/actionability.h"
#include "runner/input/element_actions.h"
#include "runner/input/keyboard.h"
#include "runner/page/json_text.h"
#include "runner/page/test_context.h"

namespace tav::runner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::kBound;
using testing::Route;
using testing::TestServer;

namespace asio = boost::asio;

// The pages: every one records what its elements went through in `window.seen`.
std::map<std::string, Route> input_pages() {
  const std::string head = "<!doctype html><meta charset=utf-8><style>body{margin:8px}</style><script>window.seen=[]</script>";
  return TestServer::html({
      {"/pointer", head + R"html(
<button id="go" onmousedown="seen.push('down:' + event.button + ':' + event.detail)"
        onmouseup="seen.push('up:' + event.button + ':' + event.detail)">Go</button>
<button id="off" disabled onmouseover="seen.push('over-off')">Off</button>
<button id="gone" style="display:none">Gone</button>
<div style="position:relative;height:60px">
  <button id="under">Under</button>
  <div id="overlay" class="modal sheet" style="position:absolute;inset:0;background:#0001"></div>
</div>
<style>@keyframes slide { from { margin-left: 0 } to { margin-left: 300px } }</style>
<button id="moving" style="animation: slide 1s linear infinite">Moving</button>
<div id="holder"></div>
<script>
  setInterval(() => { document.getElementById('holder').innerHTML = '<button id="flicker">Flicker</button>'; }, 4);
</script>
<div id="parent" onclick="seen.push('parent')"><span id="ghost" style="pointer-events:none">Ghost</span></div>
<div id="host"></div>
<script>
  const root = document.getElementById('host').attachShadow({mode: 'open'});
  root.innerHTML = '<button id="inside">Inside</button>';
  root.getElementById('inside').addEventListener('click', () => seen.push('inside'));
</script>
<div style="height:1600px"></div>
<button id="far" onclick="seen.push('far')">Far</button>
)html"},
      {"/fields", head + R"html(
<input id="name" value="old">
<textarea id="notes">old notes</textarea>
<div id="editor" contenteditable="true">old text</div>
<input id="ro" readonly value="fixed">
<div id="plain">plain</div>
<input id="box" type="checkbox">
<input id="date" type="date">
<input id="mask" oninput="this.value = this.value.replace(/\D/g, '').split('').join(' ')">
<input id="pw" type="password" oninput="this.value = 'other'">
<input id="reject" oninput="this.value = 'kept'">
<select id="choice"><option>Alpha</option><option>Beta</option></select>
<input id="keys" onkeydown="seen.push(event.key + ':' + event.ctrlKey + ':' + event.shiftKey)">
)html"},
      {"/checks", head + R"html(
<label><input type="checkbox" id="cb"> Remember</label>
<input type="checkbox" id="done" checked>
<input type="checkbox" id="mixed"><script>document.getElementById('mixed').indeterminate = true</script>
<input type="checkbox" id="styled" style="position:absolute;left:-9999px"><label for="styled" id="styled-label">Styled</label>
<input type="radio" name="r" id="r1" checked><input type="radio" name="r" id="r2">
<div id="switch" role="switch" aria-checked="false"
     onclick="setTimeout(() => this.setAttribute('aria-checked', 'true'), 200)">Switch</div>
<button id="toggle" aria-pressed="false" onclick="this.setAttribute('aria-pressed', this.getAttribute('aria-pressed') === 'true' ? 'false' : 'true')">Bold</button>
<input type="checkbox" id="flip" onclick="setTimeout(() => { this.checked = false }, 0)">
<div id="plain">plain</div>
)html"},
      {"/choices", head + R"html(
<select id="single"><option value="a1">Alpha  One</option><option value="b">Beta</option><option label="">Gamma</option>
  <optgroup label="old" disabled><option>Delta</option></optgroup></select>
<select id="multi" multiple><option selected>A</option><option selected>B</option><option>C</option></select>
<select id="reset" onchange="this.selectedIndex = 0"><option>One</option><option>Two</option></select>
<div id="list" role="listbox" aria-multiselectable="true">
  <div role="option" aria-selected="true" onclick="flip(this)">Red</div>
  <div role="option" aria-selected="true" onclick="flip(this)">Green</div>
  <div role="option" aria-selected="false" onclick="flip(this)">Blue</div>
</div>
<div id="one" role="listbox">
  <div role="option" aria-selected="false" onclick="pick(this)">Small</div>
  <div role="option" aria-selected="false" onclick="pick(this)">Large</div>
</div>
<div id="combo" role="combobox" aria-expanded="false" aria-controls="popup other"
     onclick="this.setAttribute('aria-expanded', 'true'); document.getElementById('popup').hidden = false">Pick a city</div>
<div id="popup" role="listbox" hidden>
  <div role="option" onclick="seen.push('city:' + this.textContent); document.getElementById('popup').hidden = true">Paris</div>
  <div role="option" onclick="seen.push('city:' + this.textContent); document.getElementById('popup').hidden = true">Rome</div>
</div>
<div id="plain">plain</div>
<script>
  function flip(option) { option.setAttribute('aria-selected', option.getAttribute('aria-selected') === 'true' ? 'false' : 'true'); }
  function pick(option) { for (const o of option.parentElement.children) o.setAttribute('aria-selected', String(o === option)); }
</script>
)html"},
      {"/frames", head + R"html(
<script>addEventListener('message', (e) => seen.push(e.data))</script>
<iframe id="framed" title="Bordered" style="position:absolute;left:100px;top:50px;border:2px solid black;padding:10px;width:300px;height:150px"
        srcdoc="<body style='margin:0'><button id='inner' style='position:absolute;left:5px;top:5px' onclick=&quot;parent.seen.push('inner')&quot;>In</button></body>"></iframe>
<script>
  document.write('<iframe title="Remote" style="position:absolute;top:300px;left:0;border:3px solid;padding:4px" src="http://localhost:' + location.port + '/remote"></iframe>');
</script>
)html"},
      {"/remote", R"html(<!doctype html><body style="margin:0"><button id="far-button" onclick="parent.postMessage('remote', '*')">Remote</button></body>)html"},
      {"/scroll", head + R"html(
<div id="pane" style="height:100px;overflow:auto;scroll-behavior:smooth"><div style="height:1000px">tall</div></div>
<div id="still" style="height:100px">still</div>
)html"},
      {"/drag", head + R"html(
<ul id="from"><li id="item" draggable="true" ondragstart="event.dataTransfer.setData('text/plain', this.id)">Item</li></ul>
<ul id="to" style="min-height:60px;background:#eee" ondragover="event.preventDefault()"
    ondrop="event.preventDefault(); this.appendChild(document.getElementById(event.dataTransfer.getData('text/plain')))"></ul>
<div id="knob" style="width:20px;height:20px;background:red;position:absolute;left:300px;top:200px"
     onmousedown="window.dragging = true"></div>
<div id="rail" style="width:20px;height:20px;position:absolute;left:500px;top:200px"></div>
<script>
  addEventListener('mousemove', (e) => { if (window.dragging && e.buttons === 1) { const k = document.getElementById('knob'); k.style.left = (e.clientX - 10) + 'px'; } });
  addEventListener('mouseup', () => { window.dragging = false; seen.push('released'); });
</script>
)html"},
  });
}

// The run's control as these tests drive it: never over.
std::shared_ptr<const RunGate> open_gate() {
  return std::make_shared<const RunGate>(RunGate{.expired = [] { return false; },
                                                 .fail = [](std::string) {},
                                                 .deadline = [] { return std::chrono::steady_clock::now() + 60s; }});
}

ScriptSelector css(const std::string& text) { return ScriptSelector{ByCss{text}}; }
ScriptSelector pierce(const std::string& text) { return ScriptSelector{ByPierce{text}}; }

class ElementActionsReal : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!find_chromium(std::nullopt)) GTEST_SKIP() << "no Chromium installed";
    runtime_ = new async::Runtime(2);
    auto launched = runtime_->run(launch_browser(testing::real_browser_options()));
    ASSERT_TRUE(launched.has_value() && launched.value().has_value());
    browser_ = std::move(launched).value().value().release();
  }
  static void TearDownTestSuite() {
    if (browser_ != nullptr) (void)runtime_->run(close_browser(std::unique_ptr<BrowserProcess>(browser_)));
    browser_ = nullptr;
    delete runtime_;
    runtime_ = nullptr;
  }
  void TearDown() override {
    if (opened_) run(close_test_context(*opened_));
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto outcome = runtime_->run(async::with_timeout(std::move(task), kBound));
    EXPECT_TRUE(outcome.has_value() && outcome.value().has_value()) << "no outcome within the bound";
    return std::move(outcome).value().value();
  }

  // Opens the run's context on `path` and waits for the page's load.
  const Page& open(const std::string& path) {
    SessionSettings settings;
    settings.start_url = server_.url(path);
    settings.viewport = {.width = 800, .height = 600, .device_scale_factor = 1.0, .mobile = false};
    ContextBrowser context_browser{.connection = browser_->connection,
                                   .files_root = browser_->files_dir,
                                   .bind_guard_proxy = [address = server_.address()](auto) -> Result<GuardProxyHandle> {
                                     return GuardProxyHandle{address, nullptr};
                                   }};
    auto opened = run(open_test_context(std::move(settings), {"127.0.0.1", "localhost"}, std::nullopt, nullptr,
                                        std::move(context_browser), open_gate(), {.pages = 4, .download_bytes = 1 << 20}));
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::move(opened).value();
    const Page& page = *opened_->page;
    const auto loads = page.state->loads();
    command(page.session_id, "Page.navigate", {{"url", server_.url(path)}});
    EXPECT_TRUE(testing::eventually([&] { return page.state->loads() > loads; }));
    return page;
  }

  json::Value command(std::optional<std::string> session, std::string method, json::Value params = json::Value::object()) {
    auto answer = run(send_command(browser_->connection, std::move(session), std::move(method), std::move(params)));
    EXPECT_TRUE(answer.has_value()) << answer.error().text();
    return answer ? std::move(answer).value() : json::Value();
  }

  json::Value evaluate(const std::string& expression) {
    const auto answer = command(opened_->page->session_id, "Runtime.evaluate",
                                {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    return json_at(answer, "/result/value");
  }

  StepResult<std::optional<std::string>> act(const ScriptSelector& selector, ElementAction action,
                                             std::chrono::milliseconds wait = 3s) {
    return run(browser_element_action(std::chrono::steady_clock::now() + wait, *opened_->page, *control_, selector,
                                      action));
  }

  // The failure message of an action that must fail, or a note that it did not.
  std::string refusal(const ScriptSelector& selector, ElementAction action, std::chrono::milliseconds wait = 600ms) {
    const auto acted = act(selector, std::move(action), wait);
    if (acted) return "(succeeded)";
    return acted.error().message();
  }

  static inline async::Runtime* runtime_ = nullptr;
  static inline BrowserProcess* browser_ = nullptr;
  TestServer server_{input_pages()};
  std::optional<OpenedContext> opened_;
  std::shared_ptr<RunControl> control_ = run_control_new(120s);
};

TEST_F(ElementActionsReal, ClicksWithTheButtonAndCountAsked) {
  open("/pointer");
  const auto clicked = act(css("#go"), ElementAction{ElementAction::Click{.count = 2, .button = MouseButton::Right}});
  ASSERT_TRUE(clicked) << clicked.error().message();
  EXPECT_EQ(clicked.value(), std::nullopt);
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["down:2:1","up:2:1","down:2:2","up:2:2"])");
}

TEST_F(ElementActionsReal, HoversADisabledButtonButRefusesToClickIt) {
  open("/pointer");
  ASSERT_TRUE(act(css("#off"), ElementAction{ElementAction::Hover{}}));
  EXPECT_EQ(refusal(css("#off"), ElementAction{ElementAction::Click{}}), R"({ css: "#off" } is disabled)");
}

TEST_F(ElementActionsReal, RefusesWithTheMessageOfWhatKeepsTheElementFromTheAction) {
  open("/pointer");
  const struct {
    const char* selector;
    std::string message;
  } cases[] = {
      {"#under", R"({ css: "#under" } is covered by <div id="overlay" class="modal sheet">)"},
      {"#gone", R"(no visible element matches { css: "#gone" })"},
      {"#nothing", R"(no element matches { css: "#nothing" })"},
      {"#moving", R"({ css: "#moving" } is still moving)"},
      {"#flicker", R"({ css: "#flicker" } was detached from the page on every try)"},
      {"#ghost", R"({ css: "#ghost" } does not receive pointer events (they reach <div id="parent">))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(css(c.selector), ElementAction{ElementAction::Click{}}), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the refusal came long after the deadline";
  }
  EXPECT_EQ(json::write_compact(evaluate("seen")), "[]");
}

TEST_F(ElementActionsReal, ReachesElementsInShadowRootsAndBelowTheFold) {
  open("/pointer");
  ASSERT_TRUE(act(pierce("#inside"), ElementAction{ElementAction::Click{}}));
  ASSERT_TRUE(act(css("#far"), ElementAction{ElementAction::Click{}}));
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["inside","far"])");
}

TEST_F(ElementActionsReal, ClicksInsideFramesWithBordersAndPaddingAndInRemoteFrames) {
  open("/frames");
  ScriptSelector inner{Narrowed{.inner = css("#inner"), .frame = "Bordered"}};
  const auto clicked = act(inner, ElementAction{ElementAction::Click{}});
  ASSERT_TRUE(clicked) << clicked.error().message();
  EXPECT_EQ(clicked.value(), "Bordered");
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["inner"])");

  ScriptSelector remote{Narrowed{.inner = css("#far-button"), .frame = "Remote"}};
  const auto remote_click = act(remote, ElementAction{ElementAction::Click{}}, 10s);
  ASSERT_TRUE(remote_click) << remote_click.error().message();
  EXPECT_TRUE(testing::eventually([&] { return json::write_compact(evaluate("seen")) == R"(["inner","remote"])"; }))
      << json::write_compact(evaluate("seen"));
}

}  // namespace
}  // namespace tav::runner
