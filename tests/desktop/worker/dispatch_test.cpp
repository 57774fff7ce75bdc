// The op dispatcher over the platform fakes: routing by element id, the attempt rule with dismiss
// rules, the point and wheel arithmetic of SAP elements, the refusals of `frame`, and the resets of
// `close`, `clean` and `open`.
#include "desktop/worker/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "desktop/protocol/answer.h"
#include "desktop/protocol/cleaned.h"
#include "desktop/sap/sap_scenario.h"
#include "desktop/worker/worker_fakes.h"

namespace tav::desktop::worker {
namespace {

using platform::FakeInputDevice;
using testing::FakeWorker;

// The ops of a test share the worker's one context, so an app opened, an id handed out or a
// profile set by one call is there for the next.
WorkerOutcome<json::Value> run(FakeWorker& worker, protocol::Op op) {
  return dispatch_op(worker.context, op);
}

// Opens the installed notepad whose window 10 is there at once, with an edit field and a button
// "OK" in it.
void open_notepad(FakeWorker& worker) {
  worker.show_window(FakeWorker::notepad_window(10, "Untitled - Notepad"));
  auto opened = run(worker, protocol::op::Open{"notepad", "a test"});
  // ASSERT_TRUE returns only from this helper, and needs it to return void. After a failed open
  // the calling test still runs on.
  ASSERT_TRUE(opened) << opened.error().message;
}

// Gives 0 when the search fails or answers null. EXPECT_TRUE is used because ASSERT_TRUE cannot
// stand in a function that returns a value; the test is marked as failed and goes on with id 0.
std::uint32_t find(FakeWorker& worker, protocol::Query query) {
  auto found = run(worker, protocol::op::Find{std::move(query)});
  EXPECT_TRUE(found && found.value().is_object());
  return found && found.value().is_object() ? found.value()["id"].get<std::uint32_t>() : 0;
}

std::uint32_t find(FakeWorker& worker, std::string name) {
  return find(worker, protocol::Query{.name = std::move(name)});
}

// The SAP GUI scenario's user field (80, 50, 120 × 20) on an app opened with SAP GUI scripting.
std::uint32_t open_sap_user_field(FakeWorker& worker,
                                  const testing::SapScenario& scenario = testing::sap_scenario()) {
  // The scripting entry and the window are in place before the app starts. The start goes through
  // StartApp because SAP scripting is switched on by a profile, which the plain Open of
  // `open_notepad` does not pass.
  worker.sap_scripting->entry = scenario.entry;
  worker.show_window(FakeWorker::notepad_window(10, "Untitled - Notepad"));
  const protocol::AppProfile profile{.app = FakeWorker::kNotepad, .sap_scripting = true};
  EXPECT_TRUE(run(worker, protocol::op::StartApp{"notepad", "a test", profile, {}}));
  return find(worker, protocol::Query{.automation_id = "txtUSER"});
}

// The wheel amounts sent so far: (horizontal, vertical), each the sum of its steps.
std::pair<std::int32_t, std::int32_t> wheel_turned(const FakeInputDevice& device) {
  std::pair<std::int32_t, std::int32_t> turned;
  for (const platform::InputEvent& event : device.events()) {
    if (event.kind != platform::InputEvent::Kind::Mouse) continue;
    // The cast gives back the sign of a turn down or to the left: as an unsigned 32-bit number,
    // -120 reads 4294967176.
    const auto amount = static_cast<std::int32_t>(event.mouse_data);
    if ((event.flags & platform::kMouseHorizontalWheel) != 0) turned.first += amount;
    if ((event.flags & platform::kMouseWheel) != 0) turned.second += amount;
  }
  return turned;
}

// Looks through the whole log, so it shows that a step happened at some time, not when or in what
// order. Steps left from earlier ops count too.
bool has_step(const FakeInputDevice& device, const FakeInputDevice::Step& step) {
  const auto& log = device.log();
  return std::find(log.begin(), log.end(), step) != log.end();
}

bool has_flag(const FakeInputDevice& device, std::uint32_t flag) {
  // The events are held in a local so that begin and end belong to the same container. The flags
  // are tested by bit, since one mouse event can carry several.
  const auto events = device.events();
  return std::any_of(events.begin(), events.end(), [&](const platform::InputEvent& event) {
    return event.kind == platform::InputEvent::Kind::Mouse && (event.flags & flag) != 0;
  });
}

TEST(Dispatch, HelloGreetsWithProtocolFiveAndTheSession) {
  FakeWorker worker;
  worker.desktop.set_environment("USERNAME", "tester");
  worker.desktop.set_environment("USERDOMAIN", "CORP");
  // The flags are disconnected and locked, in this order, as the refusals of `frame` further down
  // show. With neither set, the greeting reports true for the session.
  worker.desktop.set_session(3, {false, false});
  auto hello = protocol::decode_answer<protocol::Hello>(run(worker, protocol::op::Hello{}).value());
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello.value(),
            (protocol::Hello{5, "1.0.0-rc.9", 3, "CORP\\tester", true, Rect{0, 0, 1920, 1080}}));
}

TEST(Dispatch, StateGivesTheUsableStateUserAndScale) {
  struct Case {
    std::optional<std::uint32_t> dpi;
    std::uint32_t scale;
  };
  // The scale is the DPI times 100 / 96, as a whole number: 120 gives 125, and 100 gives 104.17,
  // answered as 104. A screen without a known DPI counts as 100.
  for (const Case each : {Case{96, 100}, Case{120, 125}, Case{144, 150}, Case{168, 175}, Case{100, 104},
                          Case{std::nullopt, 100}}) {
    FakeWorker worker;
    worker.desktop.set_environment("USERNAME", "tester");
    // With an empty domain the user is the bare name, without a leading backslash.
    worker.desktop.set_environment("USERDOMAIN", "");
    // A negative width is answered as 0, while the height of 900 passes through unchanged.
    worker.desktop.set_screens({0, 0, 100, 100}, Size{-5, 900}, each.dpi);
    auto now = protocol::decode_answer<protocol::DesktopNow>(run(worker, protocol::op::State{}).value());
    ASSERT_TRUE(now);
    EXPECT_EQ(now.value().user, "tester");
    EXPECT_EQ(now.value().screen, (protocol::Screen{0, 900, each.scale}));
  }
}

TEST(Dispatch, FindThatMatchesNothingAnswersNullAfterOneAttempt) {
  FakeWorker worker;
  open_notepad(worker);
  // No open window matches this rule, so there is nothing to dismiss and no ground for a second
  // attempt. Finding nothing is a successful answer of null, not a failure.
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = "tip of the day"}};
  const int before = worker.automation.find_all_calls;
  auto found = run(worker, protocol::op::Find{protocol::Query{.name = "Save"}});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found.value().is_null());
  EXPECT_GT(worker.automation.find_all_calls, before);
  EXPECT_TRUE(worker.desktop.close_requests().empty());
}

