/*
 * Tests the live control spy on three levels: the text helpers, single polls, and the loop and
 * command that run them. A ScriptedScreen takes the place of the cursor, keyboard, clipboard and
 * highlight frame, so a test moves the pointer or holds keys by setting fields and then polls.
 * What a poll prints depends on the polls before it, through the control last printed, the chord
 * already held and the frozen state, so the order of steps within a test matters.
 */
#include "desktop/element/spy.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::uia {
namespace {

TEST(SpyTexts, IntervalsAndBanners) {
  // Intervals are held between 50 and 5000 ms: 10 rises to 50, 10000 falls to 5000 and 700 passes
  // unchanged.
  EXPECT_EQ(clamp_spy_interval(10), 50u);
  EXPECT_EQ(clamp_spy_interval(50), 50u);
  EXPECT_EQ(clamp_spy_interval(700), 700u);
  EXPECT_EQ(clamp_spy_interval(10000), 5000u);
  EXPECT_EQ(spy_banner(std::nullopt, 50),
            "Spying controls under the cursor (polling every 50 ms). Hover a control; press Ctrl+Shift+C to "
            "freeze & "
            "copy selector, Esc to resume, Ctrl-C to stop.");
  EXPECT_EQ(spy_banner(std::string("notepad"), 5000),
            "Spying controls in \"notepad\" (polling every 5000 ms). Hover a control; press Ctrl+Shift+C to "
            "freeze & "
            "copy selector, Esc to resume, Ctrl-C to stop.");
}

// With several matches, the second argument takes automationId out of the advice and the third
// replaces within by window. When both are set, exact: true is offered as well. With 0 or 1 match
// the flags in these cases change nothing.
TEST(SpyTexts, UniquenessHints) {
  EXPECT_EQ(uniqueness_hint(0, true, true), "matches: 0 \u2014 control may not be in the UIA control view");
  EXPECT_EQ(uniqueness_hint(1, false, false), "matches: 1");
  EXPECT_EQ(uniqueness_hint(2, false, false), "matches: 2 \u2014 narrow with within/automationId");
  EXPECT_EQ(uniqueness_hint(3, true, false), "matches: 3 \u2014 narrow with within");
  EXPECT_EQ(uniqueness_hint(4, false, true), "matches: 4 \u2014 narrow with automationId/window");
  EXPECT_EQ(uniqueness_hint(5, true, true), "matches: 5 \u2014 narrow with window or exact: true");
}

TEST(SpyTexts, TheSummaryUsesWithinOnlyWhenItNarrows) {
  InspectedElement element;
  element.role = "button";
  element.name = "OK";
  element.window_identity = std::array<std::string, 3>{"pane", "Tools", ""};
  struct Case {
    std::uint32_t plain;
    bool has_window;
    std::uint32_t within;
    bool uses_within;
    std::uint32_t count;
  };
  // A within is used when it finds something and improves on the plain query: 3 matches cut to 2
  // use it, 3 to 3 or 3 to 0 do not, and 0 raised to 1 does. A plain count of 1 needs no help. The
  // last case has no window and so gets no within.
  const Case cases[] = {
      {0, true, 1, true, 1}, {0, true, 0, false, 0}, {1, true, 1, false, 1}, {1, true, 0, false, 1},
      {3, true, 2, true, 2}, {3, true, 3, false, 3}, {3, true, 0, false, 3}, {3, false, 0, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plain) + "/" + std::to_string(c.within));
    SpySummary summary = spy_summary(element, c.plain, c.has_window, c.within);
    EXPECT_EQ(summary.query.within.has_value(), c.uses_within);
    EXPECT_EQ(summary.count, c.count);
  }
}

