#include "runner/input/internal/page_input.h"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/page/frames.h"

namespace tav::runner::input_internal {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettlePoll = 50ms;

std::uint32_t button_bit(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return 1;
    case MouseButton::Right:
      return 2;
    case MouseButton::Middle:
      return 4;
  }
  return 1;
}

}  // namespace

asio::awaitable<StepResult<json::Value>> call_on_element(const Page& page, const ElementHandle& element,
                                                         std::string_view function, json::Value values) {
  json::Value arguments = json::Value::array();
  for (auto& value : values) {
    json::Value argument = json::Value::object();
    argument["value"] = std::move(value);
    arguments.push_back(std::move(argument));
  }
  auto answer = co_await call_function_on(page, element.session_id, element.object_id, function,
                                          std::move(arguments));
  if (!answer) co_return frame_gone_error(answer.error());
  co_return std::move(answer).value();
}

std::string_view mouse_button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "left";
}

asio::awaitable<StepResult<void>> mouse_move(const Page& page, double x, double y, bool left_held) {
  json::Value params = json::Value::object();
  params["type"] = "mouseMoved";
  params["x"] = x;
  params["y"] = y;
  params["button"] = left_held ? "left" : "none";
  if (left_held) params["buttons"] = 1;
  auto answer = co_await page_call(page, "Input.dispatchMouseEvent", std::move(params));
  if (!answer) co_return answer.error();
  co_return ok();
}

asio::awaitable<StepResult<void>> mouse_button(const Page& page, bool pressed, double x, double y,
                                               MouseButton button, std::uint32_t click_count) {
  json::Value params = json::Value::object();
  params["type"] = pressed ? "mousePressed" : "mouseReleased";
  params["x"] = x;
  params["y"] = y;
  params["button"] = mouse_button_name(button);
  params["clickCount"] = click_count;
  params["buttons"] = pressed ? button_bit(button) : 0;
  auto answer = co_await page_call(page, "Input.dispatchMouseEvent", std::move(params));
  if (!answer) co_return answer.error();
  co_return ok();
}

asio::awaitable<StepResult<void>> mouse_click(const Page& page, double x, double y, MouseButton button,
                                              std::uint32_t count) {
  const std::uint32_t clicks = count == 0 ? 1 : count;
  for (std::uint32_t click = 1; click <= clicks; ++click) {
    if (auto pressed = co_await mouse_button(page, true, x, y, button, click); !pressed) co_return pressed;
    if (auto released = co_await mouse_button(page, false, x, y, button, click); !released) co_return released;
  }
  co_return ok();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
  if (duration <= std::chrono::steady_clock::duration::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<StepResult<void>> page_pause(const Page& page, RunControl& control) {
  co_await sleep_for(kSettlePoll);
  while (page.state->loading.load() && !page.state->closed.load()) {
    if (run_control_expired(control)) co_return StepError::stopped();
    co_await sleep_for(kSettlePoll);
  }
  co_return ok();
}

}  // namespace tav::runner::input_internal
