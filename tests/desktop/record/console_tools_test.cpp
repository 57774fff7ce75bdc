/*
 * Runs the spy and record commands to their end against a scripted screen, a fake control tree and
 * a manual clock, then checks exit code, output and error text. A test first fills in the script:
 * the cursor, the window in front, the keys held and the number of polls. The command hands its
 * stop flag to the screen, and each poll begins with handle_messages, which counts the poll and
 * raises that flag once the script is over. Window handles tie the fakes together, so the screen
 * must name a window that the desktop also knows.
 */
#include "desktop/record/console_tools.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/fakes/fake_automation.h"
#include "desktop/sap/sap_scenario.h"
#include "platform/fakes/fake_sap_scripting.h"
#include "platform/fakes/fake_worker_desktop.h"

namespace tav::desktop::record {
namespace {

using ::testing::HasSubstr;
using uia::FakeNode;

// The person's screen, scripted: keys held per poll, the cursor, and a stop at the start of a
// chosen poll (each poll starts by handling the window messages).
class ScriptedConsole final : public platform::ConsoleScreen {
 public:
  void prepare() override { ++prepared; }
  bool worker_window_present() override { return worker_window; }
  void stop_on_console_events(std::atomic<bool>& flag) override {
    flag = false;
    // The pointer is kept after the command returns, so the flag must outlive every later call of
    // handle_messages.
    stop = &flag;
  }
  bool key_down(int key) override {
    // The count has already been raised when keys are asked for, so the script numbers polls from
    // 0: an entry under 1 is held during the second poll. The map allows one key per poll.
    auto held = keys_by_poll.find(polls - 1);
    return held != keys_by_poll.end() && held->second == key;
  }
  std::optional<Point> cursor() override { return position; }
  platform::WindowId root_window_at(Point /*point*/) override { return window; }
  platform::WindowId root_of(platform::WindowId id) override { return id; }
  platform::WindowId foreground_window() override { return window; }
  std::uint32_t double_click_time_ms() override { return 500; }
  Result<void> copy_text(const std::string& text) override {
    copied = text;
    return ok();
  }
  void show_frame(const Rect& rect) override { frames.push_back(rect); }
  void hide_frame() override { ++hidden; }
  void close_frame() override { ++closed; }
  void handle_messages() override {
    // With stop_after at 2 the flag is raised at the start of the second poll, before that poll
    // asks for keys or the cursor.
    if (++polls >= stop_after && stop != nullptr) *stop = true;
  }

  bool worker_window = false;
  std::atomic<bool>* stop = nullptr;
  std::map<int, int> keys_by_poll;
  std::optional<Point> position = Point{20, 15};
  platform::WindowId window = 7;
  int stop_after = 2;
  int polls = 0;
  int prepared = 0;
  int hidden = 0;
  int closed = 0;
  std::string copied;
  std::vector<Rect> frames;
};

class ConsoleToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.advance_on_blocking_sleep();
    owned_ = std::make_unique<uia::FakeAutomation>();
    // Handle 7 is also the default window of the scripted screen. The default cursor at 20, 15
    // lies inside the Save button, which spans 10 to 60 across and 10 to 30 down.
    const platform::TopWindow notes{.title = "Notes",
                                    .class_name = "AppWindow",
                                    .process_path = "C:\\Apps\\notes.exe",
                                    .handle = 7,
                                    .bounds = {0, 0, 400, 300},
                                    .process_id = 107};
    owned_->add_window(notes, FakeNode::make("window", "Notes"))
        ->add(FakeNode::make("button", "Save")->at(10, 10, 50, 20));
    desktop_.add_window(notes);
  }

  // What `uia_new` would give: the fake tree, once.
  std::function<uia::Com<std::unique_ptr<uia::Automation>>()> client() {
    return [this]() -> uia::Com<std::unique_ptr<uia::Automation>> {
      // Moves the tree out of the fixture, so a second call would give a null pointer rather than
      // an error, and a test cannot reach the tree through owned_ afterwards.
      return std::unique_ptr<uia::Automation>(std::move(owned_));
    };
  }

  std::unique_ptr<uia::FakeAutomation> owned_;
  // The tools' pauses move it on.
  time::ManualClock clock_{time::Timestamp()};
  platform::FakeWorkerDesktop desktop_{clock_};
  ScriptedConsole screen_;
  // Starts raised, so it depends on stop_on_console_events to lower it before polling.
  std::atomic<bool> stop_{true};
  std::string out_;
  std::string err_;
  // Declared last because members are built in declaration order and this one takes the screen,
  // desktop, clock and flag from above.
  ConsoleTools tools_{screen_,
                      desktop_,
                      clock_,
                      stop_,
                      [this](std::string_view text) { out_ += text; },
                      [this](std::string_view text) { err_ += text; }};
};

TEST_F(ConsoleToolsTest, SpyFramesAndDescribesTheControlUnderTheCursorUntilStopped) {
  EXPECT_EQ(spy_command(std::nullopt, 100, client(), tools_), 0);
  EXPECT_EQ(screen_.prepared, 1);
  EXPECT_EQ(screen_.polls, 2);
  // The banner and the closing notice go to the error text, which leaves the output to the
  // description alone.
  EXPECT_EQ(err_, uia::spy_banner(std::nullopt, 100) + "\nSpy stopped.\n");
  // One block for the control, the frame placed once around it.
  EXPECT_THAT(out_, HasSubstr("---\n"));
  EXPECT_THAT(out_, HasSubstr("Save"));
  // Searching from position 1 skips a separator at the very start, so this holds only if the
  // output opens with its one block.
  EXPECT_EQ(out_.find("---", 1), std::string::npos) << out_;
  EXPECT_EQ(screen_.frames, (std::vector<Rect>{{10, 10, 50, 20}}));
  EXPECT_EQ(screen_.closed, 1);
}