TEST(Dispatch, FindTriesAgainAfterADismissedWindow) {
  FakeWorker worker;
  open_notepad(worker);
  // What one search costs, without rules.
  int before = worker.automation.find_all_calls;
  ASSERT_TRUE(run(worker, protocol::op::Find{protocol::Query{.name = "Save"}}));
  // One attempt may call the fake's search several times, so its cost is measured rather than
  // assumed. With the rule set, the first attempt misses, window 20 is closed, the second misses
  // too, and nothing is left to dismiss: exactly twice the cost.
  const int one_search = worker.automation.find_all_calls - before;
  worker.desktop.add_window(FakeWorker::other_window(20, "Tip of the Day"), {.front = true});
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = " TIP OF "}};
  before = worker.automation.find_all_calls;
  auto found = run(worker, protocol::op::Find{protocol::Query{.name = "Save"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(worker.automation.find_all_calls - before, 2 * one_search);
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{20}));
  // The rule matches trimmed and without regard to case, but the status line quotes it as it was
  // written, spaces included.
  EXPECT_NE(std::find(worker.lines.begin(), worker.lines.end(),
                      R"(dismissing unexpected window "Tip of the Day" (matched rule " TIP OF "))"),
            worker.lines.end());
}

TEST(Dispatch, ElementIdsWithTheTopBitGoToSapScripting) {
  FakeWorker worker;
  // 2147483649 is 0x80000001, the top bit plus 1. This worker has handed out neither this id nor
  // the plain 1 below, so both fail, and the differing messages tell which side answered.
  auto sap = run(worker, protocol::op::Ready{2147483649u, protocol::Need{}});
  ASSERT_FALSE(sap);
  EXPECT_EQ(sap.error().message, sap::kSapUnknownElement);
  auto automation = run(worker, protocol::op::Ready{1, protocol::Need{}});
  ASSERT_FALSE(automation);
  EXPECT_EQ(automation.error().message, "unknown element; find it again");
}

