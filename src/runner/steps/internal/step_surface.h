// What the calls of the script API share about the run they act on: which kind of surface it is,
// the browser side's current page, the desktop side's worker, the run's control as waits read it, and the
// masking of texts that go back to the script.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "desktop/protocol/request.h"
#include "runner/api/run_gate.h"
#include "runner/api/step_error.h"
#include "runner/calls/run_state.h"
#include "runner/page/page_commands.h"

namespace tav::runner::page {
struct Page;
}  // namespace tav::runner::page

namespace tav::runner::surface {
struct DesktopRun;
}  // namespace tav::runner::surface

namespace tav::runner::steps {

// The quality of the smaller picture taken when a PNG does not fit the evidence budget.
inline constexpr std::uint32_t kFallbackJpegQuality = 60;

// Whether the run drives the desktop (else a browser page).
bool is_desktop(const calls::RunContext& state);

// The page that page calls act on now; the error "the run has no open page" when every page of the
// run is closed (the run then fails on its own) or the run is not a browser run.
api::StepResult<std::shared_ptr<page::Page>> step_page(calls::RunContext& state);

// The desktop run of a desktop surface; null on a browser run.
const surface::DesktopRun* step_desktop(const calls::RunContext& state);

// A worker request whose answer is only success, through the run's desktop requests (the busy
// refusal first, the worker's failures as step errors). Answers null.
boost::asio::awaitable<api::StepResult<json::Value>> desktop_step_request(calls::RunContext& state,
                                                                          desktop::protocol::Op op);

// The run's control as the page layer's waits take it.
api::RunGate run_gate(calls::RunContext& state);

// Whether the run is over: its stop flag, or its deadline passed (the time-out is then recorded).
bool run_expired(calls::RunContext& state);

// `text` with every value of the test's secrets replaced by "<secret:NAME>".
std::string mask_text(const calls::RunState& state, std::string_view text);

// A text read from the surface masked the same way, its end too when the surface cut it.
std::string mask_text(const calls::RunState& state, const api::ReceivedText& text);

// `value` with every string (and member name) masked the same way.
json::Value mask_json(const calls::RunState& state, json::Value value);

// A text read from the surface as a check compares it: every whole occurrence of a form of a
// secret's value that gives it away exactly is masked, and nothing more. No cut rule touches it: a
// check's verdict never hangs on whether a text was cut where a secret could begin.
std::string compared_text(const calls::RunState& state, const api::ReceivedText& text);

// What a failing check adds to its message (`api::mismatch_note`), for the expected text as the
// script gave it and the text read as `compared_text` masked it.
std::string mismatch_note(const calls::RunState& state, std::string_view expected, std::string_view compared);

}  // namespace tav::runner::steps
