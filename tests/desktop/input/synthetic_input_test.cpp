/*
 * Checks the synthetic mouse and keyboard functions by comparing what they send with a
 * hand-written list of events. Each test gives them a `FakeInputDevice`, which records cursor
 * moves, event batches and pauses in one log, so the order of the three can be checked along with
 * their contents. Functions that pause take `device.clock()`, and that is how their waits reach
 * the same log. A device can also be told to block a batch or refuse the cursor, which shows what
 * is still sent after a failure. The log accumulates, so separate scenarios use a fresh device.
 */
#include "desktop/input/synthetic_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_input_device.h"

namespace tav::desktop::input {
namespace {

using platform::FakeInputDevice;
using platform::InputEvent;
using std::chrono::milliseconds;
using Batch = FakeInputDevice::Batch;
using CursorMove = FakeInputDevice::CursorMove;
using Pause = FakeInputDevice::Pause;

// The position fields stay at zero because clicks and wheel turns carry no coordinates; a separate
// cursor move places them. `data` is signed, since wheel turns go both ways.
InputEvent mouse(std::uint32_t flags, std::int32_t data = 0) {
  return InputEvent{.kind = InputEvent::Kind::Mouse, .mouse_data = data, .flags = flags};
}
// In the expected events below, bit 2 of `flags` marks a release. Bit 1 accompanies certain keys,
// such as Home, PageDown and NumLock, on both press and release, so those show 1 and then 3.
InputEvent key(std::uint16_t vk, std::uint32_t flags) {
  // The fake's scan code of a virtual key is 0x100 + the key.
  return InputEvent{.kind = InputEvent::Kind::Key,
                    .flags = flags,
                    .vk = vk,
                    .scan = static_cast<std::uint16_t>(0x100 + vk)};
}
// Text goes out as a UTF-16 code unit in `scan` with no virtual key, so it does not depend on the
// keyboard layout. The release is the press flag 0x0004 plus the release bit 2.
InputEvent unit(char16_t code, bool up) {
  return InputEvent{.kind = InputEvent::Kind::Key, .flags = up ? 0x0006u : 0x0004u, .scan = code};
}

TEST(ClickAt, SendsEachClickAsOnePairWithAPauseBetween) {
  struct Case {
    std::uint32_t count;
    protocol::MouseButton button;
    milliseconds double_click;
    std::uint32_t down, up;
    milliseconds pause;
  };
  // The pause is a quarter of the double-click time in whole milliseconds, which keeps successive
  // clicks well inside the system's limit: 300 gives 75, and 203 gives 50 rather than 50.75.
  const Case cases[] = {
      {2, protocol::MouseButton::Left, milliseconds(500), 0x0002, 0x0004, milliseconds(125)},
      {3, protocol::MouseButton::Right, milliseconds(300), 0x0008, 0x0010, milliseconds(75)},
      {2, protocol::MouseButton::Middle, milliseconds(900), 0x0020, 0x0040,
       milliseconds(125)},  // capped at 500 ms
      {2, protocol::MouseButton::Left, milliseconds(203), 0x0002, 0x0004, milliseconds(50)},  // truncated
      {0, protocol::MouseButton::Left, milliseconds(500), 0x0002, 0x0004,
       milliseconds(125)},  // 0 clicks once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    FakeInputDevice device;
    device.set_double_click_time(c.double_click);
    ASSERT_TRUE(click_at(device, device.clock(), Point{10, 20}, c.count, c.button));
    // The cursor moves once, before the first click; repeated clicks don't move it again.
    std::vector<FakeInputDevice::Step> expected{CursorMove{10, 20}};
    for (std::uint32_t click = 0; click < std::max<std::uint32_t>(c.count, 1); ++click) {
      if (click > 0) expected.emplace_back(Pause{c.pause});
      expected.emplace_back(Batch{mouse(c.down), mouse(c.up)});
    }
    EXPECT_EQ(device.log(), expected);
  }
}

TEST(ClickAt, ABlockedClickNamesBothCountsAndStops) {
  FakeInputDevice device;
  // Batch 0 is the first click's press and release, and none of its two events get through. The
  // blocked batch is still recorded, so a count of one below means the second click was never
  // attempted.
  device.block_batch(0, 0);
  const auto clicked = click_at(device, device.clock(), Point{1, 1}, 2, protocol::MouseButton::Left);
  ASSERT_FALSE(clicked);
  EXPECT_EQ(clicked.error().text(), "input was blocked (0 of 2 events sent): Access is denied. (os error 5)");
  EXPECT_EQ(device.batches().size(), 1u);

  FakeInputDevice refusing;
  refusing.refuse_cursor("Access is denied. (0x80070005)");
  EXPECT_EQ(click_at(refusing, refusing.clock(), Point{1, 1}, 1, protocol::MouseButton::Left).error().text(),
            "Access is denied. (0x80070005)");
  // A refused cursor move ends the call before any button event, so no click lands wherever the
  // cursor happened to be.
  EXPECT_TRUE(refusing.log().empty());
}

TEST(ModifierClick, HoldsTheKeyAroundOneClickAndAlwaysLetsItGo) {
  FakeInputDevice device;
  ASSERT_TRUE(modifier_click(device, "Control", Point{5, 6}));
  EXPECT_EQ(device.log(), (std::vector<FakeInputDevice::Step>{CursorMove{5, 6}, Batch{key(0x11, 0)},
                                                              Batch{mouse(0x0002), mouse(0x0004)},
                                                              Batch{key(0x11, 0x0002)}}));

  FakeInputDevice blocked;
  // Batch 0 is the modifier's press, so this blocks the click itself. The release must still
  // follow as the last batch, or the key would stay held for all later input.
  blocked.block_batch(1);
  const auto clicked = modifier_click(blocked, "Shift", Point{5, 6});
  EXPECT_THAT(clicked.error().text(), ::testing::StartsWith("input was blocked (0 of 2 events sent)"));
  EXPECT_EQ(blocked.batches().back(), Batch{key(0x10, 0x0002)});

  FakeInputDevice untouched;
  // Names are matched with their case here, unlike in `press_keys`, and are checked before the
  // cursor moves.
  EXPECT_EQ(modifier_click(untouched, "shift", Point{5, 6}).error().text(), "unknown modifier shift");
  EXPECT_TRUE(untouched.log().empty());
}

TEST(DragMouse, MovesInTwentyTruncatedStepsEndingOnTheTarget) {
  // Point i, for i from 1 to 20, is the start plus distance * i / 20 in integer division. For a
  // distance of 10 that gives 10/20 = 0 first, 20/20 = 1 next and 200/20 = 10 last, so the target
  // is hit exactly despite the truncation.
  const auto points = drag_points(Point{0, 0}, Point{10, 0});
  std::vector<std::int32_t> xs;
  for (const Point point : points) xs.push_back(point.x);
  EXPECT_EQ(xs, (std::vector<std::int32_t>{0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10}));
  // Toward zero, also going left and up.
  const auto up_left = drag_points(Point{10, 10}, Point{0, -7});
  EXPECT_EQ(up_left.front(), (Point{10, 10}));
  EXPECT_EQ(up_left[2], (Point{9, 8}));  // -30/20 = -1, -51/20 = -2
  EXPECT_EQ(up_left.back(), (Point{0, -7}));

  FakeInputDevice device;
  ASSERT_TRUE(drag_mouse(device, device.clock(), Point{0, 0}, Point{10, 0}));
  const auto& log = device.log();
  // One cursor move to the start, one button press, twenty moves with a pause after each, and one
  // release.
  ASSERT_EQ(log.size(), 1u + 1u + 40u + 1u);
  EXPECT_EQ(log[1], FakeInputDevice::Step(Batch{mouse(0x0002)}));
  EXPECT_EQ(log[2], FakeInputDevice::Step(CursorMove{0, 0}));
  EXPECT_EQ(log[3], FakeInputDevice::Step(Pause{milliseconds(15)}));
  EXPECT_EQ(log.back(), FakeInputDevice::Step(Batch{mouse(0x0004)}));
}

TEST(DragMouse, LetsTheButtonGoWhenAMoveFails) {
  FakeInputDevice device;
  // The press is the first batch. When it fails the drag ends there, and the single recorded batch
  // is the blocked press itself.
  device.block_batch(0);  // the button press
  EXPECT_FALSE(drag_mouse(device, device.clock(), Point{0, 0}, Point{10, 0}));
  EXPECT_EQ(device.batches().size(), 1u);  // nothing to release
}

TEST(WheelAt, TurnsVerticallyFirstInStepsOfAtMost120) {
  // Full steps of 120 come first and the remainder last, with the sign kept on each step.
  EXPECT_EQ(wheel_steps(300), (std::vector<std::int32_t>{120, 120, 60}));
  EXPECT_EQ(wheel_steps(-250), (std::vector<std::int32_t>{-120, -120, -10}));
  EXPECT_TRUE(wheel_steps(0).empty());

  FakeInputDevice device;
  ASSERT_TRUE(wheel_at(device, device.clock(), Point{3, 4},
                       protocol::WheelTurn{.horizontal = 130, .vertical = -250}));
  // All vertical steps precede the horizontal ones, and each wheel direction has its own flag.
  EXPECT_EQ(device.events(),
            (std::vector<InputEvent>{mouse(0x0800, -120), mouse(0x0800, -120), mouse(0x0800, -10),
                                     mouse(0x1000, 120), mouse(0x1000, 10)}));
}

TEST(ScrollWheelAmounts, ScalesRoundsLimitsAndNegatesTheVertical) {
  struct Case {
    double x, y;
    std::int32_t horizontal, vertical;
  };
  // Amounts are multiplied by 1.2, rounded and limited to 12000 either way; then the vertical sign
  // flips. So 100 down becomes -120, 1.25 becomes 1.5 and rounds to 2, and 0.4 becomes 0.48 and
  // rounds to 0. A NaN counts as 0 and leaves the other axis unaffected.
  const Case cases[] = {
      {0, 100, 0, -120},   {10, 0, 12, 0},           {0, 1e9, 0, -12000}, {-1e9, -20000, -12000, 12000},
      {1.25, -1.25, 2, 2}, {std::nan(""), 5, 0, -6}, {0.4, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(scroll_wheel_amounts(c.x, c.y),
              (protocol::WheelTurn{.horizontal = c.horizontal, .vertical = c.vertical}));
  }
}

TEST(MoveMouseTo, ApproachesFromOnePixelUpAndLeft) {
  FakeInputDevice device;
  // The virtual screen starts left of zero, so x = 0 lies 1920 pixels into it. Normalising must
  // subtract the origin first.
  device.set_virtual_screen({-1920, 0, 3840, 1080});
  ASSERT_TRUE(move_mouse_to(device, device.clock(), Point{0, 540}));
  const Point approach = normalised_point({-1920, 0, 3840, 1080}, Point{-1, 539});
  const Point at = normalised_point({-1920, 0, 3840, 1080}, Point{0, 540});
  // Positions scale to 0..65535 over the size minus one, so the last pixel maps to 65535. Here x
  // gives 32776 and y gives 32797, both truncated. The products are taken in 64 bits.
  EXPECT_EQ(at, (Point{static_cast<std::int32_t>(1920LL * 65535 / 3839),
                       static_cast<std::int32_t>(540LL * 65535 / 1079)}));
  const InputEvent first{
      .kind = InputEvent::Kind::Mouse, .dx = approach.x, .dy = approach.y, .flags = 0xC001};
  const InputEvent second{.kind = InputEvent::Kind::Mouse, .dx = at.x, .dy = at.y, .flags = 0xC001};
  EXPECT_EQ(device.log(),
            (std::vector<FakeInputDevice::Step>{Batch{first}, Pause{milliseconds(15)}, Batch{second}}));
  // A screen of one pixel divides by 1.
  EXPECT_EQ(normalised_point({0, 0, 1, 1}, Point{1, 1}), (Point{65535, 65535}));
}

TEST(PressKeys, SendsAChordAsOneBatchReleasingInReverse) {
  FakeInputDevice device;
  ASSERT_TRUE(press_keys(device, device.clock(), "Ctrl+Shift+Home"));
  // Modifiers go down in the order written and come up in the opposite order around the key, all
  // in one batch.
  EXPECT_EQ(device.batches(), (std::vector<Batch>{{key(0x11, 0), key(0x10, 0), key(0x24, 1), key(0x24, 3),
                                                   key(0x10, 2), key(0x11, 2)}}));
}

TEST(PressKeys, ResolvesKeysAndRefusesUnknownOnes) {
  struct Case {
    std::string chord;
    std::vector<InputEvent> events;  // empty: an error
    std::string error;
  };
  // Parts are split at "+", trimmed and matched without regard to case, except that a single
  // capital letter adds Shift unless the chord already names it. Modifiers are checked before the
  // key, so "f+24" fails on "f". A modifier written twice is pressed and released twice.
  const std::vector<Case> cases = {
      {"F5", {key(0x74, 0), key(0x74, 2)}, ""},
      {"f05", {key(0x74, 0), key(0x74, 2)}, ""},
      {"f+24", {}, "unknown modifier f in f+24"},
      {"f+5", {}, "unknown modifier f in f+5"},
      {"shift+f+5", {}, "unknown modifier f in shift+f+5"},
      {"f25", {}, "unknown key f25"},
      {"alt+f0", {}, "unknown key f0"},
      {"alt+f-1", {}, "unknown key f-1"},
      {"alt+f4", {key(0x12, 0), key(0x73, 0), key(0x73, 2), key(0x12, 2)}, ""},
      {"ctrl+a", {key(0x11, 0), key(0x41, 0), key(0x41, 2), key(0x11, 2)}, ""},
      {"ctrl+A", {key(0x11, 0), key(0x10, 0), key(0x41, 0), key(0x41, 2), key(0x10, 2), key(0x11, 2)}, ""},
      {"shift+A", {key(0x10, 0), key(0x41, 0), key(0x41, 2), key(0x10, 2)}, ""},
      {"ctrl+shift+shift+a",
       {key(0x11, 0), key(0x10, 0), key(0x10, 0), key(0x41, 0), key(0x41, 2), key(0x10, 2), key(0x10, 2),
        key(0x11, 2)},
       ""},
      {" Control + PageDown ", {key(0x11, 0), key(0x22, 1), key(0x22, 3), key(0x11, 2)}, ""},
      {"NumLock", {key(0x90, 1), key(0x90, 3)}, ""},
      {"space", {key(0x20, 0), key(0x20, 2)}, ""},
      {"ctrl++", {}, "unknown modifier  in ctrl++"},
      {"", {}, "unknown key "},
      {"   ", {}, "unknown key "},
      {"ctrl+", {}, "unknown key "},
      {"ctrl+ab", {}, "unknown key ab"},
      {"ctrl+é", {}, "unknown key é"},  // the fake layout has no key for it
      {"win+r", {}, "\"win+r\" goes to the Windows shell, not the app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chord);
    FakeInputDevice device;
    const auto pressed = press_keys(device, device.clock(), c.chord);
    if (c.events.empty()) {
      ASSERT_FALSE(pressed);
      EXPECT_EQ(pressed.error().text(), c.error);
      // An invalid chord must fail before anything is sent, so that no modifier is left pressed.
      EXPECT_TRUE(device.log().empty());
    } else {
      ASSERT_TRUE(pressed) << pressed.error().text();
      EXPECT_EQ(device.batches(), std::vector<Batch>{c.events});
    }
  }
}

TEST(PressKeys, UsesOnlyTheShiftOfTheLayoutsAnswer) {
  // A character that needs AltGr (Control and Alt, 0x600) on this layout.
  FakeInputDevice device;
  // The low byte 0x51 is the key and the high byte the modifiers the layout asks for. The Control
  // and Alt in it are ignored, so the chord presses just the Control it names.
  device.set_key_for_unit(u'@', 0x0651);
  ASSERT_TRUE(press_keys(device, device.clock(), "ctrl+@"));
  EXPECT_EQ(device.batches(), (std::vector<Batch>{{key(0x11, 0), key(0x51, 0), key(0x51, 2), key(0x11, 2)}}));
}

TEST(PressKeys, TypesASinglePrintableCharacterAsText) {
  // A lone "+" is therefore text, not a separator, and "é" works here although "ctrl+é" is
  // refused, because text needs no key on the layout.
  for (const std::string single : {"+", "a", "A", "é", "€"}) {
    SCOPED_TRACE(single);
    FakeInputDevice device;
    ASSERT_TRUE(press_keys(device, device.clock(), single));
    const auto events = device.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].flags, 0x0004u);
  }
}

TEST(TypeText, SendsUnitsInBatchesOf64AndEnterForLineFeeds) {
  FakeInputDevice device;
  // The carriage return sends nothing, so "\r\n" yields one Enter, pressed as a real key within
  // the same batch as the text around it.
  ASSERT_TRUE(type_text(device, device.clock(), "a\r\nb"));
  EXPECT_EQ(device.log(),
            (std::vector<FakeInputDevice::Step>{Batch{unit(u'a', false), unit(u'a', true), key(0x0D, 0),
                                                      key(0x0D, 2), unit(u'b', false), unit(u'b', true)},
                                                Pause{milliseconds(5)}}));

  FakeInputDevice forty;
  // The limit counts events, not characters: 40 characters make 80 events, split into 64 and 16.
  // As 64 is even, a press and its release stay together.
  ASSERT_TRUE(type_text(forty, forty.clock(), std::string(40, 'x')));
  const auto batches = forty.batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].size(), 64u);
  EXPECT_EQ(batches[1].size(), 16u);
  EXPECT_EQ(forty.log().size(), 4u);  // a pause after each batch, the last one included

  FakeInputDevice emoji;
  // A character beyond 16 bits becomes two surrogate units, each pressed and released in turn.
  ASSERT_TRUE(type_text(emoji, emoji.clock(), "\xF0\x9F\x98\x80"));  // U+1F600
  EXPECT_EQ(emoji.events(), (std::vector<InputEvent>{unit(0xD83D, false), unit(0xD83D, true),
                                                     unit(0xDE00, false), unit(0xDE00, true)}));

  FakeInputDevice empty;
  ASSERT_TRUE(type_text(empty, empty.clock(), ""));
  EXPECT_TRUE(empty.log().empty());
}

TEST(TypeText, AFailedBatchEndsTheTypingAndKeepsWhatWasTyped) {
  FakeInputDevice device;
  // 100 characters would need four batches. The second stops after 3 of its 64 events, and the
  // remaining two are not tried.
  device.block_batch(1, 3);
  const auto typed = type_text(device, device.clock(), std::string(100, 'x'));
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().text(), "input was blocked (3 of 64 events sent): Access is denied. (os error 5)");
  EXPECT_EQ(device.batches().size(), 2u);
}

}  // namespace
}  // namespace tav::desktop::input