TEST(Dispatch, ClickButtonParsesTheButtonName) {
  FakeWorker worker;
  open_notepad(worker);
  const std::uint32_t id = find(worker, "OK");
  auto right = run(worker, protocol::op::ClickButton{id, 1, " RIGHT "});
  ASSERT_TRUE(right) << right.error().message;
  EXPECT_TRUE(has_flag(worker.device, platform::kMouseRightDown));
  // This has to be checked before the next click: the device keeps its events, and the plain Click
  // presses the left button.
  EXPECT_FALSE(has_flag(worker.device, platform::kMouseLeftDown));
  ASSERT_TRUE(run(worker, protocol::op::Click{id, 2}));
  EXPECT_TRUE(has_flag(worker.device, platform::kMouseLeftDown));
  auto side = run(worker, protocol::op::ClickButton{id, 1, "side"});
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error(),
            (protocol::Failure{protocol::FailureKind::Error,
                               R"(unknown mouse button "side"; expected "left", "right", or "middle")"}));
}

TEST(Dispatch, AFailedClickIsTriedAgainOnlyAfterADismissal) {
  FakeWorker worker;
  open_notepad(worker);
  const std::uint32_t id = find(worker, "OK");
  // The button "OK" is the second child of the window's first child. Marked as gone, it makes each
  // attempt fail, so only the attempt limit or a lack of windows to dismiss can end the op.
  worker.automation.windows().front().root->child(0)->child(1)->gone = true;
  // Four stray windows: each failed attempt dismisses one, and the fourth attempt is the last.
  for (platform::WindowId stray : {31, 32, 33, 34}) {
    worker.desktop.add_window(FakeWorker::other_window(stray, "Reminder"), {.front = true});
  }
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = "reminder"}};
  auto clicked = run(worker, protocol::op::Click{id, 1});
  ASSERT_FALSE(clicked);
  // Four attempts have three dismissals between them, so one stray window stays open. That is why
  // the count staying at 3 below is due to the cleared rules and not to a lack of matching
  // windows.
  EXPECT_EQ(worker.desktop.close_requests().size(), 3u);
  // With no rules, exactly one attempt and nothing dismissed.
  worker.context.state.dismiss_rules.clear();
  EXPECT_EQ(run(worker, protocol::op::Click{id, 1}).error(), clicked.error());
  EXPECT_EQ(worker.desktop.close_requests().size(), 3u);
}

