// The element action step of either surface: hover, click, fill, clear, check, select, scroll and
// drag on the element one selector designates, within one deadline.
//
// Image template selectors take a click or a hover once the template is found on the surface; the
// other actions refuse them after the wait. Page elements go to the page's element actions; desktop
// elements wait for the worker's readiness and get one input request (a check that did not take
// gets one click more, a select refused because something covers the option is tried again every
// 150 ms until the deadline). The caller resolves a list of fallback selectors to one first and
// records the frame label it gets back.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/protocol/query.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/input/element_actions.h"
#include "runner/surface/desktop_run.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::surface {

// What the worker's readiness wait asks of the element before `action` (for a drag, of the source
// and of the target alike).
desktop::protocol::Need action_need(const input::ElementAction& action);

// The click point of an image match in page coordinates (screen pixels on the desktop): the match's
// centre divided by its scale.
struct MatchPoint {
  double x = 0;
  double y = 0;
};
MatchPoint match_click_point(const ImageMatch& match);

// The desktop half: waits until the element is ready for the action and sends its request.
boost::asio::awaitable<api::StepResult<void>> desktop_element_action(
    std::chrono::steady_clock::time_point deadline, const DesktopRun& run,
    const api::ScriptSelector& selector, const input::ElementAction& action);

}  // namespace tav::runner::surface
