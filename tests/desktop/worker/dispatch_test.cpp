// The op dispatcher over the fakes: routing by element id, the attempt rule with dismiss rules, the
// point and wheel arithmetic of SAP elements, the refusals of `frame`, and the resets of `close`,
// `clean` and `open`.
#include "desktop/worker/dispatch.h"

#include <gtest/gtest.h>

#include "desktop/protocol/answer.h"
#include "desktop/worker/worker_fakes.h"

namespace tav::desktop {
namespace {

using testing::FakeWorker;

WorkerOutcome<json::Value> run(FakeWorker& worker, Op op) { return dispatch_op(worker.context, op); }

// Opens the installed notepad whose window 10 is there at once.
void open_notepad(FakeWorker& worker) {
  worker.desktop.add_window(FakeWorker::notepad_window(10, "Untitled - Notepad"));
  auto opened = run(worker, op::Open{"notepad", "a test"});
  ASSERT_TRUE(opened) << opened.error().message;
}

std::uint32_t find(FakeWorker& worker, std::string name) {
  auto found = run(worker, op::Find{Query{.name = std::move(name)}});
  EXPECT_TRUE(found && !found.value().is_null());
  return found.value()["id"].get<std::uint32_t>();
}

TEST(Dispatch, HelloGreetsWithProtocolFiveAndTheSession) {
  FakeWorker worker;
  worker.desktop.set_environment("USERNAME", "tester");
  worker.desktop.set_environment("USERDOMAIN", "CORP");
  worker.desktop.set_session(3, {false, false});
  auto hello = decode_answer<Hello>(run(worker, op::Hello{}).value());
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello.value(), (Hello{5, "1.0.0-rc.9", 3, "CORP\\tester", true, Rect{0, 0, 1920, 1080}}));
}

TEST(Dispatch, StateGivesTheUsableStateUserAndScale) {
  struct Case {
    std::optional<std::uint32_t> dpi;
    std::uint32_t scale;
  };
  for (const Case each : {Case{96, 100}, Case{120, 125}, Case{144, 150}, Case{168, 175}, Case{100, 104},
                          Case{std::nullopt, 100}}) {
    FakeWorker worker;
    worker.desktop.set_environment("USERNAME", "tester");
    worker.desktop.set_environment("USERDOMAIN", "");
    worker.desktop.set_screens({0, 0, 100, 100}, {-5, 900}, each.dpi);
    auto now = decode_answer<DesktopNow>(run(worker, op::State{}).value());
    ASSERT_TRUE(now);
    EXPECT_EQ(now.value().user, "tester");
    EXPECT_EQ(now.value().screen, (Screen{0, 900, each.scale}));
  }
}

TEST(Dispatch, FindThatMatchesNothingAnswersNullAfterOneAttempt) {
  FakeWorker worker;
  open_notepad(worker);
  worker.context.state.dismiss_rules = {DismissRule{.window = "tip of the day"}};
  auto found = run(worker, op::Find{Query{.name = "Save"}});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found.value().is_null());
  EXPECT_EQ(std::count(worker.elements.calls.begin(), worker.elements.calls.end(), "find"), 1);
}

TEST(Dispatch, FindTriesAgainAfterADismissedWindow) {
  FakeWorker worker;
  open_notepad(worker);
  worker.desktop.add_window(FakeWorker::other_window(20, "Tip of the Day"), {.front = true});
  worker.context.state.dismiss_rules = {DismissRule{.window = " TIP OF "}};
  auto found = run(worker, op::Find{Query{.name = "Save"}});
  ASSERT_TRUE(found);
  EXPECT_EQ(std::count(worker.elements.calls.begin(), worker.elements.calls.end(), "find"), 2);
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{20}));
  EXPECT_NE(std::find(worker.lines.begin(), worker.lines.end(),
                      R"(dismissing unexpected window "Tip of the Day" (matched rule " TIP OF "))"),
            worker.lines.end());
}

