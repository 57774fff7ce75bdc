// The desktop side of the surface operations, through the runner's desktop requests.
#include <utility>

#include "runner/engine/run_control.h"
#include "runner/surface/desktop_messages.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/internal/surface_parts.h"

namespace tav::runner::surface::surface_parts {

namespace asio = boost::asio;

namespace {

// A desktop surface of a worker that no run has prepared has nothing to act on.
api::StepResult<const DesktopRun*> run_of(const DesktopParts& surface) {
  // The pointer handed back is borrowed from `surface.run`, so it stays valid only while the
  // surface's parts keep that run. The callers test the result and pass this error on before they
  // build any request.
  if (surface.run == nullptr) return api::StepError::error("desktop: no application was started for the run");
  return surface.run.get();
}

}  // namespace

// A surface with no run, or with a run that has no control, never counts as expired. The null
// tests stand first because the last operand dereferences both pointers.
bool desktop_expired(const DesktopParts& surface) {
  return surface.run != nullptr && surface.run->control != nullptr && surface.run->control->expired();
}

// The fallback clock is a function-local static because the function returns a reference: an
// ordinary local would be gone by the time the caller read it.
const time::Clock& desktop_clock(const DesktopParts& surface) {
  static const time::SystemClock system_clock;
  if (surface.run != nullptr && surface.run->control != nullptr) return *surface.run->control->clock();
  return system_clock;
}

// Both parameters are references held across a suspension, so the caller must keep the surface and
// the selector alive until the awaitable has finished.
asio::awaitable<api::StepResult<std::optional<desktop::protocol::Element>>> desktop_find(
    const DesktopParts& surface, const api::ScriptSelector& selector) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  // The qualified name picks the function of the enclosing namespace that has the same name and
  // takes the run itself instead of the surface's parts.
  co_return co_await runner::surface::desktop_find(*run.value(), selector);
}

asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> desktop_picture(
    const DesktopParts& surface, std::optional<std::uint32_t> jpeg_quality) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  co_return co_await desktop_screenshot(*run.value(), jpeg_quality);
}

asio::awaitable<api::StepResult<std::vector<desktop::protocol::Window>>> desktop_window_list(
    const DesktopParts& surface) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  co_return co_await desktop_windows(*run.value());
}

// Needs no run, since it works from an element that was already found. That is why it is neither a
// coroutine nor able to answer an error.
json::Value desktop_description(const desktop::protocol::Element& element,
                                const api::ScriptSelector& selector) {
  return desktop_element_info(element, selector);
}

asio::awaitable<api::StepResult<std::string>> desktop_text(
    const DesktopParts& surface, const std::optional<desktop::protocol::Element>& element) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  co_return co_await desktop_read_text(*run.value(), element);
}

asio::awaitable<api::StepResult<TableData>> desktop_table(const DesktopParts& surface,
                                                          const api::ScriptSelector& selector) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  co_return co_await desktop_read_table(*run.value(), selector);
}

asio::awaitable<api::StepResult<void>> desktop_click_at(const DesktopParts& surface, double x, double y,
                                                        std::uint32_t count, api::MouseButton button) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  // A left click goes out as `ClickAt`, which carries no button. Any other button replaces it with
  // `ClickAtButton` and a name: "right" for the right button, "middle" for whatever remains.
  desktop::protocol::Op op = desktop::protocol::op::ClickAt{x, y, count};
  if (button != api::MouseButton::Left) {
    op = desktop::protocol::op::ClickAtButton{
        x, y, count, std::string(button == api::MouseButton::Right ? "right" : "middle")};
  }
  TAV_CO_TRY(co_await desktop_request(*run.value(), std::move(op)));
  co_return tav::ok();
}

asio::awaitable<api::StepResult<json::Value>> desktop_tree(const DesktopParts& surface) {
  auto run = run_of(surface);
  if (!run) co_return std::move(run).error();
  // A named request: g++ 12 destroys a temporary built inside the co_await expression twice.
  desktop::protocol::Op snapshot = desktop::protocol::op::Snapshot{};
  co_return co_await desktop_request(*run.value(), std::move(snapshot));
}

// With no run this gives an empty string where the requests above give an error, so a caller
// cannot tell a missing run from a run whose `app` is empty.
std::string desktop_app(const DesktopParts& surface) {
  return surface.run != nullptr ? surface.run->app : std::string();
}

}  // namespace tav::runner::surface::surface_parts