TEST(SpyTexts, TheDisplayedBlock) {
  InspectedElement element;
  // An empty role is shown as unknown and left out of the selector, while the padded name is
  // trimmed in both places.
  element.role = "";
  element.name = " OK ";
  element.window_title = "Main";
  element.class_name = "Button";
  element.enabled = false;
  element.patterns = {"Invoke", "LegacyIAccessible"};
  SpySummary summary = spy_summary(element, 1, false, 0);
  EXPECT_EQ(spy_display_text(element, summary),
            "window:       Main\n"
            "role:         unknown\n"
            "name:         OK\n"
            "className:    Button\n"
            "enabled:      false\n"
            "patterns:     Invoke, LegacyIAccessible\n"
            "selector:     { name: \"OK\" }\n"
            "uniqueness:   matches: 1");
}

// Scripts what the spy sees and records what it does. Keys, position and copy_error are inputs
// that a test sets; clipboard, frames and hides are results that it checks.
class ScriptedScreen : public SpyScreen {
 public:
  // A key the test never set counts as up; the contains check keeps the lookup from inserting an
  // entry for it.
  bool key_down(int key) override { return keys.contains(key) && keys[key]; }
  std::optional<Point> cursor() override { return position; }
  Result<void> copy_text(const std::string& text) override {
    // A scripted error leaves the clipboard text as it was.
    if (copy_error) return Error(*copy_error);
    clipboard = text;
    return tav::ok();
  }
  void show_frame(const Rect& rect) override { frames.push_back(rect); }
  void hide_frame() override { ++hides; }
  void handle_messages() override {}

  std::map<int, bool> keys;
  // While this is empty, cursor() reports no position and the spy has nothing to select.
  std::optional<Point> position;
  std::optional<std::string> copy_error;
  std::string clipboard;
  std::vector<Rect> frames;
  int hides = 0;
};

class SpyPolls : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNodeRef main = world_.window(1, "Main", {0, 0, 400, 300}, "C:\\Apps\\notes.exe");
    main->add(FakeNode::make("button", "Save")->at(10, 10, 50, 20)->with_pattern(pattern::kInvoke));
    FakeNodeRef tools = FakeNode::make("pane", "Tools")->at(0, 100, 400, 100);
    // The two buttons share role, name, id and parent, so a selector built from these finds both.
    tools->add(FakeNode::make("button", "Go")->at(10, 110, 50, 20)->id("go"));
    tools->add(FakeNode::make("button", "Go")->at(100, 110, 50, 20)->id("go"));
    main->add(tools);
    // The image has no area, so a test that hovers over it must first give it one.
    main->add(FakeNode::make("image", "Dot")->at(300, 10, 0, 0));
  }

  // Fresh strings on each call make the result exactly what this one poll wrote: output first,
  // messages second.
  std::pair<std::string, std::string> poll() {
    std::string out;
    std::string err;
    spy_.poll(out, err);
    return {out, err};
  }

  // Sets the key state only; the spy notices a press or a release at its next poll.
  void chord(bool down) {
    screen_.keys[kVkControl] = down;
    screen_.keys[kVkShift] = down;
    screen_.keys[kVkC] = down;
  }

  FakeWorld world_;
  ScriptedScreen screen_;
  // Declared after the world and the screen because members are initialized in declaration order
  // and the spy is built from both.
  Spy spy_{world_.client, world_.desk, screen_, std::nullopt};
};

TEST_F(SpyPolls, ABlockIsPrintedWhenTheControlChanges) {
  // Inside the Save button, which starts at (10, 10) and is 50 by 20.
  screen_.position = Point{20, 15};
  auto [out, err] = poll();
  EXPECT_EQ(
      out,
      "---\nwindow:       Main\nrole:         button\nname:         Save\nenabled:      true\n"
      "patterns:     Invoke\nselector:     { role: \"button\", name: \"Save\" }\nuniqueness:   matches: 1\n");
  EXPECT_EQ(screen_.frames, (std::vector<Rect>{{10, 10, 50, 20}}));
  EXPECT_EQ(poll().first, "");           // the same control
  EXPECT_EQ(screen_.frames.size(), 1u);  // the frame stays where it is
  // Outside the window no element is found: the frame is hidden and nothing is printed. The spy
  // still remembers Save, as the last poll of this test shows.
  screen_.position = Point{1000, 1000};
  EXPECT_EQ(poll().first, "");
  EXPECT_EQ(screen_.hides, 1);
  screen_.position = Point{20, 15};
  EXPECT_EQ(poll().first, "");  // back on the control last printed
}