TEST(Dispatch, ElementIdsWithTheTopBitGoToSapScripting) {
  FakeWorker worker;
  auto ready = run(worker, op::Ready{2147483649u, Need{}});
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().message, "SAP GUI Scripting session is no longer available");
  EXPECT_EQ(worker.sap.calls, (std::vector<std::string>{"ready 2147483649"}));
  EXPECT_TRUE(worker.elements.calls.empty());
}

TEST(Dispatch, ClickButtonParsesTheButtonName) {
  FakeWorker worker;
  open_notepad(worker);
  worker.elements.elements.push_back({10, "button", "Save", Rect{110, 120, 40, 20}});
  const std::uint32_t id = find(worker, "Save");
  auto right = run(worker, op::ClickButton{id, 1, " RIGHT "});
  ASSERT_TRUE(right);
  EXPECT_EQ(right.value()["method"], "invoke");
  auto left = run(worker, op::Click{id, 2});
  ASSERT_TRUE(left);
  EXPECT_EQ(worker.elements.calls.back(), "click 1 2 0");
  EXPECT_EQ(worker.elements.calls[worker.elements.calls.size() - 2], "click 1 1 1");
  auto side = run(worker, op::ClickButton{id, 1, "side"});
  ASSERT_FALSE(side);
  EXPECT_EQ(side.error(), (Failure{FailureKind::Error,
                                   R"(unknown mouse button "side"; expected "left", "right", or "middle")"}));
}

TEST(Dispatch, AFailedClickIsTriedAgainOnlyAfterADismissal) {
  FakeWorker worker;
  open_notepad(worker);
  worker.elements.elements.push_back({10, "button", "Save", Rect{110, 120, 40, 20}});
  const std::uint32_t id = find(worker, "Save");
  for (int i = 0; i < 5; ++i) worker.elements.click_outcomes.push_back(Failure{FailureKind::Fail, "covered"});
  // Three stray windows: each failed attempt dismisses one, and the fourth attempt is the last.
  for (platform::WindowId stray : {31, 32, 33}) {
    worker.desktop.add_window(FakeWorker::other_window(stray, "Reminder"), {.front = true});
  }
  worker.context.state.dismiss_rules = {DismissRule{.window = "reminder"}};
  auto clicked = run(worker, op::Click{id, 1});
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().message, "covered");
  EXPECT_EQ(worker.elements.click_outcomes.size(), 1u);
  // With no rules, exactly one attempt.
  worker.context.state.dismiss_rules.clear();
  (void)run(worker, op::Click{id, 1});
  EXPECT_EQ(worker.elements.click_outcomes.size(), 0u);
}

TEST(Dispatch, ScrollOfASapElementTurnsTheWheelByRoundedClampedAmounts) {
  struct Case {
    double x;
    double y;
    std::string wheel;
  };
  for (const Case& each : {Case{0, 100, "wheel 60,25 0 -120"}, Case{0, 1e9, "wheel 60,25 0 -12000"},
                           Case{10, 0, "wheel 60,25 12 0"}, Case{-2.5, std::nan(""), "wheel 60,25 -3 0"}}) {
    FakeWorker worker;
    open_notepad(worker);
    worker.sap.rects[0x80000001] = Rect{50, 20, 21, 11};
    auto scrolled = run(worker, op::Scroll{0x80000001, each.x, each.y});
    ASSERT_TRUE(scrolled) << scrolled.error().message;
    EXPECT_EQ(scrolled.value()["method"], "wheel");
    EXPECT_EQ(worker.input.events.back(), each.wheel);
  }
}

TEST(Dispatch, APointerGestureOnASapElementWithoutAreaFails) {
  FakeWorker worker;
  open_notepad(worker);
  worker.sap.rects[0x80000001] = Rect{50, 20, 1, 0};
  auto hovered = run(worker, op::Hover{0x80000001});
  ASSERT_FALSE(hovered);
  EXPECT_EQ(hovered.error(), (Failure{FailureKind::Fail, "the SAP element has no area on screen"}));
}

