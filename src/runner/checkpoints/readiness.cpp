#include "runner/checkpoints/readiness.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace tav::runner::checkpoints {
namespace {

using desktop::protocol::Need;
using desktop::protocol::PointerNeed;

// A click needs the pointer exactly where it lands only when it is one press of the left button
// (a count of 0 is taken as one); a double click or another button only needs the element under it.
Need click_need(std::uint32_t count, const std::optional<std::string>& button) {
  const bool single_left = count < 2 && (!button || *button == "left");
  return Need{
      .enabled = true, .editable = false, .pointer = single_left ? PointerNeed::Click : PointerNeed::Always};
}

}  // namespace

Need op_flags(const desktop::protocol::Op& op) {
  return std::visit(
      [](const auto& action) -> Need {
        using Action = std::decay_t<decltype(action)>;
        namespace op = desktop::protocol::op;
        if constexpr (std::is_same_v<Action, op::Click>) {
          return click_need(action.count, std::nullopt);
        } else if constexpr (std::is_same_v<Action, op::ClickButton>) {
          return click_need(action.count, action.button);
        } else if constexpr (std::is_same_v<Action, op::Hover>) {
          return Need{.enabled = false, .editable = false, .pointer = PointerNeed::Always};
        } else if constexpr (std::is_same_v<Action, op::Fill> || std::is_same_v<Action, op::Clear>) {
          return Need{.enabled = true, .editable = true, .pointer = PointerNeed::No};
        } else if constexpr (std::is_same_v<Action, op::Check> || std::is_same_v<Action, op::Select>) {
          return Need{.enabled = true, .editable = false, .pointer = PointerNeed::No};
        } else if constexpr (std::is_same_v<Action, op::Scroll>) {
          return Need{.enabled = false, .editable = false, .pointer = PointerNeed::Wheel};
        } else {
          return Need{.enabled = true, .editable = false, .pointer = PointerNeed::Always};
        }
      },
      op);
}

}  // namespace tav::runner::checkpoints
