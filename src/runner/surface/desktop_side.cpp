// The desktop side of the surface operations, through the runner's desktop requests.
#include "runner/surface/internal/surface_parts.h"

namespace tav::runner::surface_parts {

namespace asio = boost::asio;

namespace {

StepError no_desktop() { return StepError::error("desktop: the desktop requests are not part of this build yet"); }

}  // namespace

bool desktop_expired(const DesktopSurface&) { return false; }

asio::awaitable<StepResult<std::optional<desktop::Element>>> desktop_find(const DesktopSurface&, const ScriptSelector&) {
  co_return no_desktop();
}

asio::awaitable<StepResult<std::vector<std::uint8_t>>> desktop_picture(const DesktopSurface&, std::optional<std::uint32_t>) {
  co_return no_desktop();
}

asio::awaitable<StepResult<std::vector<desktop::Window>>> desktop_window_list(const DesktopSurface&) {
  co_return no_desktop();
}

json::Value desktop_description(const desktop::Element&, const ScriptSelector& selector) {
  return json::Value{{"selector", script_selector_to_json(selector)}};
}

asio::awaitable<StepResult<std::string>> desktop_text(const DesktopSurface&, const std::optional<desktop::Element>&) {
  co_return no_desktop();
}

asio::awaitable<StepResult<TableData>> desktop_table(const DesktopSurface&, const ScriptSelector&) {
  co_return no_desktop();
}

asio::awaitable<StepResult<void>> desktop_click_at(const DesktopSurface&, double, double, std::uint32_t, MouseButton) {
  co_return no_desktop();
}

asio::awaitable<StepResult<json::Value>> desktop_tree(const DesktopSurface&) { co_return no_desktop(); }

std::string desktop_app(const DesktopSurface&) { return {}; }

}  // namespace tav::runner::surface_parts
