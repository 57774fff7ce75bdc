/*
 * Turns a script's selector into a handle for one element by searching the page's frames in order.
 * resolve_frame picks the frame snapshot, resolve_in_frames narrows the frames and the root
 * element, calling itself for nested containers, and query_selector runs the search in what
 * remains. A visible match is preferred to a hidden one, and finding nothing is an empty result,
 * not an error.
 */
#include "runner/page/selectors.h"

#include <utility>
#include <variant>

#include "base/json/members.h"
#include "base/text/quote.h"
#include "runner/page/page_functions.h"
#include "runner/page/roles.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
using json::find_member;
using json::find_text_member;

// The kind text and value of the selectors that the element query function answers.
struct ElementQuery {
  // Both views borrow the selector's text, so the selector has to outlive the query.
  std::string_view kind;
  std::string_view value;
};

// An empty answer means the form has no element query; query_selector deals with roles before it
// asks, and reports the other forms as an error.
std::optional<ElementQuery> element_query(const api::ScriptSelector& selector) {
  if (const auto* by = std::get_if<api::ByText>(&selector.form)) return ElementQuery{"text", by->text};
  if (const auto* by = std::get_if<api::ByCss>(&selector.form)) return ElementQuery{"css", by->css};
  if (const auto* by = std::get_if<api::ByXPath>(&selector.form)) return ElementQuery{"xpath", by->xpath};
  if (const auto* by = std::get_if<api::ByPierce>(&selector.form)) return ElementQuery{"pierce", by->pierce};
  return std::nullopt;
}

// The pointer leads into `answer`, which must stay alive while it is used. It is null when the
// query found no element, since a null result carries no object id.
const std::string* object_id_of(const json::Value& answer) {
  return find_text_member(find_member(answer, "result"), "objectId");
}

// The element query in one frame: on the root element when there is one, else on the frame's
// document.
asio::awaitable<FrameResult<json::Value>> run_element_query(const Page& page, const FrameRecord& record,
                                                            const std::optional<ElementHandle>& root,
                                                            ElementQuery query, std::string_view mode) {
  // Without a root the query travels as source text to be evaluated in the frame; the result is
  // asked for by reference, as a copy would have no object id.
  if (!root) {
    co_return co_await evaluate_in_frame(page, record,
                                         element_query_expression(query.kind, query.value, mode), false);
  }
  json::Value arguments = json::Value::array();
  for (const auto value : {query.kind, query.value, mode}) arguments.push_back(json::Value{{"value", value}});
  // The function is called on the root, which becomes its `this`. The values travel as arguments
  // and need no quoting.
  json::Value params{{"objectId", root->object_id},
                     {"functionDeclaration", page_functions::kQueryElement},
                     {"arguments", std::move(arguments)},
                     {"returnByValue", false}};
  // The root's object id is known only to the session that produced it, so the call goes there.
  auto answer = co_await cdp::send_command(page.connection, root->session_id, "Runtime.callFunctionOn",
                                           std::move(params));
  if (!answer) co_return frames_error(answer.error());
  co_return std::move(answer).value();
}

}  // namespace

// A frame of depth 0, the page's main frame, gets no label; deeper frames carry theirs in the
// handle.
ElementHandle element_handle(const FrameRecord& record, std::string object_id, bool visible) {
  return ElementHandle{std::move(object_id), record.session, record.id,
                       record.depth == 0 ? std::nullopt : std::optional(record.label), visible};
}

// With several frames the exact pass covers them all before the partial one starts, so an exact
// match in the third frame beats a partial match in the first.
std::vector<std::string_view> text_query_modes(bool exact, std::size_t frame_count) {
  if (exact) return {"exact"};
  if (frame_count < 2) return {"any"};
  return {"exact", "partial"};
}

// Kind "css", value a[b="c"] and mode "any" give (function).call(null, "css", "a[b=\"c\"]",
// "any"). The JSON quoting keeps quotes and backslashes in a value from ending the literal, and
// the parentheses make the function an expression that can be called.
std::string element_query_expression(std::string_view kind, std::string_view value, std::string_view mode) {
  std::string expression = "(";
  expression += page_functions::kQueryElement;
  expression += ").call(null, ";
  text::append_json_quoted(expression, kind);
  expression += ", ";
  text::append_json_quoted(expression, value);
  expression += ", ";
  text::append_json_quoted(expression, mode);
  expression += ")";
  return expression;
}

asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_frame(
    const Page& page, const api::ScriptSelector& selector) {
  // Checked before the browser is asked, so the failure names the closed page.
  if (page.state->closed.load()) {
    co_return FrameError::failed(
        api::StepError::fail("page " + std::to_string(page.state->index()) + " closed"));
  }
  auto tree = co_await cached_frame_tree(page, /*force=*/false);
  const auto names = api::frame_path(selector);
  // One name of the path that matches no frame is enough to call the snapshot old; a selector
  // without frame names never causes a second read.
  const auto missing = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
    return std::none_of(tree->live_frames.begin(), tree->live_frames.end(),
                        [&](const FrameRecord& record) { return frame_matches(record, name); });
  });
  // The snapshot may predate the frame: read it once more, and go on with whatever it holds.
  if (missing) tree = co_await cached_frame_tree(page, /*force=*/true);
  // `tree` stays in this coroutine until the search ends, which keeps the frames behind the range
  // alive.
  co_return co_await resolve_in_frames(selector, page, tree->live_frames);
}