TEST(Dispatch, ScrollOfASapElementTurnsTheWheelByRoundedClampedAmounts) {
  struct Case {
    double x;
    double y;
    std::pair<std::int32_t, std::int32_t> wheel;
  };
  // The wheel turns 120 for each 100 asked, with the vertical sign reversed because a positive
  // wheel turn goes up: 100 gives -120, 10 gives 12 and -2.5 gives -3. 1e9 is held at 12000, a
  // hundred notches, and a NaN counts as no turn.
  for (const Case& each : {Case{0, 100, {0, -120}}, Case{0, 1e9, {0, -12000}}, Case{10, 0, {12, 0}},
                           Case{-2.5, std::nan(""), {-3, 0}}}) {
    SCOPED_TRACE(::testing::Message() << each.x << ", " << each.y);
    FakeWorker worker;
    // The field spans 120 × 20 from (80, 50), so its centre is at (80 + 60, 50 + 10) = (140, 60),
    // where the cursor has to be for the wheel to reach it.
    const std::uint32_t user = open_sap_user_field(worker);
    ASSERT_TRUE(protocol::is_sap_handle(user));
    auto scrolled = run(worker, protocol::op::Scroll{user, each.x, each.y});
    ASSERT_TRUE(scrolled) << scrolled.error().message;
    EXPECT_EQ(scrolled.value()["method"], "wheel");
    // Over the centre of the field.
    EXPECT_TRUE(has_step(worker.device, FakeInputDevice::CursorMove{140, 60}));
    EXPECT_EQ(wheel_turned(worker.device), each.wheel);
  }
}

TEST(Dispatch, APointerGestureOnASapElementWithoutAreaFails) {
  FakeWorker worker;
  const auto scenario = testing::sap_scenario();
  const std::uint32_t user = open_sap_user_field(worker, scenario);
  // The height is set to 0 only after the id was found, so the handle is still good and the
  // refusal shows that the area is read when the gesture is made. The test keeps its own scenario
  // to reach the field.
  scenario.user_field->properties["Height"] = std::int32_t{0};
  auto hovered = run(worker, protocol::op::Hover{user});
  ASSERT_FALSE(hovered);
  EXPECT_EQ(hovered.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "the SAP element has no area on screen"}));
}

TEST(Dispatch, FrameRefusesAnUnusableSessionButCapturesAPausedOne) {
  FakeWorker worker;
  open_notepad(worker);
  worker.desktop.set_session(1, {false, true});
  auto locked = run(worker, protocol::op::Frame{0, 80});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(),
            (protocol::Failure{protocol::FailureKind::Fail, "no picture: the session is locked"}));
  worker.desktop.set_session(1, {true, false});
  EXPECT_EQ(run(worker, protocol::op::Frame{0, 80}).error().message,
            "no picture: the session is disconnected (no client is connected; nothing renders)");
  // Both refusals come before the screen is read, so the single request counted further down
  // belongs to the paused session.
  EXPECT_TRUE(worker.screen.jpeg_requests().empty());
  worker.desktop.set_session(1, {false, false});
  // The pause is the user's choice in the menu, with the session itself still usable, and does not
  // stop a picture from being taken.
  worker.signals.on_menu_choice(platform::kMenuPause);
  auto paused = run(worker, protocol::op::Frame{0, 80});
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_EQ(worker.screen.jpeg_requests().size(), 1u);
  EXPECT_EQ(paused.value()["title"], "Untitled - Notepad");
}

TEST(Dispatch, ReadTextOfAnElementRecognisesItsAreaGrownByTwelve) {
  FakeWorker worker;
  open_notepad(worker);
  // The button "OK" at (110, 170), 60 × 20.
  const std::uint32_t id = find(worker, "OK");
  worker.recognizer.add_pass(
      {platform::RecognizedLine{"OK", {platform::RecognizedWord{"OK", 12, 12, 20, 12}}}});
  auto text = run(worker, protocol::op::ReadText{id});
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(text.value(), "OK");
  ASSERT_FALSE(worker.recognizer.seen().empty());
  // Twelve pixels on each side, cut at the window's left edge (100).
  EXPECT_EQ(worker.recognizer.seen().front().width, 82u);
  EXPECT_EQ(worker.recognizer.seen().front().height, 44u);
}