TEST_F(SpyPolls, TwinButtonsSuggestAWithinThatStillFindsBoth) {
  screen_.position = Point{20, 115};
  std::string out = poll().first;
  // The selector ends after the automation id, with no within, because both buttons have the same
  // ancestors and the count would stay at 2. The hint still names within as the way to narrow.
  EXPECT_NE(out.find("selector:     { role: \"button\", name: \"Go\", automationId: \"go\" }\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("uniqueness:   matches: 2 \u2014 narrow with within\n"), std::string::npos) << out;
}

TEST_F(SpyPolls, AControlWithoutAreaIsPrintedButNotFramed) {
  // Child 2 is the image, the third node that SetUp added to the window.
  FakeNodeRef dot = world_.automation.window(1).root->child(2);
  dot->at(300, 10, 4, 4);
  // The hit test in node_at uses the stored rectangle, which this setting leaves alone, so the
  // control is found although reading its rectangle through current() fails.
  dot->failing_current[property::kBoundingRectangle] = kFailed;  // described with a zero rectangle
  screen_.position = Point{301, 11};
  std::string out = poll().first;
  EXPECT_NE(out.find("name:         Dot"), std::string::npos);
  EXPECT_TRUE(screen_.frames.empty());
}

TEST_F(SpyPolls, FreezeCopyAndResume) {
  // Nothing was hovered before this press, so there is no selector to copy and the spy stays live.
  chord(true);
  EXPECT_EQ(poll().second, "No control selected yet \u2014 hover over a control first.\n");
  chord(false);
  // The next poll selects Save and also lets the spy see the chord released; without it the
  // following press would look like the same one still held.
  screen_.position = Point{20, 15};
  (void)poll();
  chord(true);
  auto [out, err] = poll();
  EXPECT_EQ(out,
            "Copied to clipboard (frozen \u2014 press Ctrl+Shift+C or Esc to resume): { role: \"button\", "
            "name: \"Save\" }\n");
  EXPECT_EQ(screen_.clipboard, "{ role: \"button\", name: \"Save\" }");
  EXPECT_TRUE(spy_.frozen());
  // Holding the chord acts once; a frozen spy_ inspects nothing.
  screen_.position = Point{20, 115};
  EXPECT_EQ(poll(), (std::pair<std::string, std::string>{"", ""}));
  chord(false);
  screen_.keys[kVkEscape] = true;
  // One poll does both steps: it reports the resume as a message and prints the block for the Go
  // button that the cursor reached during the freeze.
  auto resumed = poll();
  EXPECT_EQ(resumed.second, "Resumed live spy.\n");
  EXPECT_NE(resumed.first.find("name:         Go"), std::string::npos);
  EXPECT_FALSE(spy_.frozen());
}

TEST_F(SpyPolls, AFailedCopyStillFreezes) {
  screen_.position = Point{20, 15};
  (void)poll();
  // The clipboard error goes into the warning together with the selector, so the selector is shown
  // even though it was not copied.
  screen_.copy_error = "OpenClipboard failed: Access is denied. (os error 5)";
  chord(true);
  EXPECT_EQ(
      poll().second,
      "warning: could not copy to clipboard (OpenClipboard failed: Access is denied. (os error 5)); selector "
      "frozen: { role: \"button\", name: \"Save\" }\n");
  EXPECT_TRUE(spy_.frozen());
  // The release needs a poll of its own; only then does the next chord count as a new press, and
  // on a frozen spy that means resume.
  chord(false);
  (void)poll();
  chord(true);
  EXPECT_EQ(poll().second, "Resumed live spy.\n");
}

TEST_F(SpyPolls, AFilterLimitsTheSpyToItsApp) {
  Spy filtered{world_.client, world_.desk, screen_, std::string("calc")};
  screen_.position = Point{20, 15};
  std::string out;
  std::string err;
  filtered.poll(out, err);
  EXPECT_EQ(out, "");
  // The filter is compared with the program's file name, notes.exe, without regard to case.
  Spy matching{world_.client, world_.desk, screen_, std::string("NOTES.exe")};
  matching.poll(out, err);
  EXPECT_NE(out.find("name:         Save"), std::string::npos);
}

TEST_F(SpyPolls, TheLoopPrintsTheBannerAndStops) {
  std::atomic<bool> stop{false};
  std::string out;
  std::string err;
  screen_.position = Point{20, 15};
  // The hook runs at each simulated pause and ends the loop from there. The requested 10 ms is
  // raised to 50, so the clock reads 50, 100 and then 150, where stop is set.
  world_.desk.on_sleep = [&](std::uint64_t now) {
    if (now >= 150) stop = true;
  };
  SpyOutput output{[&](std::string_view text) { out += text; }, [&](std::string_view text) { err += text; }};
  EXPECT_EQ(run_spy_loop(spy_, world_.desk, std::nullopt, 10, stop, output), 0);
  EXPECT_EQ(world_.desk.clock_ms(), 150u);  // three polls 50 ms apart
  EXPECT_TRUE(err.starts_with("Spying controls under the cursor (polling every 50 ms)."));
  EXPECT_TRUE(err.ends_with("Spy stopped.\n"));
  EXPECT_EQ(out.find("---"), 0u);
  // The cursor stayed on Save throughout, so this one hide comes from the loop ending.
  EXPECT_EQ(screen_.hides, 1);
}

}  // namespace
}  // namespace tav::desktop::uia

