/*
 * Adapts a run's surface, browser or desktop, to the set of callables in `CheckpointSurface` and
 * hands that set to `run_checkpoint_on`. A probe turns the surface's match into a `ProbeAnswer`
 * that carries the original handle, and later operations unpack it with `located_of` to act on the
 * same element. The callables keep pointers into the `RunState` instead of copies, so the state
 * must outlive them.
 */
#include "runner/checkpoints/checkpoint_surface.h"

#include <utility>
#include <variant>

#include "desktop/protocol/request.h"
#include "runner/calls/run_state.h"
#include "runner/checkpoints/checkpoint.h"
#include "runner/page/page_commands.h"
#include "runner/page/run_pages.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/surface.h"

namespace tav::runner {
namespace {

namespace asio = boost::asio;

// `element` points into `located`, so the flags are read first and the handle is moved into the
// answer last.
ProbeAnswer probe_answer(Located located) {
  ProbeAnswer answer;
  if (const auto* element = std::get_if<ElementHandle>(&located)) {
    answer.visible = element->visible;
    answer.frame = element->frame_label;
  } else if (const auto* element = std::get_if<desktop::Element>(&located)) {
    answer.visible = element->visible;
  } else {
    answer.visible = true;
    answer.image_template = true;
  }
  answer.located = std::move(located);
  return answer;
}

// Requires an answer filled by `probe_answer`; with another type inside, `any_cast` throws. The
// result refers into `answer` and is valid only as long as it is.
const Located& located_of(const ProbeAnswer& answer) { return std::any_cast<const Located&>(answer.located); }

// Returns shared ownership, so the page object stays alive while a caller is suspended on it, even
// if the run's own list drops it meanwhile.
StepResult<std::shared_ptr<Page>> current_browser_page(const Surface& surface) {
  const auto* browser = std::get_if<BrowserSurface>(&surface);
  if (browser == nullptr || !browser->pages) return StepError::error("app.expectUrl is for browser tests");
  auto current = current_page(*browser->pages);
  if (!current) return StepError::error("no page is open");
  return current->page;
}

// Runs the reading function on the element inside the page and converts what it returns into a
// `ValueReading`. The local `page` keeps the object alive during the call.
asio::awaitable<StepResult<ValueReading>> read_page_value(const Surface& surface, const ElementHandle& element) {
  auto page = current_browser_page(surface);
  if (!page) co_return std::move(page).error();
  auto answer = co_await element_call(*page.value(), element, kReadValueFunction);
  if (!answer) co_return std::move(answer).error();
  co_return value_reading_from_page(answer.value());
}

// A desktop read never fails: what the worker cannot tell is taken from the element's own fields.
asio::awaitable<StepResult<ValueReading>> read_desktop_value(const Surface& surface, const desktop::Element& element,
                                                             const ExpectedValue& expected) {
  // `std::get` throws on another kind of surface, so callers check for a desktop first, as
  // `read_value` does.
  const auto& desktop_surface = std::get<DesktopSurface>(surface);
  if (!desktop_surface.run) co_return StepError::error("desktop: the run has no desktop");
  if (reads_desktop_checked_state(element, expected)) {
    std::optional<desktop::Acted> acted;
    // Without a click, `check` only reports the state and leaves the element as it is.
    desktop::Op op = desktop::op::Check{element.id, /*checked=*/false, /*click=*/false};
    auto answer = co_await desktop_act(std::move(op), *desktop_surface.run);
    // A failed request leaves `acted` empty, and `desktop_checked_state` then has just the element
    // to go by. If it finds no state, the read goes on as text.
    if (answer) acted = std::move(answer).value();
    if (const auto state = desktop_checked_state(acted, element)) co_return ValueReading(CheckedReading{*state});
  }
  // Text sources are tried in order: the value already held by the element, the text read by the
  // worker, then the element's name. An element holding `42` answers without a further request.
  if (element.value) co_return ValueReading(TextReading{*element.value});
  const std::optional<desktop::Element> target = element;
  auto text = co_await desktop_read_text(*desktop_surface.run, target);
  if (text) co_return ValueReading(TextReading{std::move(text).value()});
  co_return ValueReading(TextReading{element.name});
}

}  // namespace

CheckpointSurface checkpoint_surface(RunState& state) {
  const Surface* surface = &state.surface;
  const TestFiles* files = &state.input.files;
  CheckpointSurface ops;
  ops.is_browser = std::holds_alternative<BrowserSurface>(state.surface);
  // Three outcomes are kept apart: an error, an empty optional for no match, and an answer, which
  // may describe a hidden element.
  ops.probe = [surface, files](const ScriptSelector& selector) -> CheckpointSurface::Op<std::optional<ProbeAnswer>> {
    auto located = co_await surface_locate(*surface, selector, *files);
    if (!located) co_return std::move(located).error();
    if (!located.value()) co_return std::optional<ProbeAnswer>();
    co_return std::optional<ProbeAnswer>(probe_answer(std::move(*located.value())));
  };
  ops.describe = [surface](const ProbeAnswer& answer, const ScriptSelector& selector) {
    return surface_element_info(*surface, located_of(answer), selector);
  };
  ops.read_table = [surface](time::MonotonicInstant bound,
                             const ScriptSelector& selector) -> CheckpointSurface::Op<TableReading> {
    auto table = co_await surface_read_table(*surface, bound, selector);
    if (!table) co_return std::move(table).error();
    co_return TableReading{std::move(table.value().table), std::move(table.value().frame)};
  };
  ops.screenshot = [surface](const ProbeAnswer* answer) -> CheckpointSurface::Op<RgbaImage> {
    // A null answer leaves this empty, which asks for a picture without a particular element.
    std::optional<Located> located;
    if (answer != nullptr) located = located_of(*answer);
    co_return co_await surface_element_screenshot(*surface, located);
  };
  ops.current_url = [surface]() -> CheckpointSurface::Op<std::string> {
    auto page = current_browser_page(*surface);
    if (!page) co_return std::move(page).error();
    co_return co_await page_url(*page.value());
  };
  ops.read_value = [surface](const ProbeAnswer& answer,
                             const ExpectedValue& expected) -> CheckpointSurface::Op<ValueReading> {
    const Located& located = located_of(answer);
    const bool browser = std::holds_alternative<BrowserSurface>(*surface);
    // Handle and surface must be of the same kind. A page element on a desktop surface, or an
    // image match on either, falls through to the error below.
    if (const auto* element = std::get_if<ElementHandle>(&located); element != nullptr && browser) {
      co_return co_await read_page_value(*surface, *element);
    }
    if (const auto* element = std::get_if<desktop::Element>(&located); element != nullptr && !browser) {
      co_return co_await read_desktop_value(*surface, *element, expected);
    }
    co_return StepError::error("element of another target");
  };
  return ops;
}

boost::asio::awaitable<std::optional<StepResult<json::Value>>> run_checkpoint(RunState& state, std::string_view op,
                                                                              const json::Value& args) {
  if (!is_checkpoint(op)) co_return std::nullopt;
  // Must stay a local of this coroutine: the lambdas are coroutines that reach their captures
  // through the closure, so the closures have to exist until the awaited checkpoint is done.
  CheckpointSurface surface = checkpoint_surface(state);
  co_return co_await run_checkpoint_on(state, surface, op, args);
}

}  // namespace tav::runner