TEST(Dispatch, CloseWithNothingOpenAnswersWatchedAndFindWorksAfterIt) {
  FakeWorker worker;
  auto closed = run(worker, protocol::op::Close{});
  ASSERT_TRUE(closed);
  // Closing nothing is a success that answers an empty record, and the context can be used for a
  // new open right after it.
  EXPECT_EQ(protocol::decode_answer<protocol::Watched>(closed.value()).value(), protocol::Watched{});
  open_notepad(worker);
  EXPECT_NE(find(worker, "OK"), 0u);
}

TEST(Dispatch, CleanKeepsTheProfilesAndTheSapHandlesAndRunsTheCleanup) {
  FakeWorker worker;
  ASSERT_TRUE(run(worker, protocol::op::SetProfiles{{{"Editor", protocol::AppProfile{.app = "notepad"}}}}));
  const std::uint32_t user = open_sap_user_field(worker);
  // The list is taken with the profile "Editor" already set, so the same answer after the cleanup
  // shows that the profiles were kept.
  auto before = run(worker, protocol::op::Apps{});
  auto cleaned = run(worker, protocol::op::Clean{std::nullopt, {"keep.exe"}});
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_TRUE(protocol::decode_answer<protocol::Cleaned>(cleaned.value()));
  EXPECT_EQ(run(worker, protocol::op::Apps{}).value(), before.value());
  EXPECT_NE(worker.context.sap_handles.find(user), nullptr);
}

TEST(Dispatch, ClickAtClicksTheWindowPointAndRefusesOutsidePoints) {
  FakeWorker worker;
  open_notepad(worker);
  // Points are relative to the window, whose corner is at (100, 100). The fraction is dropped, not
  // rounded: 10.9 lands on 110, not 111.
  ASSERT_TRUE(run(worker, protocol::op::ClickAt{10.9, 20, 1}));
  EXPECT_TRUE(has_step(worker.device, FakeInputDevice::CursorMove{110, 120}));
  EXPECT_TRUE(has_flag(worker.device, platform::kMouseLeftDown));
  // In a window 800 wide the columns run from 0 to 799, so x = 800 is the first one outside.
  auto outside = run(worker, protocol::op::ClickAtButton{800, 10, 1, "middle"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "(800, 10) is outside the window (800\u00d7600)");
}

TEST(Dispatch, DetachToConsoleWritesTheStatusLine) {
  FakeWorker worker;
  EXPECT_TRUE(run(worker, protocol::op::DetachToConsole{}).value().is_null());
  EXPECT_EQ(worker.lines.back(), "tavolin-agent: detach safely to console");
}

TEST(Dispatch, ReadyDismissesTheCoveringWindowBeforeTryingAgain) {
  FakeWorker worker;
  open_notepad(worker);
  // The button "OK" at (110, 170) lies under window 41; window 40 is in front but elsewhere.
  const std::uint32_t id = find(worker, "OK");
  platform::TopWindow elsewhere = FakeWorker::other_window(40, "Reminder A");
  elsewhere.bounds = {1000, 800, 200, 100};
  worker.desktop.add_window(elsewhere, {.front = true});
  worker.desktop.add_window(FakeWorker::other_window(41, "Reminder B"), {.front = true});
  // Window 41 was added in front last, so 40 has to be brought forward again. Both titles match
  // the rule, and the foreground window would otherwise be the natural first choice; closing only
  // 41 shows that the window over the button goes first.
  worker.desktop.set_foreground_window(40);
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = "reminder"}};
  // With the pointer always needed, the element is not ready while another window covers it. Once
  // 41 is closed, the second attempt answers ready, and window 40 can stay open.
  auto ready = run(worker, protocol::op::Ready{id, protocol::Need{.pointer = protocol::PointerNeed::Always}});
  ASSERT_TRUE(ready) << ready.error().message;
  EXPECT_EQ(protocol::decode_answer<protocol::Readiness>(ready.value()).value(),
            protocol::Readiness(protocol::readiness::Ready{}));
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{41}));
}

}  // namespace
}  // namespace tav::desktop::worker
