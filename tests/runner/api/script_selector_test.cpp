/*
 * Pins how script selectors go from JSON through parse_script_selector to a ScriptSelector, and
 * from there to the text shown in messages, the JSON written back, the desktop query, the target
 * check and the frame path. Table tests feed JSON literals through two helpers: one returns the
 * Result, the other unwraps it where parsing is only a preparation. Parsing judges whether the
 * fields fit together; check_selector_for_target then decides whether the selector suits a browser
 * or a desktop. The last test covers the button argument and the error for calls limited to
 * desktop tests.
 */
#include "runner/api/script_selector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json/value.h"
#include "testing/result_matchers.h"

namespace tav::runner::api {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::tav::testing::Succeeds;

// Each of these messages answers more than one wrong input below. The desktop table spells out the
// kOneKind-style advice and the frame message again, so a new wording for frames has to be made
// there too.
constexpr std::string_view kOneKind =
    "a selector is one of { role, name }, { text }, { css }, { xpath }, { pierce }";
constexpr std::string_view kOcrAlone = "an ocr selector takes only window besides the text";
constexpr std::string_view kFrameOnDesktop =
    "frame is for browser tests; desktop tests narrow with window or within";
constexpr std::string_view kNarrowNeedsSelector =
    "within and exact narrow a selector: add { role, name }, { text } or { css }";
constexpr std::string_view kExactNeedsText = "exact applies to a name or a text";
constexpr std::string_view kBadImage = "selector field image must be a non-empty file name string";
constexpr std::string_view kBadThreshold = "selector field threshold must be a number in (0, 1]";

// Takes JSON text, so a plain CSS selector needs its own JSON quotes inside the literal. A syntax
// error comes back through the same Result as a selector error.
Result<ScriptSelector> parse(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return value.error();
  return parse_script_selector(value.value());
}

ScriptSelector parsed(std::string_view text) {
  auto selector = parse(text);
  EXPECT_TRUE(selector.has_value()) << text << ": " << selector.error().text();
  // A failed parse is recorded and the test goes on with a default selector, so later expectations
  // may fail as a consequence.
  return selector.has_value() ? selector.value() : ScriptSelector{};
}

TEST(ScriptSelectorReader, ReadsEachFormAndShowsItsTextForm) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  // The text form has a fixed field order: text given before role still shows role first. A bare
  // string becomes a css selector, and blanks inside values are kept. An exact of false and a null
  // frame count as absent. An object under "selector" replaces everything around it, so the role
  // of 5 beside it is not even refused for its type. Desktop fields may stand together, as name,
  // automationId and window do.
  const Case cases[] = {
      {R"("button.save")", R"({ css: "button.save" })"},
      {R"("  ")", R"({ css: "  " })"},
      {R"({"css":""})", R"({ css: "" })"},
      {R"({"name":"Save"})", R"({ name: "Save" })"},
      {R"({"role":"button"})", R"({ role: "button" })"},
      {R"({"text":"a \"b\"\n"})", R"({ text: "a \"b\"\n" })"},
      {R"({"xpath":"//a"})", R"({ xpath: "//a" })"},
      {R"({"pierce":"a"})", R"({ pierce: "a" })"},
      {R"({"text":"Save","role":"button"})", R"({ role: "button", text: "Save" })"},
      {R"({"window":"Dialog","ocr":"OK"})", R"({ ocr: "OK", window: "Dialog" })"},
      {R"({"image":"logo.png"})", R"({ image: "logo.png" })"},
      {R"({"image":"logo.png","threshold":1})", R"({ image: "logo.png", threshold: 1 })"},
      {R"({"image":" logo.png","threshold":0.95})", R"({ image: " logo.png", threshold: 0.95 })"},
      {R"({"frame":"pay"})", R"({ frame: "pay" })"},
      {R"({"css":"a","exact":false,"frame":null})", R"({ css: "a" })"},
      {R"({"role":"button","name":"Save","exact":true})", R"({ role: "button", name: "Save", exact: true })"},
      {R"({"automationId":"ok","within":{"window":"Main"}})",
       R"({ automationId: "ok", within: { window: "Main" } })"},
      {R"({"selector":{"css":"#a"},"tag":"div","text":"ignored","role":5})", R"({ css: "#a" })"},
      {R"({"css":"a","frame":"inner","within":{"css":"b","frame":"outer"}})",
       R"({ css: "a", frame: "inner", within: { css: "b", frame: "outer" } })"},
      {R"({"window":"W","exact":true,"automationId":"s","name":"Save"})",
       R"({ name: "Save", automationId: "s", window: "W", exact: true })"},
      {R"({"name":"Save","within":{"automationId":"panel"}})",
       R"({ name: "Save", within: { automationId: "panel" } })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto selector = parse(c.json);
    ASSERT_TRUE(selector.has_value()) << selector.error().text();
    EXPECT_EQ(selector_text(selector.value()), c.text);
  }
}

// A within value is read like a top-level selector: "div" becomes { css: "div" } and is then
// refused beneath automationId, because a browser selector can't narrow a desktop one. A frame is
// refused if either level is a desktop selector.
TEST(ScriptSelectorReader, GivesEachWrongInputItsMessage) {
  struct Case {
    std::string_view json;
    std::string message;
  };
  // With automationId, pierce and xpath together, xpath is the one reported, though pierce comes
  // first in the input. A threshold alone is taken as an image selector that lacks its image, and
  // "selector" is unwrapped only if it holds an object. The threshold range excludes 0 and
  // includes 1, which the table above accepts. An image name made of a space and U+3000 counts as
  // empty, so Unicode white space matters too.
  const Case cases[] = {
      {R"("")", R"(invalid selector "")"},
      {"null", "invalid selector null"},
      {"42", "invalid selector 42"},
      {R"(["a"])", R"(invalid selector ["a"])"},
      {"{}", "empty selector"},
      {R"({"css":null})", "empty selector"},
      {R"({"css":"a","text":"b"})", std::string(kOneKind)},
      {R"({"role":"a","css":"b"})", std::string(kOneKind)},
      {R"({"text":{}})", "selector field text must be a string; regular expressions are not supported"},
      {R"({"name":5})", "selector field name must be a string"},
      {R"({"window":"w","className":[]})", "selector field className must be a string"},
      {R"({"automationId":"a","css":"b"})", "css does not combine with desktop selector fields"},
      {R"({"automationId":"a","pierce":"b","xpath":"c"})",
       "xpath does not combine with desktop selector fields"},
      {R"({"ocr":"a","name":"b"})", std::string(kOcrAlone)},
      {R"({"Role":"x"})", R"(unknown selector field "Role")"},
      {R"({"selector":"a"})", R"(unknown selector field "selector")"},
      {R"({"css":"a","zz\n":1})", R"(unknown selector field "zz\n")"},
      {R"({"image":"a","threshold":0})", std::string(kBadThreshold)},
      {R"({"image":"a","threshold":1.5})", std::string(kBadThreshold)},
      {R"({"image":"a","threshold":"0.5"})", std::string(kBadThreshold)},
      {R"({"image":"a","css":"b"})", R"(an image selector takes only image and threshold, not "css")"},
      {R"({"threshold":0.5})", std::string(kBadImage)},
      {R"({"image":" \u3000"})", std::string(kBadImage)},
      {R"({"image":7})", std::string(kBadImage)},
      {R"({"exact":true})", std::string(kNarrowNeedsSelector)},
      {R"({"within":"a"})", std::string(kNarrowNeedsSelector)},
      {R"({"css":"a","exact":true})", std::string(kExactNeedsText)},
      {R"({"role":"a","exact":true})", std::string(kExactNeedsText)},
      {R"({"window":"a","exact":true})", std::string(kExactNeedsText)},
      {R"({"automationId":"a","frame":"f"})", std::string(kFrameOnDesktop)},
      {R"({"css":"a","frame":"f","within":{"automationId":"b"}})", std::string(kFrameOnDesktop)},
      {R"({"ocr":"x","within":{"window":"w"}})", std::string(kOcrAlone)},
      {R"({"text":"a","within":5})", "within: invalid selector 5"},
      {R"({"text":"a","within":{"css":"a","text":"b"}})", std::string("within: ") + std::string(kOneKind)},
      {R"({"automationId":"a","within":"div"})",
       R"(within: { css: "div" } is a browser selector; desktop tests select by { role, name }, { text }, )"
       R"({ automationId } or { ocr })"},
      {R"({"css":"a","frame":" "})", "selector field frame must be a non-empty string"},
      {R"({"css":"a","frame":3})", "selector field frame must be a non-empty string"},
      {R"({"css":"a","exact":"yes"})", "selector field exact must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_THAT(parse(c.json), FailsWith(c.message));
  }
}

TEST(ScriptSelectorReader, BuildsTheFormsThatTheOperationsRelyOn) {
  // An image without a threshold gets 0.9, the value that the JSON and text forms leave out again.
  EXPECT_EQ(parsed(R"({"image":"logo.png"})"), (ScriptSelector{ImageTemplate{"logo.png", 0.9}}));
  // A name alone is a role selector with no role, not a kind of its own.
  EXPECT_EQ(parsed(R"({"name":"Save"})"), (ScriptSelector{ByRole{std::nullopt, "Save"}}));
  EXPECT_EQ(parsed(R"({"frame":"pay"})"), (ScriptSelector{Narrowed{.frame = "pay"}}));
  desktop::protocol::Query within;
  within.window = "Main";
  desktop::protocol::Query query;
  query.automation_id = "ok";
  query.within = within;
  EXPECT_EQ(parsed(R"({"automationId":"ok","within":{"window":"Main"}})"),
            (ScriptSelector{DesktopQuery{query}}));
}

TEST(ScriptSelectorJson, WritesObjectsThatReadBackAsTheSameSelector) {
  struct Case {
    std::string_view json;
    std::string_view written;
  };
  // Written members are in alphabetical order, so exact comes before name, unlike in the text
  // form. Shorthand isn't restored: "a.b" comes back as an object with css. An exact of false is
  // dropped, which changes nothing on reading.
  const Case cases[] = {
      {R"("a.b")", R"({"css":"a.b"})"},
      {R"({"role":"button","name":"Save","exact":true})", R"({"exact":true,"name":"Save","role":"button"})"},
      {R"({"image":"x.png","threshold":0.5})", R"({"image":"x.png","threshold":0.5})"},
      {R"({"frame":"f"})", R"({"frame":"f"})"},
      {R"({"text":"t","frame":"f","within":{"css":"c"}})",
       R"({"frame":"f","text":"t","within":{"css":"c"}})"},
      {R"({"automationId":"ok","exact":false,"within":{"window":"Main"}})",
       R"({"automationId":"ok","within":{"window":"Main"}})"},
      {R"({"text":"Save","role":"button","exact":true})", R"({"exact":true,"role":"button","text":"Save"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ScriptSelector selector = parsed(c.json);
    const json::Value written = script_selector_to_json(selector);
    EXPECT_EQ(json::write_compact(written), c.written);
    EXPECT_THAT(parse_script_selector(written), HasValue(selector));
  }
}

TEST(ScriptSelectorJson, LeavesOutAThresholdWithinRoundingOfTheDefault) {
  // nextafter gives the double right above 0.9, about 1.1e-16 higher. An exact comparison with the
  // default would write it out, so both forms have to allow for rounding. The difference is lost
  // on the way back, where the reader fills in 0.9.
  const ScriptSelector selector{ImageTemplate{"x.png", std::nextafter(0.9, 1.0)}};
  EXPECT_EQ(json::write_compact(script_selector_to_json(selector)), R"({"image":"x.png"})");
  EXPECT_EQ(selector_text(selector), R"({ image: "x.png" })");
  EXPECT_THAT(parse_script_selector(script_selector_to_json(selector)),
              HasValue(ScriptSelector{ImageTemplate{"x.png", 0.9}}));
}

TEST(ScriptSelectorDesktop, TurnsSelectorsIntoQueriesOrSaysWhyNot) {
  struct Case {
    std::string_view json;
    std::string_view query_or_message;
    // Tells whether check_selector_for_target accepts the selector for a desktop, which isn't the
    // same as having a query. The image template fits, yet to_desktop_query returns an error for
    // it, so a caller that gets past the target check still has to handle that error.
    bool fits = true;
  };
  // Queries list role before name and text before exact, unlike the alphabetical JSON of
  // script_selector_to_json. A refused inner selector is reported by its own text after "within:
  // ", while a misplaced frame quotes the whole selector.
  const Case cases[] = {
      {R"({"role":"button","name":"Save"})", R"({"role":"button","name":"Save"})"},
      {R"({"text":"Save","exact":true})", R"({"text":"Save","exact":true})"},
      {R"({"name":"Save","within":{"automationId":"panel"}})",
       R"({"name":"Save","within":{"automationId":"panel"}})"},
      {R"({"text":"Save","within":{"name":"Panel"}})", R"({"text":"Save","within":{"name":"Panel"}})"},
      {R"("a")",
       R"({ css: "a" } is a browser selector; desktop tests select by { role, name }, { text }, { automationId } )"
       R"(or { ocr })",
       false},
      {R"({"image":"x.png"})", R"({ image: "x.png" } is an image template selector)", true},
      {R"({"text":"Save","frame":"f"})",
       R"({ text: "Save", frame: "f" }: frame is for browser tests; desktop tests narrow with window or within)",
       false},
      {R"({"name":"Save","within":{"xpath":"//a"}})",
       R"(within: { xpath: "//a" } is a browser selector; desktop tests select by { role, name }, { text }, )"
       R"({ automationId } or { ocr })",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const ScriptSelector selector = parsed(c.json);
    const auto query = to_desktop_query(selector);
    // One string serves either outcome, so a query where an error was expected still fails on the
    // text.
    if (query.has_value()) {
      EXPECT_EQ(json::write_compact(query.value()), c.query_or_message);
    } else {
      EXPECT_EQ(query.error().text(), c.query_or_message);
    }
    if (c.fits) {
      EXPECT_THAT(check_selector_for_target(EngineKind::Desktop, selector), Succeeds());
    } else {
      EXPECT_THAT(check_selector_for_target(EngineKind::Desktop, selector),
                  FailsWith(std::string(c.query_or_message)));
    }
  }
}

TEST(ScriptSelectorTarget, BrowserPagesRefuseOnlyDesktopSelectors) {
  // The parser accepts role together with text, but the pair counts as a desktop selector and is
  // refused here.
  EXPECT_THAT(check_selector_for_target(EngineKind::Browser, parsed(R"({"text":"Save","role":"button"})")),
              FailsWith(R"({ role: "button", text: "Save" } is a desktop selector; browser tests select by )"
                        R"({ role, name }, { text } or CSS)"));
  // The image template passes here and in the desktop table, so it fits both targets.
  for (const char* json :
       {R"("a")", R"({"image":"x.png"})", R"({"frame":"f"})", R"({"name":"n","exact":true})"}) {
    SCOPED_TRACE(json);
    EXPECT_THAT(check_selector_for_target(EngineKind::Browser, parsed(json)), Succeeds());
  }
}

TEST(ScriptSelectorFrames, ListsOwnFrameThenThoseOfWithin) {
  const ScriptSelector selector =
      parsed(R"({"css":"a","frame":"inner","within":{"css":"b","frame":"outer"}})");
  // The selector's own frame comes first, then that of within, so the order runs from the narrower
  // scope to the wider one.
  EXPECT_THAT(frame_path(selector), ::testing::ElementsAre("inner", "outer"));
  EXPECT_TRUE(frame_path(parsed(R"("a")")).empty());
  // A level without a frame adds no entry, not an empty one.
  EXPECT_THAT(frame_path(parsed(R"({"text":"a","within":{"frame":"only"}})")),
              ::testing::ElementsAre("only"));
}

TEST(ButtonArgument, AcceptsTheThreeButtonsExactly) {
  // A default-constructed value stands for the left button, so the argument may be left unset.
  EXPECT_THAT(button_argument(json::Value()), HasValue(MouseButton::Left));
  EXPECT_THAT(button_argument(json::Value("right")), HasValue(MouseButton::Right));
  EXPECT_THAT(button_argument(json::Value("middle")), HasValue(MouseButton::Middle));
  // Matching is case-sensitive. A value that isn't a string gets a message of its own, which shows
  // it as JSON: 2 and not "2".
  EXPECT_THAT(button_argument(json::Value("Right")),
              FailsWith(R"(unknown button "Right" (expected "left", "right", or "middle"))"));
  EXPECT_THAT(button_argument(json::Value(2)),
              FailsWith(R"(button must be "left", "right", or "middle", not 2)"));
  EXPECT_EQ(desktop_only_error("app.dismissWindows").text(), "app.dismissWindows is for desktop tests");
}

}  // namespace
}  // namespace tav::runner::api