TEST(Dispatch, FrameRefusesAnUnusableSessionButCapturesAPausedOne) {
  FakeWorker worker;
  open_notepad(worker);
  worker.desktop.set_session(1, {false, true});
  auto locked = run(worker, op::Frame{0, 80});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), (Failure{FailureKind::Fail, "no picture: the session is locked"}));
  worker.desktop.set_session(1, {true, false});
  EXPECT_EQ(run(worker, op::Frame{0, 80}).error().message,
            "no picture: the session is disconnected (no client is connected; nothing renders)");
  EXPECT_EQ(worker.capture.captures, 0);
  worker.desktop.set_session(1, {false, false});
  worker.signals.on_menu_choice(platform::kMenuPause);
  auto paused = run(worker, op::Frame{0, 80});
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_EQ(worker.capture.captures, 1);
  EXPECT_EQ(paused.value()["title"], "Untitled - Notepad");
}

TEST(Dispatch, ReadTextOfAnElementRecognisesItsAreaGrownByTwelve) {
  FakeWorker worker;
  open_notepad(worker);
  worker.elements.elements.push_back({10, "text", "Total", Rect{110, 120, 40, 20}});
  const std::uint32_t id = find(worker, "Total");
  auto text = run(worker, op::ReadText{id});
  ASSERT_TRUE(text);
  EXPECT_EQ(worker.capture.crops, (std::vector<Rect>{Rect{98, 108, 64, 44}}));
  EXPECT_EQ(text.value(), "text of 64x44");
}

TEST(Dispatch, CloseWithNothingOpenAnswersWatchedAndFindWorksAfterIt) {
  FakeWorker worker;
  auto closed = run(worker, op::Close{});
  ASSERT_TRUE(closed);
  EXPECT_EQ(decode_answer<Watched>(closed.value()).value(), Watched{});
  open_notepad(worker);
  worker.elements.elements.push_back({10, "button", "Save", Rect{110, 120, 40, 20}});
  EXPECT_EQ(find(worker, "Save"), 1u);
}

TEST(Dispatch, CleanKeepsTheProfilesAndRunsTheCleanup) {
  FakeWorker worker;
  ASSERT_TRUE(run(worker, op::SetProfiles{{{"Editor", AppProfile{.app = "notepad"}}}}));
  auto before = run(worker, op::Apps{});
  auto cleaned = run(worker, op::Clean{std::nullopt, {"keep.exe"}});
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(decode_answer<Cleaned>(cleaned.value()).value().kept, (std::vector<std::string>{"keep.exe"}));
  EXPECT_EQ(run(worker, op::Apps{}).value(), before.value());
  EXPECT_EQ(worker.sap.clears, 0);
}

TEST(Dispatch, ClickAtClicksTheWindowPointAndRefusesOutsidePoints) {
  FakeWorker worker;
  open_notepad(worker);
  ASSERT_TRUE(run(worker, op::ClickAt{10.9, 20, 1}));
  EXPECT_EQ(worker.input.events.back(), "click 110,120 x1 button 0");
  auto outside = run(worker, op::ClickAtButton{800, 10, 1, "middle"});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "(800, 10) is outside the window (800\u00d7600)");
}

TEST(Dispatch, DetachToConsoleWritesTheStatusLine) {
  FakeWorker worker;
  EXPECT_TRUE(run(worker, op::DetachToConsole{}).value().is_null());
  EXPECT_EQ(worker.lines.back(), "tavolin-agent: detach safely to console");
}

TEST(Dispatch, ReadyDismissesTheCoveringWindowBeforeTryingAgain) {
  FakeWorker worker;
  open_notepad(worker);
  worker.desktop.add_window(FakeWorker::other_window(40, "Reminder A"), {.front = true});
  worker.desktop.add_window(FakeWorker::other_window(41, "Reminder B"));
  worker.elements.covering = 41;
  worker.elements.readiness_outcomes.push_back(Readiness(readiness::Covered{"Reminder B"}));
  worker.context.state.dismiss_rules = {DismissRule{.window = "reminder"}};
  auto ready = run(worker, op::Ready{7, Need{}});
  ASSERT_TRUE(ready);
  EXPECT_EQ(decode_answer<Readiness>(ready.value()).value(), Readiness(readiness::Ready{}));
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{41}));
}

}  // namespace
}  // namespace tav::desktop
