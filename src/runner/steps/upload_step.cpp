/*
 * Puts files into a page's file input, or answers the file chooser that a click on some other
 * element opens. `upload_step` checks the arguments, waits for the element and probes it in the
 * page: a file input gets the files directly, anything else goes to `answer_chooser`. Both ways
 * check the number of files before `write_files` puts them on disk, as the browser is given paths
 * and not contents. Both end in `settle`.
 */
#include "runner/steps/upload_step.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/async/sleep.h"
#include "base/text/quote.h"
#include "runner/api/evidence_text.h"
#include "runner/calls/call_args.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/selector_wait.h"
#include "runner/calls/upload_args.h"
#include "runner/cdp/connection.h"
#include "runner/engine/run_control.h"
#include "runner/page/downloads.h"
#include "runner/page/event_log.h"
#include "runner/page/page_commands.h"
#include "runner/page/run_files.h"
#include "runner/page/test_context.h"
#include "runner/steps/element_action_step.h"
#include "runner/steps/internal/step_surface.h"
#include "runner/surface/run_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// How long a click may take to open a file chooser.
constexpr auto kChooserBound = std::chrono::seconds(5);
// How often the event log is asked again while no chooser has been seen.
constexpr auto kChooserPoll = std::chrono::milliseconds(100);

// { multiple, disabled } of a file input (the node itself, or its parent for a text node); null
// for anything else.
constexpr std::string_view kFileInputProbe = R"js(function () {
  const element = this.nodeType === Node.ELEMENT_NODE ? this : this.parentElement;
  if (!element || element.localName !== 'input' || String(element.type).toLowerCase() !== 'file') return null;
  return { multiple: !!element.multiple, disabled: !!element.disabled };
})js";

// Empties a file input that holds files, telling the page as a person's change would.
constexpr std::string_view kFileInputClear = R"js(function () {
  if (!this.files || this.files.length === 0) return;
  this.value = '';
  this.dispatchEvent(new Event('input', { bubbles: true }));
  this.dispatchEvent(new Event('change', { bubbles: true }));
})js";

// Writes the files into a new upload directory of the run.
api::StepResult<json::Value> write_files(calls::RunState& state, const std::vector<page::UploadFile>& files) {
  // Gives the paths as a JSON array, the shape that the "files" parameter of
  // `DOM.setFileInputFiles` takes.
  auto written = page::materialize_upload_files(*state.browser->files, files);
  if (!written) return api::StepError::error("writing the files: " + written.error().text());
  auto paths = json::Value::array();
  for (auto& path : written.value()) paths.push_back(std::move(path));
  return paths;
}

// Pauses on the page under the run's gate, and turns the outcome into the null result of a step
// that has nothing to return.
asio::awaitable<api::StepResult<json::Value>> settle(calls::RunState& state, const page::Page& page) {
  const api::RunGate gate = run_gate(state);
  TAV_CO_TRY(co_await page::page_pause(page, gate));
  co_return json::Value();
}