// Narrowing goes in a fixed order: the frame cuts the range, the container is searched in what is
// left and cuts it further, and the inner selector is searched last.
asio::awaitable<FrameResult<std::optional<ElementHandle>>> resolve_in_frames(
    const api::ScriptSelector& selector, const Page& page, FrameRange range) {
  const auto* narrowed = std::get_if<api::Narrowed>(&selector.form);
  if (narrowed == nullptr)
    co_return co_await query_selector(page, range, std::nullopt, selector, selector, /*exact=*/false);

  if (narrowed->frame) {
    // When several frames match, the first in order is taken. Its position is counted from the
    // start of the current range, which an outer level may already have narrowed.
    const auto picked = std::find_if(range.begin(), range.end(), [&](const FrameRecord& record) {
      return frame_matches(record, *narrowed->frame);
    });
    if (picked == range.end()) co_return std::nullopt;
    range = frame_subtree(range, static_cast<std::size_t>(picked - range.begin()));
  }
  std::optional<ElementHandle> root;
  if (narrowed->within) {
    auto within = co_await resolve_in_frames(*narrowed->within, page, range);
    if (!within) co_return within.error();
    // A missing container means no match; the search does not widen to the whole range.
    if (!within.value()) co_return std::nullopt;
    const auto& frame_id = within.value()->frame_id;
    const auto found = std::find_if(range.begin(), range.end(),
                                    [&](const FrameRecord& record) { return record.id == frame_id; });
    if (found == range.end()) co_return std::nullopt;
    range = frame_subtree(range, static_cast<std::size_t>(found - range.begin()));
    // Moved out last, because `frame_id` refers into this value and is still read by the search
    // above.
    root = std::move(*within.value());
  }
  if (narrowed->inner) {
    // The inner selector is searched, but the whole one is passed along for error messages, so
    // they show the selector as a whole.
    co_return co_await query_selector(page, range, root, *narrowed->inner, selector, narrowed->exact);
  }

  // A frame alone stands for that frame's document element.
  if (range.empty()) co_return std::nullopt;
  const auto& record = range.front();
  auto answer =
      co_await evaluate_in_frame(page, record, "document.documentElement", /*return_by_value=*/false);
  if (!answer) co_return answer.error();
  const auto* object_id = object_id_of(answer.value());
  if (object_id == nullptr) co_return std::nullopt;
  const auto visible = co_await check_element_visible(page, record, *object_id, std::nullopt);
  if (!visible) co_return visible.error();
  // Only a plain true counts as visible; the element is returned either way, with that flag.
  co_return element_handle(record, *object_id, visible.value() == true);
}

asio::awaitable<FrameResult<std::optional<ElementHandle>>> query_selector(const Page& page, FrameRange range,
                                                                          std::optional<ElementHandle> root,
                                                                          const api::ScriptSelector& selector,
                                                                          const api::ScriptSelector& display,
                                                                          bool exact) {
  if (const auto* by_role = std::get_if<api::ByRole>(&selector.form)) {
    co_return co_await find_by_role(page, range, root, by_role->role, by_role->name, exact);
  }
  const auto query = element_query(selector);
  if (!query)
    co_return FrameError::failed(
        api::StepError::error(api::selector_text(display) + " is not a browser selector"));
  // Only text is searched in several modes; the other kinds make a single pass with "any".
  const auto modes =
      query->kind == "text" ? text_query_modes(exact, range.size()) : std::vector<std::string_view>{"any"};
  for (const auto mode : modes) {
    std::optional<ElementHandle> fallback;
    for (const auto& record : range) {
      const auto answer = co_await run_element_query(page, record, root, *query, mode);
      if (!answer) {
        // A frame that goes away during the search does not end it: its world is forgotten and the
        // next frame is tried. Other errors stop the search at once.
        if (!answer.error().is_gone()) co_return answer.error();
        forget_world(page, record.id);
        continue;
      }
      // The command itself succeeded but the query threw, as a malformed CSS selector does. That
      // is reported at the first frame where it happens instead of being taken for no match.
      if (const auto* details = find_member(answer.value(), "exceptionDetails")) {
        co_return FrameError::failed(api::StepError::error("invalid selector " + api::selector_text(display) +
                                                           ": " + exception_text(*details, page)));
      }
      const auto* object_id = object_id_of(answer.value());
      if (object_id == nullptr) continue;
      const auto visible = co_await check_element_visible(page, record, *object_id, std::nullopt);
      if (!visible) {
        if (!visible.error().is_gone()) co_return visible.error();
        forget_world(page, record.id);
        continue;
      }
      auto handle = element_handle(record, *object_id, visible.value() == true);
      if (handle.visible) co_return handle;
      // Only the first hidden match is kept. If frame A has a hidden match and frame C a visible
      // one, C wins; without C the answer is A's.
      if (!fallback) fallback = std::move(handle);
    }
    // Decided before the next mode starts, so a hidden exact match is returned ahead of a visible
    // partial one.
    if (fallback) co_return fallback;
  }
  co_return std::nullopt;
}

}  // namespace tav::runner::page
