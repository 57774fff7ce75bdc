/*
 * Pins down, action by action, what a desktop element must fulfil before `op_flags` lets the
 * action count as ready, with a small set of shared needs compared against a table of operations.
 */
#include "runner/checkpoints/readiness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::runner::checkpoints {
namespace {

using desktop::protocol::Need;
using desktop::protocol::PointerNeed;
namespace op = desktop::protocol::op;

TEST(OpFlags, GivesEachDesktopActionItsNeed) {
  struct Case {
    const char* name;
    desktop::protocol::Op action;
    Need need;
  };
  // Only a single left click gets PointerNeed::Click; other buttons and double clicks get Always.
  const Need click{true, false, PointerNeed::Click};
  const Need pointer{true, false, PointerNeed::Always};
  const Need editable{true, true, PointerNeed::No};
  const Need enabled{true, false, PointerNeed::No};
  // Counts 0 and 1 both mean a single click, and a missing button means left. For the middle
  // button the count 0 changes nothing. Press has no rule of its own and shows the fallback, the
  // same need as a drag.
  const Case cases[] = {
      {"count 0 is a single click", op::Click{1, 0}, click},
      {"single left click", op::ClickButton{1, 1, "left"}, click},
      {"single click, default button", op::ClickButton{1, 1, std::nullopt}, click},
      {"double left click", op::Click{1, 2}, pointer},
      {"right click", op::ClickButton{1, 1, "right"}, pointer},
      {"middle click", op::ClickButton{1, 0, "middle"}, pointer},
      {"hover", op::Hover{1}, Need{false, false, PointerNeed::Always}},
      {"fill", op::Fill{1, "text"}, editable},
      {"clear", op::Clear{1}, editable},
      {"check", op::Check{1, true, false}, enabled},
      {"select", op::Select{1, {"a"}}, enabled},
      {"scroll", op::Scroll{1, 0, 100}, Need{false, false, PointerNeed::Wheel}},
      {"drag", op::Drag{1, 2}, pointer},
      {"any other action", op::Press{"Enter"}, pointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(op_flags(c.action), c.need);
  }
}

}  // namespace
}  // namespace tav::runner::checkpoints