asio::awaitable<api::StepResult<json::Value>> answer_chooser(calls::RunState& state, const page::Page& page,
                                                             const api::ScriptSelector& selector,
                                                             const std::vector<page::UploadFile>& files) {
  page::PageEvents& events = *state.browser->events;
  // Only a chooser that opens from now on answers this upload.
  const auto since = events.sequence.load();
  // A list of just the selector that matched, so the click does not fall to another alternative of
  // the script's list.
  calls::SelectorList clicked{selector};
  auto click = co_await surface_act(state, input::ElementAction{input::ElementAction::Click{}}, clicked);
  if (!click) co_return std::move(click).error();
  const time::Clock& clock = *state.control->clock();
  // The earlier of the two ends: with 2 s left in the run the wait lasts 2 s, not 5.
  const auto deadline = std::min(clock.monotonic_now() + kChooserBound, state.control->deadline());
  // Some(none) when the run stopped first.
  auto look = [&]() -> asio::awaitable<std::optional<std::optional<page::FileChooserEvent>>> {
    // Any chooser after `since` will do, whatever element opened it. The result has three forms:
    // an event ends the polling with a chooser, an expired run ends it with an empty inner value,
    // and an empty outer value asks for another round.
    auto opened = events.file_choosers.take_since(since, [](const page::FileChooserEvent&) { return true; });
    if (opened) co_return std::move(opened);
    if (run_expired(state)) co_return std::optional<page::FileChooserEvent>();
    co_return std::nullopt;
  };
  auto seen = co_await async::poll_until(clock, deadline, kChooserPoll, look);
  // Must be told apart from the case below: here the run is over, there the page opened nothing in
  // time.
  if (seen && !*seen) co_return api::StepError::stopped();
  if (!seen) {
    co_return api::StepError::fail(
        "no file chooser opened: clicking " + api::selector_text(selector) +
        " opened none within 5s; select the <input type=file> itself or what opens its chooser");
  }
  std::optional<page::FileChooserEvent> chooser = std::move(*seen);
  // Checked before `write_files`, so a refused upload leaves no files behind.
  if (!chooser->multiple && files.size() > 1) {
    co_return api::StepError::error(fmt::format("the file chooser {} opened takes one file, not {}",
                                                api::selector_text(selector), files.size()));
  }
  auto paths = write_files(state, files);
  if (!paths) co_return std::move(paths).error();
  // The chooser event names its input by backend node id and session, so the files reach that
  // input even when it is not the clicked element. The command must go to the chooser's session,
  // where that id is valid.
  json::Value params{{"files", std::move(paths).value()}, {"backendNodeId", chooser->backend_node_id}};
  auto set = co_await cdp::send_command(page.connection, chooser->session_id, "DOM.setFileInputFiles",
                                        std::move(params));
  if (!set) co_return page::browser_error(set.error());
  co_return co_await settle(state, page);
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> upload_step(calls::RunState& state, const json::Value& args) {
  auto selectors = calls::selector_arg(args, 0);
  if (!selectors) co_return std::move(selectors).error();
  if (is_desktop(state)) co_return api::StepError::error("app.upload is for browser tests");
  auto parsed = calls::parse_upload_files(state, calls::json_arg(args, 1));
  if (!parsed) co_return std::move(parsed).error();
  if (state.browser == nullptr) co_return api::StepError::error("the run has no open page");
  const auto files = std::move(parsed).value();
  // Set before the wait for the element, so the action's record shows the files even when the step
  // fails later.
  state.details.arg = page::upload_files_json(files);
  const auto deadline = calls::default_wait_deadline(state);
  const auto& list = selectors.value();
  auto found = co_await calls::run_step_helper(deadline, state, list, surface::WantedState::Present);
  // Errors of other kinds, such as a stopped run, pass through unchanged. A plain `Fail` and an
  // empty match both become the message below, which names the whole selector list.
  if (!found && found.error().kind() != api::StepError::Kind::Fail) co_return std::move(found).error();
  if (!found || !found.value().found)
    co_return api::StepError::fail("no element matches " + calls::selector_list_text(list));
  const api::ScriptSelector& selector = found.value().selector;
  // Points into `found`, as `selector` does, so `found` has to outlive their uses below. The
  // variant can hold another target's element, which has no place in a page.
  const auto* element = std::get_if<page::ElementHandle>(&*found.value().found);
  if (element == nullptr) co_return api::StepError::error("element of another target");
  // Leaves the frame's name for the action record, which `finish_trace` reads after the step.
  if (element->frame_label) state.set_frame_note(element->frame_label);
  auto page = step_page(state);
  if (!page) co_return std::move(page).error();

  TAV_CO_TRY(auto probe, co_await page::element_call(*page.value(), *element, kFileInputProbe));
  // Null means the element is no file input, for example a styled button or a label. It is
  // clicked, and the chooser it opens takes the files.
  if (probe.is_null()) co_return co_await answer_chooser(state, *page.value(), selector, files);
  if (probe.value("disabled", false))
    co_return api::StepError::fail(api::selector_text(selector) + " is disabled");
  // Two files for an input without `multiple` end here, before anything is written.
  if (!probe.value("multiple", false) && files.size() > 1) {
    co_return api::StepError::error(
        fmt::format("{} takes one file, not {}", api::selector_text(selector), files.size()));
  }
  auto paths = write_files(state, files);
  if (!paths) co_return std::move(paths).error();
  // An empty list clears the input by script, which also fires the `input` and `change` events if
  // it held files.
  if (files.empty()) {
    TAV_CO_TRY(co_await page::element_call(*page.value(), *element, kFileInputClear));
  } else {
    // Here the input is known as a live object, so it is named by `objectId` and addressed through
    // the element's own session.
    json::Value params{{"files", std::move(paths).value()}, {"objectId", element->object_id}};
    auto set = co_await cdp::send_command(page.value()->connection, element->session_id,
                                          "DOM.setFileInputFiles", std::move(params));
    if (!set) co_return page::browser_error(set.error());
  }
  co_return co_await settle(state, *page.value());
}

}  // namespace tav::runner::steps
