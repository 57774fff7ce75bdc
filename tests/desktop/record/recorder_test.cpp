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
  std::optional<uia::Point> cursor() override { return position; }
  std::uint64_t foreground_window() override { return foreground; }
  std::uint32_t double_click_time_ms() override { return double_click; }

  std::map<int, bool> keys;
  std::optional<uia::Point> position = uia::Point{0, 0};
  std::uint64_t foreground = 1;
  std::uint32_t double_click = 500;
};

class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNodeRef main = world.window(1, "Notes", {0, 0, 400, 300}, "C:\\Apps\\notes.exe");
    save = FakeNode::make("button", "Save")->at(10, 10, 50, 20);
    field = FakeNode::make("edit", "Title")->at(10, 50, 200, 20)->value("draft");
    secret = FakeNode::make("edit", "Password")->at(10, 80, 200, 20)->value("");
    main->add(save);
    main->add(field);
    main->add(secret);
  }

  void poll() {
    recorder.poll(lines);
    world.desk.sleep_ms(kRecordPollMs);
  }

  void tap(int key) {
    screen.keys[key] = true;
    poll();
    screen.keys[key] = false;
    poll();
  }

  void click_at(std::int32_t x, std::int32_t y, int button_key = 1) {
    screen.position = uia::Point{x, y};
    tap(button_key);
  }

  void focus(const FakeNodeRef& node) {
    auto element = world.automation.element(node);
    (void)element->set_focus();
  }

  uia::FakeWorld world;
  ScriptedScreen screen;
  Recorder recorder{world.client, world.desk, screen, RecordOptions{}};
  std::string lines;
  FakeNodeRef save;
  FakeNodeRef field;
  FakeNodeRef secret;
};

TEST_F(Recording, WindowChangesAreRecordedOncePerTitle) {
  poll();
  poll();
  world.automation.window(1).info.title = "  ";
  poll();
  world.automation.window(1).info.title = "Notes";
  poll();
  EXPECT_EQ(lines, "[record] window: Notes\n");
  EXPECT_EQ(recorder.steps(), (std::vector<RecordedStep>{step::WindowChange{"Notes"}}));
}

TEST_F(Recording, DoubleClicksAreCountedWithinTheWindowAndEightPixels) {
  click_at(20, 15);
  click_at(28, 23);
  world.desk.sleep_ms(300);
  click_at(20, 15);  // within 500 ms of the first click
  EXPECT_NE(
      lines.find("[record] click (left) on button \"Save\"\n[record] click x2 (left) on button \"Save\"\n"
                 "[record] click x3 (left) on button \"Save\"\n"),
      std::string::npos)
      << lines;
  world.desk.sleep_ms(600);
  click_at(20, 15);
  click_at(29, 15);  // nine pixels away
  ASSERT_EQ(recorder.steps().size(), 4u);
  EXPECT_EQ(std::get<step::Click>(recorder.steps()[1]).count, 3u);
  EXPECT_EQ(std::get<step::Click>(recorder.steps()[2]).count, 1u);
  EXPECT_EQ(std::get<step::Click>(recorder.steps()[3]).count, 1u);
  click_at(20, 15, 2);
  EXPECT_NE(lines.find("[record] click (right) on button \"Save\""), std::string::npos);
  EXPECT_EQ(double_click_window(100), 200u);
  EXPECT_EQ(double_click_window(1500), 1000u);
}

TEST_F(Recording, TypingIsFlushedBeforeTabButAfterOtherKeys) {
  focus(field);
  poll();
  field->set(uia::property::kValue, std::string("draft 2"));
  poll();
  tap(40);  // ArrowDown: recorded first, the fill waits
  tap(9);   // Tab: the fill comes first
  std::vector<RecordedStep> steps = recorder.steps();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(std::get<step::Press>(steps[1]).keys, "ArrowDown");
  EXPECT_EQ(std::get<step::Fill>(steps[2]).text, "draft 2");
  EXPECT_EQ(std::get<step::Press>(steps[3]).keys, "Tab");
  EXPECT_NE(lines.find("[record] fill \"Title\" = \"draft 2\"\n[record] press: Tab\n"), std::string::npos)
      << lines;
}

TEST_F(Recording, ChangingAFieldBackRecordsNoFill) {
  focus(field);
  poll();
  field->set(uia::property::kValue, std::string("changed"));
  poll();
  field->set(uia::property::kValue, std::string("draft"));
  poll();
  focus(save);
  poll();
  EXPECT_EQ(recorder.steps().size(), 1u);  // the window change only
}

TEST_F(Recording, APasswordFieldRecordsThatSomethingWasTypedButNotWhat) {
  focus(secret);
  poll();
  tap('K');
  secret->set(uia::property::kValue, std::string("k"));
  std::string unused;
  std::string document = recorder.finish(unused);
  lines += unused;
  EXPECT_NE(lines.find("[record] fill password field \"Password\" -> app.secret(\"password\")\n"),
            std::string::npos);
  EXPECT_EQ(std::get<step::Fill>(recorder.steps().back()).text, "");
  EXPECT_NE(document.find("app.fill({ role: \"edit\", name: \"Password\" }, app.secret(\"password\"));"),
            std::string::npos);
}

TEST_F(Recording, EditingKeysAreLeftToAPendingFill) {
  tap(8);  // Backspace without a field: recorded
  screen.keys[17] = true;
  tap('C');
  screen.keys[17] = false;
  focus(field);
  poll();
  tap(8);
  tap(46);
  screen.keys[17] = true;
  tap('C');
  tap('S');  // Control+s ends the fill, which was never typed
  screen.keys[18] = true;
  tap(9);  // Control+Alt+Tab, like Alt+Tab, goes to the shell
  screen.keys[17] = false;
  tap(115);  // Alt+F4
  screen.keys[18] = false;
  std::vector<std::string> presses;
  for (const RecordedStep& step : recorder.steps()) {
    if (const auto* press = std::get_if<step::Press>(&step)) presses.push_back(press->keys);
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"Backspace", "Control+c", "Control+s", "Alt+F4"}));
}

TEST_F(Recording, ClicksOutsideTheAppAreIgnoredWithAFilter) {
  Recorder filtered{world.client, world.desk, screen, RecordOptions{" calc ", "", ""}};
  screen.position = uia::Point{20, 15};
  screen.keys[1] = true;
  std::string err;
  filtered.poll(err);
  EXPECT_TRUE(filtered.steps().empty());
  EXPECT_EQ(record_banner(filtered.filter()),
            "Recording desktop actions in \"calc\". Interact with the app; press Ctrl-C to stop and generate "
            "Test TOML.");
}

TEST_F(Recording, StoppingWithNothingRecordedStillWritesATest) {
  screen.foreground = 0;
  std::atomic<bool> stop{false};
  world.desk.on_sleep = [&](std::uint64_t now) {
    if (now >= 100) stop = true;
  };
  std::string err;
  std::string document =
      run_record_loop(recorder, world.desk, stop, [&](std::string_view text) { err += text; });
  EXPECT_EQ(err, record_banner(std::nullopt) + "\n");
  EXPECT_NE(document.find("app.step(\"open\");"), std::string::npos);
  EXPECT_EQ(world.desk.clock_ms, 100u);
}

}  // namespace
}  // namespace tav::desktop::record
