#include "desktop/record/recorder.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/desktop/element/fake_world.h"

namespace tav::desktop::record {
namespace {

using uia::FakeNode;
using uia::FakeNodeRef;

class ScriptedScreen : public RecordScreen {
 public:
  bool key_down(int key) override { return keys.contains(key) && keys[key]; }
  std::optional<Point> cursor() override { return position; }
  std::uint64_t foreground_window() override { return foreground; }
  std::uint32_t double_click_time_ms() override { return double_click; }
  void handle_messages() override {}

  std::map<int, bool> keys;
  std::optional<Point> position = Point{0, 0};
  std::uint64_t foreground = 1;
  std::uint32_t double_click = 500;
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNodeRef main = world_.window(1, "Notes", {0, 0, 400, 300}, "C:\\Apps\\notes.exe");
    save_ = FakeNode::make("button", "Save")->at(10, 10, 50, 20);
    field_ = FakeNode::make("edit", "Title")->at(10, 50, 200, 20)->value("draft");
    secret_ = FakeNode::make("edit", "Password")->at(10, 80, 200, 20)->value("");
    main->add(save_);
    main->add(field_);
    main->add(secret_);
  }

  void poll() {
    recorder_.poll(lines_);
    time::sleep_thread_for(world_.clock, std::chrono::milliseconds(kRecordPollMs));
  }

  void tap(int key) {
    screen_.keys[key] = true;
    poll();
    screen_.keys[key] = false;
    poll();
  }

  void click_at(std::int32_t x, std::int32_t y, int button_key = 1) {
    screen_.position = Point{x, y};
    tap(button_key);
  }

  void focus(const FakeNodeRef& node) {
    auto element = world_.automation.element(node);
    (void)element->set_focus();
  }

  uia::FakeWorld world_;
  ScriptedScreen screen_;
  Recorder recorder_{world_.client, world_.desk, screen_, RecordOptions{}};
  std::string lines_;
  FakeNodeRef save_;
  FakeNodeRef field_;
  FakeNodeRef secret_;
};

TEST_F(Recording, WindowChangesAreRecordedOncePerTitle) {
  poll();
  poll();
  world_.automation.window(1).info.title = "  ";
  poll();
  world_.automation.window(1).info.title = "Notes";
  poll();
  EXPECT_EQ(lines_, "[record] window: Notes\n");
  EXPECT_EQ(recorder_.steps(), (std::vector<RecordedStep>{step::WindowChange{"Notes"}}));
}

TEST_F(Recording, DoubleClicksAreCountedWithinTheWindowAndEightPixels) {
  click_at(20, 15);
  click_at(28, 23);
  time::sleep_thread_for(world_.clock, std::chrono::milliseconds(300));
  click_at(20, 15);  // within 500 ms of the first click
  EXPECT_NE(
      lines_.find("[record] click (left) on button \"Save\"\n[record] click x2 (left) on button \"Save\"\n"
                  "[record] click x3 (left) on button \"Save\"\n"),
      std::string::npos)
      << lines_;
  time::sleep_thread_for(world_.clock, std::chrono::milliseconds(600));
  click_at(20, 15);
  click_at(29, 15);  // nine pixels away
  ASSERT_EQ(recorder_.steps().size(), 4u);
  EXPECT_EQ(std::get<step::Click>(recorder_.steps()[1]).count, 3u);
  EXPECT_EQ(std::get<step::Click>(recorder_.steps()[2]).count, 1u);
  EXPECT_EQ(std::get<step::Click>(recorder_.steps()[3]).count, 1u);
  click_at(20, 15, 2);
  EXPECT_NE(lines_.find("[record] click (right) on button \"Save\""), std::string::npos);
  EXPECT_EQ(double_click_window(100), 200u);
  EXPECT_EQ(double_click_window(1500), 1000u);
}

TEST_F(Recording, TypingIsFlushedBeforeTabButAfterOtherKeys) {
  focus(field_);
  poll();
  field_->set(uia::property::kValue, std::string("draft 2"));
  poll();
  tap(40);  // ArrowDown: recorded first, the fill waits
  tap(9);   // Tab: the fill comes first
  std::vector<RecordedStep> steps = recorder_.steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(std::get<step::Press>(steps[1]).keys, "ArrowDown");
  EXPECT_EQ(std::get<step::Fill>(steps[2]).text, "draft 2");
  EXPECT_EQ(std::get<step::Press>(steps[3]).keys, "Tab");
  EXPECT_NE(lines_.find("[record] fill \"Title\" = \"draft 2\"\n[record] press: Tab\n"), std::string::npos)
      << lines_;
}

TEST_F(Recording, ChangingAFieldBackRecordsNoFill) {
  focus(field_);
  poll();
  field_->set(uia::property::kValue, std::string("changed"));
  poll();
  field_->set(uia::property::kValue, std::string("draft"));
  poll();
  focus(save_);
  poll();
  EXPECT_EQ(recorder_.steps().size(), 1u);  // the window change only
}

TEST_F(Recording, APasswordFieldRecordsThatSomethingWasTypedButNotWhat) {
  focus(secret_);
  poll();
  tap('K');
  secret_->set(uia::property::kValue, std::string("k"));
  std::string unused;
  std::string document = recorder_.finish(unused);
  lines_ += unused;
  EXPECT_NE(lines_.find("[record] fill password field \"Password\" -> app.secret(\"password\")\n"),
            std::string::npos);
  EXPECT_EQ(std::get<step::Fill>(recorder_.steps().back()).text, "");
  EXPECT_NE(document.find("app.fill({ role: \"edit\", name: \"Password\" }, app.secret(\"password\"));"),
            std::string::npos);
}

TEST_F(Recording, EditingKeysAreLeftToAPendingFill) {
  tap(8);  // Backspace without a field_: recorded
  screen_.keys[17] = true;
  tap('C');
  screen_.keys[17] = false;
  focus(field_);
  poll();
  tap(8);
  tap(46);
  screen_.keys[17] = true;
  tap('C');
  tap('S');  // Control+s ends the fill, which was never typed
  screen_.keys[18] = true;
  tap(9);  // Control+Alt+Tab, like Alt+Tab, goes to the shell
  screen_.keys[17] = false;
  tap(115);  // Alt+F4
  screen_.keys[18] = false;
  std::vector<std::string> presses;
  for (const RecordedStep& step : recorder_.steps()) {
    if (const auto* press = std::get_if<step::Press>(&step)) presses.push_back(press->keys);
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"Backspace", "Control+c", "Control+s", "Alt+F4"}));
}

