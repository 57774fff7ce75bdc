/*
 * Serves the element layer by passing each call to a function of the UI Automation library, along
 * with the one client that holds the element handles and, where window facts, focus or input are
 * needed, the desk. Top-level windows are first turned into the library's window type, and a lone
 * window id is looked up through the desk. Ids issued by a search or for recognised text are
 * resolved by later calls through the same client, so they hold only until `clear` empties its
 * table.
 */
#include "desktop/element/actions.h"
#include "desktop/element/click_fill.h"
#include "desktop/element/element_readiness.h"
#include "desktop/element/handles.h"
#include "desktop/element/search.h"
#include "desktop/element/select.h"
#include "desktop/element/snapshot.h"
#include "desktop/element/table.h"
#include "desktop/worker/layer_adapters.h"

namespace tav::desktop {
namespace {

// Keeps the order of the list, because a search takes the windows in order and the first match
// wins: {A, B} stays {A, B}. An empty list gives an empty list.
std::vector<uia::WindowInfo> uia_windows(const std::vector<platform::TopWindow>& windows) {
  std::vector<uia::WindowInfo> infos;
  infos.reserve(windows.size());
  for (const platform::TopWindow& window : windows) infos.push_back(uia_window(window));
  return infos;
}

}  // namespace

void ElementAdapter::clear() { client_.clear_table(); }

// The result has no room for a failure, so a window the desk cannot describe counts as one without
// content and the library is not asked.
bool ElementAdapter::window_has_content(platform::WindowId window) {
  const auto info = desk_.window_info(window);
  return info && uia::window_has_content(client_, *info);
}

WorkerOutcome<std::optional<Element>> ElementAdapter::find_element(
    const std::vector<platform::TopWindow>& windows, const Query& query) {
  return uia::find_element(client_, query, uia_windows(windows));
}

WorkerOutcome<Element> ElementAdapter::ocr_text_element(const platform::TopWindow& window, const Rect& box,
                                                        const std::string& text) {
  return uia::ocr_text_element(client_, text, box, uia_window(window));
}

WorkerOutcome<std::string> ElementAdapter::click_element(std::uint32_t element, std::uint32_t count,
                                                         MouseButton button) {
  return uia::click_element(client_, desk_, element, count, button);
}

WorkerOutcome<std::string> ElementAdapter::fill_element(std::uint32_t element, const std::string& value) {
  return uia::fill_element(client_, desk_, element, value);
}

// The library has a point type of its own, so its coordinates are copied into the protocol's; a
// failure is handed on before the value is touched.
WorkerOutcome<ScreenPoint> ElementAdapter::click_point(std::uint32_t element) {
  auto point = uia::click_point(client_, desk_, element);
  if (!point) return std::move(point).error();
  return ScreenPoint{point.value().x, point.value().y};
}

WorkerOutcome<platform::WindowId> ElementAdapter::handle_window(std::uint32_t element) {
  return uia::handle_window(client_, element);
}

WorkerOutcome<Rect> ElementAdapter::element_rect(std::uint32_t element) {
  return uia::handle_bounds(client_, element);
}

WorkerOutcome<Acted> ElementAdapter::check_element(std::uint32_t element, bool checked, bool click) {
  return uia::check_element(client_, desk_, element, checked, click);
}

WorkerOutcome<Acted> ElementAdapter::scroll_element(std::optional<std::uint32_t> element, double x,
                                                    double y) {
  return uia::scroll_element(client_, desk_, element, x, y);
}

WorkerOutcome<Acted> ElementAdapter::select_options(std::uint32_t element,
                                                    const std::vector<std::string>& options) {
  return uia::select_options(client_, desk_, element, options);
}

WorkerOutcome<Readiness> ElementAdapter::element_readiness(std::uint32_t element, const Need& need) {
  return uia::element_readiness(client_, desk_, element, need);
}

// Two cases give none: the element is not covered, or it is covered but the window over it is
// unknown (id 0). Covered by window 77 gives 77; covered with window 0 gives none, so a caller
// cannot read none as proof that the element is uncovered.
std::optional<platform::WindowId> ElementAdapter::covering_window(std::uint32_t element) {
  const uia::Covering covering = uia::covering_window(client_, desk_, element);
  if (!covering.covered || covering.window == 0) return std::nullopt;
  return covering.window;
}

WorkerOutcome<Node> ElementAdapter::snapshot_windows(const std::vector<platform::TopWindow>& windows,
                                                     const std::string& root_name) {
  return uia::snapshot_windows(client_, uia_windows(windows), root_name);
}

WorkerOutcome<TableData> ElementAdapter::read_table(const std::vector<platform::TopWindow>& windows,
                                                    const Query& query) {
  return uia::read_table(client_, uia_windows(windows), query);
}

// A window that is gone answers false, the same as a control that was not found; a failure comes
// only from the press itself.
WorkerOutcome<bool> ElementAdapter::press_in_window(platform::WindowId window, const Query& query) {
  const auto info = desk_.window_info(window);
  if (!info) return false;
  return uia::press_in_window(client_, desk_, *info, query);
}

}  // namespace tav::desktop