TEST_F(ConsoleToolsTest, RecordWritesTheClickedButtonAsATest) {
  screen_.keys_by_poll = {{1, 1}};  // the left button is down at the second poll only
  // Leaves a poll after the press in which the button is up again, before the fourth poll raises
  // the flag.
  screen_.stop_after = 4;
  EXPECT_EQ(record_command(RecordOptions{"Notes", "Saving", "team-platform"}, std::nullopt, client(), tools_),
            0);
  EXPECT_THAT(err_, HasSubstr("[record] click (left) on button \"Save\""));
  EXPECT_THAT(out_, HasSubstr("app.click("));
  EXPECT_THAT(out_, HasSubstr("Save"));
}

// A SAP GUI window in front of the Notes window, its session scripted, the cursor on its Save button.
class ConsoleToolsSapTest : public ConsoleToolsTest {
 protected:
  void SetUp() override {
    // Has to run first: it fills the tree that client() hands out and adds the Notes window behind
    // this one.
    ConsoleToolsTest::SetUp();
    desktop_.add_window(platform::TopWindow{.title = "Create Sales Order",
                                            .class_name = "SAP_FRONTEND_SESSION",
                                            .process_path = "C:\\SAP\\saplogon.exe",
                                            .handle = 8,
                                            .bounds = {0, 0, 1024, 768},
                                            .process_id = 108});
    auto scripting = std::make_shared<platform::FakeSapScripting>();
    scripting->entry = scenario_.entry;
    // Set after the tools were built, which is why the plain fixture runs without SAP GUI
    // Scripting.
    tools_.sap = scripting;
    // Both the window under the cursor and the one in front now answer with handle 8. The cursor
    // at 310, 60 falls within the Save button's frame, which starts at 300, 50 and measures 60 by
    // 24.
    screen_.window = 8;
    screen_.position = Point{310, 60};
  }

  testing::SapScenario scenario_ = testing::sap_scenario();
};

// Before, both tools saw a SAP GUI window through UI Automation alone, which showed the window
// behind the cursor instead of the SAP GUI control.
TEST_F(ConsoleToolsSapTest, SpyShowsTheSapComponentUnderTheCursor) {
  EXPECT_EQ(spy_command(std::nullopt, 100, client(), tools_), 0);
  const std::string save_id = testing::sap_child_id("btnSAVE");
  EXPECT_THAT(out_, HasSubstr("source:       SAP GUI Scripting\n"));
  EXPECT_THAT(out_,
              HasSubstr("window:       Create Sales Order\nrole:         button\nname:         Save\n"));
  EXPECT_THAT(out_, HasSubstr("automationId: " + save_id + "\n"));
  EXPECT_THAT(out_, HasSubstr("uniqueness:   matches: 1\n"));
  EXPECT_EQ(screen_.frames, (std::vector<Rect>{{300, 50, 60, 24}}));
}

TEST_F(ConsoleToolsSapTest, RecordTurnsAClickOnASapComponentIntoItsStep) {
  screen_.keys_by_poll = {{1, 1}};  // the left button is down at the second poll only
  screen_.stop_after = 4;
  // No window name is given, so the names in the output come from the window title: "Create Sales
  // Order" is the app as it stands and becomes "create-sales-order" as the step.
  EXPECT_EQ(record_command(RecordOptions{"", "Saving", "team-platform"}, std::nullopt, client(), tools_), 0);
  EXPECT_THAT(err_, HasSubstr("[record] click (left) on button \"Save\""));
  EXPECT_THAT(out_, HasSubstr("app.step(\"create-sales-order\");"));
  EXPECT_THAT(out_, HasSubstr("app.click({ role: \"button\", name: \"Save\""));
  EXPECT_THAT(out_, HasSubstr("desktop = { app = \"Create Sales Order\" }"));
}

TEST_F(ConsoleToolsTest, WithoutAClientTheWarningAndTheErrorAreAllThatIsWritten) {
  // This is what brings up the warning; the spy test above leaves it false and finds only the
  // banner and the closing notice.
  screen_.worker_window = true;
  // Moves nothing, so unlike client() it can serve both commands in turn.
  auto missing = []() -> uia::Com<std::unique_ptr<uia::Automation>> {
    return uia::ComError{uia::kFailed, "not available on this system"};
  };
  EXPECT_EQ(spy_command(std::string("Notes"), 100, missing, tools_), 1);
  EXPECT_EQ(err_, std::string(uia::desktop_tests_warning()) +
                      "\nerror: initializing UI Automation: not available on this system\n");
  // Without this the second comparison would also see the text of the spy command.
  err_.clear();
  EXPECT_EQ(record_command(RecordOptions{}, std::nullopt, missing, tools_), 1);
  EXPECT_EQ(err_, std::string(uia::desktop_tests_warning()) +
                      "\nerror: initializing UI Automation: not available on this system\n");
  EXPECT_EQ(out_, "");
  EXPECT_TRUE(screen_.frames.empty());
  // Both commands gave up before their first poll, so no frame was drawn either.
  EXPECT_EQ(screen_.polls, 0);
}

}  // namespace
}  // namespace tav::desktop::record