TEST_F(Recording, ClicksOutsideTheAppAreIgnoredWithAFilter) {
  Recorder filtered{world_.client, world_.desk, screen_, RecordOptions{" calc ", "", ""}};
  screen_.position = Point{20, 15};
  screen_.keys[1] = true;
  std::string err;
  filtered.poll(err);
  EXPECT_TRUE(filtered.steps().empty());
  EXPECT_EQ(record_banner(filtered.filter()),
            "Recording desktop actions in \"calc\". Interact with the app; press Ctrl-C to stop and generate "
            "Test TOML.");
}

TEST_F(Recording, StoppingWithNothingRecordedStillWritesATest) {
  screen_.foreground = 0;
  std::atomic<bool> stop{false};
  world_.desk.on_sleep = [&](std::uint64_t now) {
    if (now >= 100) stop = true;
  };
  std::string err;
  std::string document =
      run_record_loop(recorder_, world_.desk, stop, [&](std::string_view text) { err += text; });
  EXPECT_EQ(err, record_banner(std::nullopt) + "\n");
  EXPECT_NE(document.find("app.step(\"open\");"), std::string::npos);
  EXPECT_EQ(world_.desk.clock_ms(), 100u);
}

}  // namespace
}  // namespace tav::desktop::record

namespace tav::desktop::record {
namespace {

TEST(RecordCommand, WithoutAClientNothingButTheErrorIsWritten) {
  uia::FakeWorld world;
  ScriptedScreen screen;
  std::atomic<bool> stop{true};
  std::string out;
  std::string err;
  RecordEnvironment environment{world.desk,
                                screen,
                                stop,
                                false,
                                [&](std::string_view text) { out += text; },
                                [&](std::string_view text) { err += text; }};
  EXPECT_EQ(run_record(RecordOptions{}, std::nullopt, uia::ComError{uia::kFailed, "no service"}, environment),
            1);
  EXPECT_EQ(err, "error: initializing UI Automation: no service\n");
  EXPECT_EQ(out, "");
  err.clear();
  auto automation = std::make_unique<uia::FakeAutomation>();
  time::ManualClock clock{time::Timestamp()};
  uia::FakeDesk desk{*automation, clock};
  RecordEnvironment working{desk, screen, stop, false, environment.out, environment.err};
  EXPECT_EQ(run_record(RecordOptions{"Notes", "", ""}, std::nullopt,
                       std::unique_ptr<uia::Automation>(std::move(automation)), working),
            0);
  EXPECT_TRUE(out.starts_with("apiVersion = \"v1\"\n"));
  EXPECT_NE(out.find("desktop = { app = \"Notes\" }"), std::string::npos);
}

}  // namespace
}  // namespace tav::desktop::record
