// The requests through which a desktop run's steps reach the worker. Each one asks
// `desktop_worker_busy` first (a refusal is answered at once and nothing is sent), sends one
// request with no time limit of its own, turns a failure into the step's error with
// `desktop_error`, and reads the answer into what its callers need; an answer of another shape is
// the `Error` "desktop: unexpected answer: <reader error>" (desktop_run.h).
//
//   auto element = co_await desktop_wait_ready(deadline, run, selector, need);  // the step's element
//   auto acted = co_await desktop_act(desktop::protocol::op::Check{id, true, false}, run);
//   auto none = co_await desktop_request(run, desktop::protocol::op::Click{id, 1});       // answer unread
//
// All of them run on the run's task; one step of a run is in flight at a time, so the requests of a
// run reach the worker one after another. `run` must outlive the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/query.h"
#include "desktop/protocol/request.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/surface/desktop_run.h"

namespace tav::runner::surface {

// Sends `op` and answers the worker's answer value unread: for the element steps' input requests
// (click, click_button, hover, fill, clear, drag), press and type, click_at and snapshot.
boost::asio::awaitable<api::StepResult<json::Value>> desktop_request(const DesktopRun& run,
                                                                     desktop::protocol::Op op);

// One look for `selector` (`find` with its `Query`): the element, or none when nothing matches.
// A selector without a desktop locator fails with the converter's `Error` before anything else.
boost::asio::awaitable<api::StepResult<std::optional<desktop::protocol::Element>>> desktop_find(
    const DesktopRun& run, const api::ScriptSelector& selector);

// The worker's picture of the application: PNG without a quality, else JPEG of the quality capped
// at 100. Answers the picture's bytes; data that is not base64 is the `Error` "screenshot: <error>".
boost::asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> desktop_screenshot(
    const DesktopRun& run, std::optional<std::uint32_t> jpeg_quality);

// The text of `element`, or of the application's window when none is given.
boost::asio::awaitable<api::StepResult<std::string>> desktop_read_text(
    const DesktopRun& run, const std::optional<desktop::protocol::Element>& element);

// The headers and rows of the table that `selector` designates (`read_table` with its `Query`). A
// selector without a desktop locator fails with the converter's `Error` before anything is sent.
boost::asio::awaitable<api::StepResult<desktop::protocol::TableData>> desktop_read_table(
    const DesktopRun& run, const api::ScriptSelector& selector);

// The application's top-level windows, in the worker's order.
boost::asio::awaitable<api::StepResult<std::vector<desktop::protocol::Window>>> desktop_windows(
    const DesktopRun& run);

// Sends one input request that answers what the worker did (check, select, scroll, …) and answers
// the worker's `Acted`; a refusal inside it is the caller's to explain (`refusal_message`).
boost::asio::awaitable<api::StepResult<desktop::protocol::Acted>> desktop_act(desktop::protocol::Op op,
                                                                              const DesktopRun& run);

// Waits until the element that `selector` designates is ready for what `need` asks, and answers the
// element of the look that found it ready. Each pass first ends with `Stopped` when the run's control
// has expired, then looks (`find`, and `ready` for a found element); a worker "fail" to `ready`
// counts as no element, any other failure ends the wait unchanged. The wait always looks once, then
// pauses (`desktop_ready_pause`, cut to the time left) while `deadline` is ahead; after it, it fails
// with `Fail` and `readiness_message` of the last state seen.
boost::asio::awaitable<api::StepResult<desktop::protocol::Element>> desktop_wait_ready(
    time::MonotonicInstant deadline, const DesktopRun& run, const api::ScriptSelector& selector,
    desktop::protocol::Need need);

// The pause of a readiness wait before its look number `poll` + 1 (`poll` counts from 1): 50 ms for
// the first two pauses, 150 ms from then on.
std::chrono::milliseconds desktop_ready_pause(std::uint32_t poll);

}  // namespace tav::runner::surface