namespace tav::desktop::uia {
namespace {

TEST(SpyCommand, AWarningFirstThenTheClientOrItsError) {
  // The desk must use the same automation that run_spy takes over at the end, so a reference is
  // kept before the pointer is moved. After that last call only the captured text is checked.
  auto owned = std::make_unique<FakeAutomation>();
  FakeAutomation& automation = *owned;
  automation.add_window(WindowInfo{.title = "Main",
                                   .class_name = "C",
                                   .process_path = "C:\\a.exe",
                                   .handle = 1,
                                   .bounds = {0, 0, 100, 100},
                                   .process_id = 5},
                        FakeNode::make("window"));
  time::ManualClock clock{time::Timestamp()};
  FakeDesk desk{automation, clock};
  ScriptedScreen screen;
  // Stop is set from the start, so a run that gets as far as the loop ends by itself.
  std::atomic<bool> stop{true};
  SpyEnvironment environment{desk, screen, stop, true};
  std::string out;
  std::string err;
  SpyOutput output{[&](std::string_view text) { out += text; }, [&](std::string_view text) { err += text; }};

  // The expected exit code 1 relies on uia_new() failing where this test runs. Its error text is
  // fetched by further calls instead of being spelled out.
  EXPECT_EQ(run_spy(std::nullopt, 100, uia_new(), environment, output), 1);
  EXPECT_EQ(err, std::string(desktop_tests_warning()) + "\nerror: initializing UI Automation: " +
                     (uia_new() ? "" : uia_new().error().text) + "\n");
  EXPECT_TRUE(
      err.starts_with("warning: this session runs desktop tests (the Tavolin tray icon): choose \"Pause "
                      "tests on this desktop\" there first"));
  err.clear();
  // Without a worker window no warning comes first, so the messages start with the banner.
  environment.worker_window_present = false;
  EXPECT_EQ(
      run_spy(std::string("a"), 100, std::unique_ptr<Automation>(std::move(owned)), environment, output), 0);
  EXPECT_EQ(err, spy_banner(std::string("a"), 100) + "\nSpy stopped.\n");
}

}  // namespace
}  // namespace tav::desktop::uia
