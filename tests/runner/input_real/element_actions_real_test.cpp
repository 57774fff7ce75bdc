// Element actions against the installed headless Chromium, on fixture pages that the test serves on
// 127.0.0.1 (and on "localhost" for an out-of-process frame): what each action does to the page, and
// the messages with which it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/engine/run_control.h"
#include "runner/input/actionability.h"
#include "runner/input/element_actions.h"
#include "runner/input/keyboard.h"
#include "runner/page/test_context.h"
#include "testing/suite_browser.h"
#include "testing/test_server.h"

namespace tav::runner::input {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::kBound;
using ::testing::Not;
using testing::Route;
using testing::TestServer;

namespace asio = boost::asio;

// The pages: every one records what its elements went through in `window.seen`.
std::map<std::string, Route> input_pages() {
  // Sets `window.seen` ahead of the page's own markup, so that a handler can push to it from the
  // start. "/remote" goes without this head: it posts its click to the parent page, whose listener
  // on "/frames" records it.
  const std::string head =
      "<!doctype html><meta charset=utf-8><style>body{margin:8px}</style><script>window.seen=[]</script>";
  return TestServer::html({
      // A button whose press holds the page for 20 s: the browser answers no input meanwhile.
      {"/busy", head + R"html(
<button id="busy" onmousedown="const end = Date.now() + 20000; while (Date.now() < end) {}">Busy</button>)html"},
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
  // Replaced at every animation frame only, so that between frames a visible one is always there.
  const swap = () => {
    document.getElementById('holder').innerHTML = '<button id="flicker">Flicker</button>';
    requestAnimationFrame(swap);
  };
  swap();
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
<input id="on-change" onchange="this.value = 'changed'">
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
      {"/remote",
       R"html(<!doctype html><body style="margin:0"><button id="far-button" onclick="parent.postMessage('remote', '*')">Remote</button></body>)html"},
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
std::shared_ptr<const api::RunGate> open_gate() {
  // The deadline is worked out anew at each call, so it stays kBound ahead of whoever asks.
  // Messages given to `fail` are dropped.
  return std::make_shared<const api::RunGate>(
      api::RunGate{.expired = [] { return false; },
                   .fail = [](std::string) {},
                   .deadline = [] { return std::chrono::steady_clock::now() + kBound; }});
}

api::ScriptSelector css(const std::string& text) { return api::ScriptSelector{api::ByCss{text}}; }
// For elements inside a shadow root, which a plain `document.querySelector` does not reach.
api::ScriptSelector pierce(const std::string& text) { return api::ScriptSelector{api::ByPierce{text}}; }

// A test opens one page, acts on an element through act() or refusal(), and reads the outcome back
// from the page with evaluate(). These three go through `opened_`, so open() has to come first.
// gtest builds a new fixture for each test, so the server, the context and the run control are not
// shared between tests; the browser connection comes from the base class.
class ElementActionsReal : public testing::SuiteBrowserTest {
 protected:
  // `opened_` is empty when a test ends before open() has stored a context, and then there is
  // nothing to close.
  void TearDown() override {
    if (opened_) run(page::close_test_context(*opened_));
  }

  // Opens the run's context on `path` and waits for the page's load.
  const page::Page& open(const std::string& path) {
    page::SessionSettings settings;
    settings.start_url = server_.url(path);
    // A fixed size and a scale factor of 1 keep the geometry of the pages predictable. The height
    // of 600 matters to "/pointer", where a spacer of 1600 px puts a button out of view.
    settings.viewport = {.width = 800, .height = 600, .device_scale_factor = 1.0, .mobile = false};
    page::ContextBrowser context_browser = context_via(server_.address());
    auto opened = run(page::open_test_context(std::move(settings), {"127.0.0.1", "localhost"}, std::nullopt,
                                              nullptr, std::move(context_browser), open_gate(),
                                              {.pages = 4, .download_bytes = 1 << 20}));
    EXPECT_TRUE(opened.has_value()) << opened.error().text();
    opened_ = std::move(opened).value();
    const page::Page& page = *opened_->page;
    // The count is taken before the navigation. Taken after it, a quick load could already be
    // included, and the wait below for a higher count would run out.
    const auto loads = page.state->loads();
    command(page.session_id, "Page.navigate", {{"url", server_.url(path)}});
    EXPECT_TRUE(testing::eventually([&] { return page.state->loads() > loads; }));
    // The page is reached through `opened_`, so do not keep this reference across another open()
    // or past the end of the test.
    return page;
  }

  // The session id directs the command to one page; in the DevTools protocol a command without one
  // goes to the browser itself.
  json::Value command(std::optional<std::string> session, std::string method,
                      json::Value params = json::Value::object()) {
    auto answer = run(
        cdp::send_command(browser_->connection, std::move(session), std::move(method), std::move(params)));
    // gtest's ASSERT macros work only in functions that return void. A failed command is therefore
    // recorded here, and the caller goes on with a default value.
    EXPECT_TRUE(answer.has_value()) << answer.error().text();
    return answer ? std::move(answer).value() : json::Value();
  }

  // `awaitPromise` waits for a promise to settle, and `returnByValue` asks for the JSON value in
  // place of a handle to an object in the page. The protocol nests that value under "result",
  // hence the path. An expression that yields undefined has no "value" member in the answer.
  json::Value evaluate(const std::string& expression) {
    const auto answer =
        command(opened_->page->session_id, "Runtime.evaluate",
                {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
    return json::value_at(answer, "/result/value");
  }

  // The wait becomes one absolute deadline at the moment of the call, so looking up the element,
  // waiting for it and sending the input all draw on the same time. On success the result names
  // the frame that the element was found in, such as "Bordered", and is nullopt for an element of
  // the page itself.
  api::StepResult<std::optional<std::string>> act(const api::ScriptSelector& selector, ElementAction action,
                                                  std::chrono::milliseconds wait = kBound) {
    return run(browser_element_action(std::chrono::steady_clock::now() + wait, *opened_->page, *control_,
                                      selector, action));
  }

  // The failure message of an action that must fail, or a note that it did not. The wait is long
  // enough for a page on a loaded machine to answer each try; refusals that wait for the element
  // take all of it.
  std::string refusal(const api::ScriptSelector& selector, ElementAction action,
                      std::chrono::milliseconds wait = 5s) {
    const auto acted = act(selector, std::move(action), wait);
    // Returned as text, so that an action that wrongly succeeds shows up as an ordinary mismatch
    // with the expected message. A test can also expect this text, as the one for radio buttons
    // does.
    if (acted) return "(succeeded)";
    return acted.error().message();
  }

  // Members are destroyed in reverse order, so the context and the run control go before the
  // server that the pages load from.
  TestServer server_{input_pages()};
  std::optional<page::OpenedContext> opened_;
  // Twice the default wait of act(), so that an action reaches its own limit before the run's.
  std::shared_ptr<engine::RunControl> control_ = engine::run_control_new(2 * kBound);
};

TEST_F(ElementActionsReal, ClicksWithTheButtonAndCountAsked) {
  open("/pointer");
  const auto clicked =
      act(css("#go"), ElementAction{ElementAction::Click{.count = 2, .button = api::MouseButton::Right}});
  ASSERT_TRUE(clicked) << clicked.error().message();
  EXPECT_EQ(clicked.value(), std::nullopt);
  // `event.button` is 2 for the right button, and `event.detail` counts the clicks of a series.
  // The second press must therefore report 2: two presses that each report 1 would be two single
  // clicks and not a double click.
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["down:2:1","up:2:1","down:2:2","up:2:2"])");
}

// The input that follows the element's wait had no limit: a page that did not answer it held the
// action until the run's deadline (here the click would have gone through 20 s later). It ends at
// the action's own wait now.
TEST_F(ElementActionsReal, InputThatThePageDoesNotAnswerEndsAtTheActionsWait) {
  open("/busy");
  // The page is idle until the press, so the element is found and judged ready. Only then does the
  // mousedown handler block for 20 s, and the 1 s wait runs out while the input is unanswered.
  // That is why the message speaks of the page and not of a state of the element.
  EXPECT_EQ(refusal(css("#busy"), ElementAction{ElementAction::Click{}}, 1s),
            R"({ css: "#busy" }: the page did not answer within the action wait)");
}

TEST_F(ElementActionsReal, HoversADisabledButtonButRefusesToClickIt) {
  open("/pointer");
  // Both actions aim at the same element, so the different outcome comes from the action alone:
  // being disabled stops a click but not a hover.
  ASSERT_TRUE(act(css("#off"), ElementAction{ElementAction::Hover{}}));
  EXPECT_EQ(refusal(css("#off"), ElementAction{ElementAction::Click{}}), R"({ css: "#off" } is disabled)");
}

TEST_F(ElementActionsReal, RefusesWithTheMessageOfWhatKeepsTheElementFromTheAction) {
  open("/pointer");
  // Each row has one obstacle. The overlay fills the box around #under through `inset:0`. #gone
  // exists but has `display:none`, so its message differs from that of #nothing, which matches no
  // element at all. #moving slides by 300 px every second without end, so it does not come to rest
  // within the wait. #ghost has `pointer-events:none`, so a click at its place would land on its
  // parent, and the message names that parent.
  const struct {
    const char* selector;
    std::string message;
  } cases[] = {
      {"#under", R"({ css: "#under" } is covered by <div id="overlay" class="modal sheet">)"},
      {"#gone", R"(no visible element matches { css: "#gone" })"},
      {"#nothing", R"(no element matches { css: "#nothing" })"},
      {"#moving", R"({ css: "#moving" } is still moving)"},
      {"#ghost", R"({ css: "#ghost" } does not receive pointer events (they reach <div id="parent">))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    // Started anew for each row, so that the limit below applies to one refusal and not to the sum
    // of them.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(css(c.selector), ElementAction{ElementAction::Click{}}), c.message);
    // The action's own 5 s, not the run's budget: a loaded machine stretches the one, never to the other.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kBound / 2)
        << "the refusal came long after the deadline";
  }
  // An element replaced at every frame: the last try finds it gone from its document, or, when the
  // replacement falls between the lookup and its visibility read, no longer visible.
  EXPECT_THAT(refusal(css("#flicker"), ElementAction{ElementAction::Click{}}),
              ::testing::AnyOf(R"({ css: "#flicker" } was detached from the page on every try)",
                               R"(no visible element matches { css: "#flicker" })"));
  // A refused click must not reach the page either. Had the one on #ghost been sent, the handler
  // of its parent would have left "parent" here.
  EXPECT_EQ(json::write_compact(evaluate("seen")), "[]");
}

TEST_F(ElementActionsReal, ReachesElementsInShadowRootsAndBelowTheFold) {
  open("/pointer");
  // This button sits in an open shadow root and is found by the piercing selector.
  ASSERT_TRUE(act(pierce("#inside"), ElementAction{ElementAction::Click{}}));
  // #far lies below a spacer of 1600 px in a viewport of 600 px, so it has to be scrolled into
  // view before a click can hit it.
  ASSERT_TRUE(act(css("#far"), ElementAction{ElementAction::Click{}}));
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["inside","far"])");
}

TEST_F(ElementActionsReal, ClicksInsideFramesWithBordersAndPaddingAndInRemoteFrames) {
  open("/frames");
  // The button's corner lies at the frame's offset plus border, padding and its own offset: 100 +
  // 2 + 10 + 5 = 117 px across and 50 + 2 + 10 + 5 = 67 px down. Without border and padding the
  // point would be 12 px off both ways, which is a lot for so small a button. The frame is chosen
  // by its title.
  api::ScriptSelector inner{api::Narrowed{.inner = css("#inner"), .frame = "Bordered"}};
  const auto clicked = act(inner, ElementAction{ElementAction::Click{}});
  ASSERT_TRUE(clicked) << clicked.error().message();
  EXPECT_EQ(clicked.value(), "Bordered");
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["inner"])");

  api::ScriptSelector remote{api::Narrowed{.inner = css("#far-button"), .frame = "Remote"}};
  const auto remote_click = act(remote, ElementAction{ElementAction::Click{}});
  ASSERT_TRUE(remote_click) << remote_click.error().message();
  // The remote frame reports by `postMessage`, which is delivered later, so the record may arrive
  // after act() has returned and has to be waited for. The frame above calls `parent.seen.push`
  // directly and needs no such wait. "inner" is still in the list because the page was not loaded
  // again.
  EXPECT_TRUE(testing::eventually([&] {
    return json::write_compact(evaluate("seen")) == R"(["inner","remote"])";
  })) << json::write_compact(evaluate("seen"));
}

TEST_F(ElementActionsReal, FillsEachKindOfFieldAndReadsItBack) {
  open("/fields");
  // The rows run in order on one page, so a later row meets what an earlier one left: the second
  // #name row empties "new name". #mask spaces out its digits on input, so "42" becomes "4 2", and
  // this still counts as filled. #choice is a select, where Fill picks the option whose label
  // matches regardless of letter case; that option has no value attribute, so its value is its
  // text, "Beta".
  const struct {
    const char* selector;
    std::string text;
    const char* read;
    const char* expected;
  } cases[] = {
      {"#name", "new name", "document.querySelector('#name').value", R"("new name")"},
      {"#notes", "line one\nline two", "document.querySelector('#notes').value", R"("line one\nline two")"},
      {"#editor", "fresh", "document.querySelector('#editor').innerText", R"("fresh")"},
      {"#date", "2024-05-01", "document.querySelector('#date').value", R"("2024-05-01")"},
      {"#mask", "42", "document.querySelector('#mask').value", R"("4 2")"},
      {"#name", "", "document.querySelector('#name').value", R"("")"},
      {"#editor", "", "document.querySelector('#editor').textContent", R"("")"},
      {"#choice", "beta", "document.querySelector('#choice').value", R"("Beta")"},
  };
  for (const auto& c : cases) {
    // The inner brackets are needed: two C strings cannot be added, so " <- " has to join the
    // std::string first.
    SCOPED_TRACE(c.selector + (" <- " + c.text));
    const auto filled = act(css(c.selector), ElementAction{ElementAction::Fill{.text = c.text}});
    ASSERT_TRUE(filled) << filled.error().message();
    EXPECT_EQ(json::write_compact(evaluate(c.read)), c.expected);
  }
}

TEST_F(ElementActionsReal, RefusesAFillWithTheMessageOfTheFieldAndNeverShowsASecret) {
  open("/fields");
  // #reject puts "kept" back on each input, so what is read differs from what was typed. With
  // `secret` set, the message leaves out both the typed text and what the field holds. The #pw row
  // is not marked secret, yet it gets the same short message, because the field is a password
  // input. The date input takes no text of another form, and its message names the form it wants.
  const struct {
    const char* selector;
    std::string text;
    bool secret;
    std::string message;
  } cases[] = {
      {"#reject", "typed", false, R"({ css: "#reject" } holds "kept" after filling in "typed")"},
      {"#reject", "hunter2", true, R"({ css: "#reject" } did not keep the value filled in)"},
      // The read-back sees what the page's change handler did with the typed text.
      {"#on-change", "typed", false, R"({ css: "#on-change" } holds "changed" after filling in "typed")"},
      {"#pw", "typed", false, R"({ css: "#pw" } did not keep the value filled in)"},
      {"#date", "May 1st", false, R"({ css: "#date" } did not take "May 1st": it takes yyyy-mm-dd)"},
      {"#plain", "x", false,
       R"(the element is not editable: { css: "#plain" } matched a <div> (role none); select the field itself, e.g. { role: "textbox", name: … })"},
      {"#box", "x", false,
       R"(the element is not editable: { css: "#box" } matched a <input> (role none); select the field itself, e.g. { role: "textbox", name: … })"},
      {"#ro", "x", false, R"({ css: "#ro" } is read-only)"},
      {"#choice", "Gamma", false, R"({ css: "#choice" } has no option "Gamma" (options: "Alpha", "Beta"))"},
      // A secret filled into a select that has no such option: the message keeps the value out.
      {"#choice", "hunter2", true, R"({ css: "#choice" } has no option <secret> (options: "Alpha", "Beta"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector + (" <- " + c.text));
    // The whole message is compared, so a secret that turned up anywhere in it would fail the row.
    EXPECT_EQ(
        refusal(css(c.selector), ElementAction{ElementAction::Fill{.text = c.text, .secret = c.secret}}),
        c.message);
  }
}

TEST_F(ElementActionsReal, ClearsFieldsButNotASelect) {
  open("/fields");
  ASSERT_TRUE(act(css("#notes"), ElementAction{ElementAction::Clear{}}));
  ASSERT_TRUE(act(css("#editor"), ElementAction{ElementAction::Clear{}}));
  // The textarea is read by `value`, the editable element by `textContent`. The latter passes over
  // a line break element that a browser may leave in an emptied editable, which `innerText` can
  // report as a newline.
  EXPECT_EQ(json::write_compact(evaluate(
                "[document.querySelector('#notes').value, document.querySelector('#editor').textContent]")),
            R"(["",""])");
  // Fill accepts this same select, because a text can name an option. Clear names none, so it
  // refuses and points to the call that selects.
  EXPECT_EQ(
      refusal(css("#choice"), ElementAction{ElementAction::Clear{}}),
      R"(the element is not editable: { css: "#choice" } matched a <select>; select an option with app.select)");
}

TEST_F(ElementActionsReal, PressesKeysWithModifiersOnTheFocusedField) {
  open("/fields");
  // press_key_chord() takes no selector: the keys go to whatever has the focus, and this click
  // puts it on the field.
  ASSERT_TRUE(act(css("#keys"), ElementAction{ElementAction::Click{}}));
  for (const char* chord : {"shift+a", "ctrl+a", "Enter"}) {
    const auto pressed = run(press_key_chord(*opened_->page, chord));
    ASSERT_TRUE(pressed) << pressed.error().message();
  }
  // A modifier is pressed as a key of its own before the main key, and its own event already shows
  // it as held. The next chord shows it as false again, so each chord releases what it pressed.
  // The field holds only "A": with Control down no text is sent, and Enter adds nothing to a
  // single-line input.
  EXPECT_EQ(
      json::write_compact(evaluate("[document.querySelector('#keys').value, seen]")),
      R"(["A",["Shift:false:true","A:false:true","Control:true:false","a:true:false","Enter:false:false"]])");
}

TEST_F(ElementActionsReal, ChecksAndUnchecksCheckboxesSwitchesAndToggles) {
  open("/checks");
  // The state is read where each control keeps it: the `checked` property, `aria-checked` or
  // `aria-pressed`. #done is checked from the start, so one click would wrongly uncheck it.
  // #styled lies far off to the left, and only its label can be seen. #switch changes 200 ms after
  // the click, so a state read at once would still be the old one. The two #toggle rows depend on
  // their order: the second undoes the first.
  const struct {
    const char* selector;
    bool checked;
    const char* read;
  } cases[] = {
      {"#cb", true, "document.querySelector('#cb').checked"},
      {"#done", true, "document.querySelector('#done').checked"},
      {"#mixed", true, "document.querySelector('#mixed').checked"},
      {"#styled", true, "document.querySelector('#styled').checked"},
      {"#r2", true, "document.querySelector('#r2').checked"},
      {"#switch", true, "document.querySelector('#switch').getAttribute('aria-checked') === 'true'"},
      {"#toggle", true, "document.querySelector('#toggle').getAttribute('aria-pressed') === 'true'"},
      {"#toggle", false, "document.querySelector('#toggle').getAttribute('aria-pressed') === 'false'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto checked = act(css(c.selector), ElementAction{ElementAction::Check{.checked = c.checked}});
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(evaluate(c.read), true);
  }
}

TEST_F(ElementActionsReal, RefusesChecksThatCannotBeMade) {
  open("/checks");
  // Clicking a checked radio button leaves it checked, so this request cannot be met by a click on
  // it.
  EXPECT_EQ(refusal(css("#r1"), ElementAction{ElementAction::Check{.checked = false}}),
            R"({ css: "#r1" } is a radio button: it is unchecked by checking another one)");
  // #r2 is not checked to begin with, so the state asked for already holds and the action
  // succeeds.
  EXPECT_EQ(refusal(css("#r2"), ElementAction{ElementAction::Check{.checked = false}}), "(succeeded)");
  EXPECT_EQ(refusal(css("#plain"), ElementAction{ElementAction::Check{}}),
            R"({ css: "#plain" } matched a <div> (role none), not a checkbox, radio or switch)");
  // The page takes the check back in a timer that runs just after the click, so the action must
  // judge by the state that remains and not by the click having been sent.
  EXPECT_EQ(refusal(css("#flip"), ElementAction{ElementAction::Check{}}),
            R"({ css: "#flip" } is still unchecked after a click)");
}

TEST_F(ElementActionsReal, SelectsOptionsOfNativeSelects) {
  open("/choices");
  using Options = std::vector<std::string>;
  // An option is found by label or by value: "b" is the value of the option labelled Beta. White
  // space is collapsed on both sides, so "  Alpha   One " matches "Alpha  One". Gamma has an empty
  // label attribute, for which its text stands in. #multi starts with A and B selected and ends
  // with B and C, so the options asked for replace the selection and are not added to it.
  const struct {
    const char* selector;
    Options options;
    const char* expected;
  } cases[] = {
      {"#single", {"  Alpha   One "}, R"(["a1"])"},
      {"#single", {"b"}, R"(["b"])"},
      {"#single", {"GAMMA"}, R"(["Gamma"])"},
      {"#multi", {"B", "C"}, R"(["B","C"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto selected = act(css(c.selector), ElementAction{ElementAction::Select{.options = c.options}});
    ASSERT_TRUE(selected) << selected.error().message();
    // `selectedOptions` serves single and multiple selects alike, so one expression reads all the
    // rows.
    EXPECT_EQ(json::write_compact(evaluate(std::string("Array.from(document.querySelector('") + c.selector +
                                           "').selectedOptions).map((o) => o.value)")),
              c.expected);
  }
  // Delta carries no disabled attribute itself; it is disabled through its group.
  EXPECT_EQ(refusal(css("#single"), ElementAction{ElementAction::Select{.options = {"Delta"}}}),
            R"(option "Delta" of { css: "#single" } is disabled)");
  // Both options exist and are enabled, so it is their number that is refused.
  EXPECT_EQ(refusal(css("#single"), ElementAction{ElementAction::Select{.options = {"Beta", "Gamma"}}}),
            R"({ css: "#single" } is not a multiple select: select one option)");
  // The page's change handler sets the index back to 0, which is found when the selection is read
  // again.
  EXPECT_EQ(refusal(css("#reset"), ElementAction{ElementAction::Select{.options = {"Two"}}}),
            R"({ css: "#reset" } did not keep the selection: it has "One")");
  EXPECT_EQ(
      refusal(css("#plain"), ElementAction{ElementAction::Select{.options = {"x"}}}),
      R"({ css: "#plain" } matched a <div> (role none), not a select, listbox or combobox; click a custom control's parts instead)");
}

TEST_F(ElementActionsReal, SelectsInListboxesAndComboboxes) {
  open("/choices");
  // Red and Green start selected, and a click flips an option. To end with Green and Blue, Red has
  // to be clicked off, Blue clicked on and Green left alone; clicking each option asked for would
  // turn Green off.
  const auto multi = act(css("#list"), ElementAction{ElementAction::Select{.options = {"green", "Blue"}}});
  ASSERT_TRUE(multi) << multi.error().message();
  EXPECT_EQ(
      json::write_compact(evaluate(
          "Array.from(document.querySelectorAll('#list [aria-selected=true]')).map((o) => o.textContent)")),
      R"(["Green","Blue"])");
  // In this listbox a click selects one option and clears its siblings, so nothing has to be
  // clicked off first.
  ASSERT_TRUE(act(css("#one"), ElementAction{ElementAction::Select{.options = {"Large"}}}));
  EXPECT_EQ(evaluate("document.querySelector('#one [aria-selected=true]').textContent"), "Large");
  // The list is hidden until the combobox is clicked, so it has to be opened before an option can
  // be. `aria-controls` names two ids, and only "popup" is on the page, so an id without an
  // element must not stop the search.
  const auto combo = act(css("#combo"), ElementAction{ElementAction::Select{.options = {"Rome"}}});
  ASSERT_TRUE(combo) << combo.error().message();
  // These options carry no `aria-selected`, so the record of the option's own click is the proof,
  // and a single entry shows that it was clicked once.
  EXPECT_EQ(json::write_compact(evaluate("seen")), R"(["city:Rome"])");

  EXPECT_EQ(refusal(css("#combo"), ElementAction{ElementAction::Select{.options = {"Rome", "Paris"}}}),
            R"({ css: "#combo" } is a combobox: select one option)");
  EXPECT_EQ(refusal(css("#one"), ElementAction{ElementAction::Select{.options = {"Small", "Large"}}}),
            R"({ css: "#one" } is not a multiple listbox: select one option)");
  // The labels are listed in the message even though the list is made of plain elements and not of
  // native options.
  EXPECT_EQ(refusal(css("#one"), ElementAction{ElementAction::Select{.options = {"Medium"}}}),
            R"({ css: "#one" } has no option "Medium" (options: "Small", "Large"))");
}

TEST_F(ElementActionsReal, ScrollsAContainerAndSettlesOnOneThatCannotScroll) {
  open("/scroll");
  const auto scrolled = act(css("#pane"), ElementAction{ElementAction::Scroll{.x = 0, .y = 300}});
  ASSERT_TRUE(scrolled) << scrolled.error().message();
  // 1000 px of content in a pane of 100 px can scroll by 900, so 300 is within range. The pane
  // scrolls smoothly, and the position is read right after the action, so the action must not
  // return while the scroll is still under way.
  EXPECT_EQ(evaluate("document.querySelector('#pane').scrollTop"), 300);
  // There is nothing to scroll here, so the position stays at 0. The action has to accept that and
  // not wait for a 100 that cannot come.
  ASSERT_TRUE(act(css("#still"), ElementAction{ElementAction::Scroll{.x = 0, .y = 100}}));
}

TEST_F(ElementActionsReal, DragsWithDragAndDropAndWithPlainMouseEvents) {
  open("/drag");
  // This item uses HTML drag and drop: `dragstart` stores its id, and the drop handler moves the
  // element with that id. Its new parent therefore proves that both events arrived with their
  // data.
  const auto dropped = act(css("#item"), ElementAction{ElementAction::Drag{.to = css("#to")}});
  ASSERT_TRUE(dropped) << dropped.error().message();
  EXPECT_EQ(evaluate("document.querySelector('#item').parentElement.id"), "to");
  // The knob is not draggable in the HTML sense; the page moves it on `mousemove` while the main
  // button is held (`buttons === 1`). It sets `left` to the pointer's x less 10. The rail starts
  // at 500 and is 20 px wide, so a pointer at its centre, 510, leaves the knob at 500px. If the
  // button were released before the last move, the knob would stop short.
  const auto slid = act(css("#knob"), ElementAction{ElementAction::Drag{.to = css("#rail")}});
  ASSERT_TRUE(slid) << slid.error().message();
  EXPECT_EQ(evaluate("document.querySelector('#knob').style.left"), "500px");
}

}  // namespace
}  // namespace tav::runner::input
