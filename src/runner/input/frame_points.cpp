/*
 * Scrolls an element in a nested frame into view, and turns a point in that frame's viewport into
 * one in the page's viewport. Both jobs climb the frame tree from the element's frame towards the
 * main frame and reach an owner iframe through its parent's session, where that node lives.
 * Scrolling sends owner commands just for session boundaries, while the point walk runs a page
 * function on the owner at each level. A point depends on scroll positions, so scrolling has to
 * come first.
 */
#include "runner/input/frame_points.h"

#include <map>
#include <utility>
#include <vector>

#include "runner/cdp/connection.h"
#include "runner/input/internal/input_functions.h"

namespace tav::runner::input {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kFrameGone = "the element's frame is gone";

page::FrameError frame_gone_failure() {
  return page::FrameError::failed(api::StepError::fail(std::string(kFrameGone)));
}

// Serves for command parameters and for call arguments alike: the name "value" with 5 gives
// {"value": 5}, the form DevTools expects for an argument passed by value.
json::Value one_member(const char* name, json::Value value) {
  json::Value object = json::Value::object();
  object[name] = std::move(value);
  return object;
}

// The owner iframes to scroll, nearest to the element first: (the parent's session, the owner).
using ScrollChain = std::vector<std::pair<std::string, std::int64_t>>;

// Records a step only where parent and child live in different sessions. With the main frame and A
// in session 1, B inside A in session 2 and C inside B in session 3, an element in C gives (2,
// owner of C), (1, owner of B); A adds nothing.
page::FrameResult<ScrollChain> scroll_chain(const page::FrameTree& tree, const std::string& frame_id) {
  std::map<std::string_view, const page::FrameRecord*> by_id;
  for (const auto& record : tree.frames) by_id.emplace(record.id, &record);
  auto current = by_id.find(frame_id);
  if (current == by_id.end()) return frame_gone_failure();
  ScrollChain chain;
  const page::FrameRecord* frame = current->second;
  while (frame->parent) {
    const auto parent = by_id.find(*frame->parent);
    if (parent == by_id.end()) break;
    if (parent->second->session != frame->session) {
      if (!frame->owner_node) return frame_gone_failure();
      chain.emplace_back(parent->second->session, *frame->owner_node);
    }
    frame = parent->second;
  }
  return chain;
}

}  // namespace

std::optional<page::FrameRecord> find_frame(const page::FrameTree& tree, std::string_view frame_id) {
  for (const auto& record : tree.frames) {
    if (record.id == frame_id) return record;
  }
  return std::nullopt;
}

asio::awaitable<page::FrameResult<void>> scroll_into_view(const page::Page& page,
                                                          const page::ElementHandle& element) {
  if (element.session_id != page.session_id) {
    auto tree = co_await page::cached_frame_tree(page, false);
    // The cached tree may predate the frame, so an unknown id gets one fresh tree before it counts
    // as gone.
    if (!find_frame(*tree, element.frame_id)) tree = co_await page::cached_frame_tree(page, true);
    auto chain = scroll_chain(*tree, element.frame_id);
    if (!chain) co_return chain.error();
    // Outermost boundary first: each owner can only scroll once its own frame is in view.
    for (auto step = chain.value().rbegin(); step != chain.value().rend(); ++step) {
      auto params = one_member("backendNodeId", step->second);
      (void)co_await cdp::send_command(page.connection, step->first, "DOM.scrollIntoViewIfNeeded",
                                       std::move(params));
    }
  }
  // Not awaited: its outcome is ignored, and the check that follows goes to the same session, which
  // runs the two in order.
  const auto params = one_member("objectId", element.object_id);
  page.connection->send_nowait(element.session_id, "DOM.scrollIntoViewIfNeeded", params);
  co_return ok();
}

// Each turn moves the point one frame outwards. The point (10, 20) in an iframe whose box starts
// at (100, 50), with a 2 pixel border and no padding, becomes (112, 72) in the parent. For an
// element of the main frame the loop ends at once and the point comes back unchanged.
asio::awaitable<page::FrameResult<std::variant<ActionablePoint, ActionableState>>> point_in_element(
    const page::Page& page, const page::ElementHandle& element, double x, double y, bool hit) {
  const auto tree = co_await page::cached_frame_tree(page, false);
  auto current = find_frame(*tree, element.frame_id);
  if (!current) co_return page::FrameError::vanished();
  while (true) {
    if (!current->parent) break;
    auto parent = find_frame(*tree, *current->parent);
    if (!parent) break;
    if (!current->owner_node) co_return page::FrameError::vanished();
    // The function runs in a context of the parent's document, so the owner node has to be
    // resolved into that context; the object id is valid just there and in that session.
    auto context = co_await page::isolated_world(page, parent->id, parent->session);
    if (!context) co_return context.error();
    json::Value params = json::Value::object();
    params["backendNodeId"] = *current->owner_node;
    params["executionContextId"] = context.value();
    auto resolved =
        co_await cdp::send_command(page.connection, parent->session, "DOM.resolveNode", std::move(params));
    if (!resolved) co_return page::frames_error(resolved.error());
    const json::Value* object_id = nullptr;
    if (const auto& answer = resolved.value(); answer.is_object()) {
      const auto object = answer.find("object");
      if (object != answer.end() && object->is_object()) {
        const auto id = object->find("objectId");
        if (id != object->end() && id->is_string()) object_id = &*id;
      }
    }
    if (object_id == nullptr) co_return page::FrameError::vanished();
    json::Value arguments = json::Value::array();
    arguments.push_back(one_member("value", x));
    arguments.push_back(one_member("value", y));
    arguments.push_back(one_member("value", hit));
    auto answer = co_await page::call_function_on(page, parent->session, object_id->get<std::string>(),
                                                  input_functions::element_point(), std::move(arguments));
    if (!answer) co_return answer.error();
    const ActionableState state = read_actionable_state(answer.value(), page.state->secrets());
    // A covered owner ends the walk, since no level further out can make the point reachable.
    if (state.kind != ActionableKind::Ok) co_return state;
    x = state.x;
    y = state.y;
    current = std::move(parent);
  }
  co_return ActionablePoint{.element = element, .x = x, .y = y};
}

}  // namespace tav::runner::input
