/*
 * Converts element input's requests into page-layer calls: JSON values into call arguments, and a
 * pointer position into a mouse event. Nothing is retried here, and a failed call's error goes
 * back to the caller.
 */
#include "runner/input/internal/page_input.h"

#include <utility>
#include <vector>

#include "runner/page/page_commands.h"

namespace tav::runner::input::internal {

namespace asio = boost::asio;

// Takes the array by value and moves its entries out: [1, "a"] becomes [{"value": 1}, {"value":
// "a"}].
json::Value call_arguments(json::Value values) {
  json::Value arguments = json::Value::array();
  for (auto& value : values) {
    json::Value argument = json::Value::object();
    argument["value"] = std::move(value);
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

asio::awaitable<api::StepResult<json::Value>> call_on_element(const page::Page& page,
                                                              const page::ElementHandle& element,
                                                              std::string_view function, json::Value values) {
  std::vector<json::Value> arguments;
  // Anything but an array results in a call without arguments. The entries are passed on bare,
  // without the "value" wrapper.
  if (values.is_array()) {
    arguments.reserve(values.size());
    for (auto& value : values) arguments.push_back(std::move(value));
  }
  co_return co_await page::page_call_function(page, element.session_id, element.object_id, function,
                                              std::move(arguments));
}

asio::awaitable<api::StepResult<void>> mouse_move(const page::Page& page, double x, double y,
                                                  bool left_held) {
  json::Value params = json::Value::object();
  params["type"] = "mouseMoved";
  params["x"] = x;
  params["y"] = y;
  params["button"] = left_held ? "left" : "none";
  // "buttons" is the mask of buttons held during the move, with 1 for left; a page tells a drag
  // from a plain move by it.
  if (left_held) params["buttons"] = 1;
  auto answer = co_await page::page_call(page, "Input.dispatchMouseEvent", std::move(params));
  if (!answer) co_return answer.error();
  co_return ok();
}

}  // namespace tav::runner::input::internal
