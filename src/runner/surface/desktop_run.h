// The runner's hold on one desktop run: the handle the run keeps on the desktop worker from the
// start of the test's application to the end of the run, the check whether the desktop can be used
// now, the step errors that the worker's failures become, the refusal of requests while the worker
// is still stuck on an earlier one after the run's deadline, and the list of what interrupted the
// desktop during the run (desktop_notes.h writes it into the result).
//
// Every desktop request of a step has one shape (see desktop_requests.h): `desktop_worker_busy`
// first, then the worker request with no time limit of its own (the run's deadline bounds the
// step, and a worker that hangs is ended by the client's own limit), then `desktop_error` for a
// failure, and "desktop: unexpected answer: <reader error>" for an answer of the wrong shape.
//
// Threads: a `DesktopRun` is shared by the asynchronous steps of one run; only its interruption
// list changes after it is made, behind its own mutex.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/client/worker_client.h"
#include "desktop/client/worker_error.h"
#include "desktop/protocol/session.h"
#include "runner/api/run_result.h"
#include "runner/api/step_error.h"
#include "runner/engine/run_control.h"
#include "runner/page/test_context.h"

namespace tav::runner::surface {

// The handle of one desktop run, made by `desktop_prepare_run` and shared (`std::shared_ptr`) by
// the run's target, its surfaces and its steps.
struct DesktopRun {
  // The application the test starts (the desktop section's `app`).
  std::string app;
  // The guard proxy of the run; none when the test allows no hosts. It stops with the last handle.
  std::optional<page::GuardProxyHandle> proxy;
  std::shared_ptr<desktop::client::WorkerClient> client;
  // Its deadline bounds the busy refusal; its stop flag ends readiness waits.
  std::shared_ptr<engine::RunControl> control;
  // The run's allowed hosts (normalised, sorted, without duplicates), shared with the guard proxy.
  std::shared_ptr<const std::vector<std::string>> hosts;

  // What interrupted the desktop during the run; read and replaced through the functions below.
  mutable std::mutex interruptions_mutex;
  std::vector<desktop::protocol::Interruption> interruptions;  // guarded by interruptions_mutex
};

// What the run set-up gives `desktop_prepare_run`.
struct DesktopRunSetup {
  std::shared_ptr<desktop::client::WorkerClient> client;
  // The desktop section's application name and its arguments.
  std::string app;
  std::vector<std::string> args;
  std::shared_ptr<engine::RunControl> control;
  // The text the worker shows for the run: "test " and the test's name.
  std::string context;
  // The test's allowHosts entries as written; empty for a run without a guard proxy.
  std::vector<std::string> allow_hosts;
  // Starts the guard proxy for the shared host list, with the agent's upstream proxy settings;
  // asked only when `allow_hosts` is not empty.
  page::BindGuardProxy bind_guard_proxy;
};

// Binds the guard proxy when the test allows hosts, then has the worker start the application
// (`start_app` with app, context and args, never a profile). Fails with the `Error` "guard proxy:
// <error>" before anything is sent to the worker, with `desktop_error` of a failed request, or with
// "desktop: unexpected answer: <reader error>" when the answer is not a window; the proxy is stopped
// then. Has no time limit of its own: the run set-up bounds it by the run's deadline.
boost::asio::awaitable<api::StepResult<std::shared_ptr<DesktopRun>>> desktop_prepare_run(
    DesktopRunSetup setup);

// The bound of `desktop_now`: a worker that cannot say this much in time is ended.
inline constexpr std::chrono::seconds kDesktopNowLimit{10};

// The worker's state of the desktop (`state`, answered within `kDesktopNowLimit`) when tests can
// use it; else the `Error` "desktop: " and the protocol's `usable_reason` ("desktop: the session
// is locked"). A time-out is `desktop_error` of the client's failure.
boost::asio::awaitable<api::StepResult<desktop::protocol::DesktopNow>> desktop_now(
    std::shared_ptr<desktop::client::WorkerClient> client);

// Whether a request of the run must be refused at once rather than queue behind the worker: only
// after the run's deadline, while a request sent before the deadline is still pending (a pending
// live frame never counts). The refusal is the `Error` "desktop: the worker still works on <op>
// (for <seconds>s)", the seconds whole. Takes the control's lock and the client's, one after the
// other; never waits.
api::StepResult<void> desktop_worker_busy(const DesktopRun& run);

// The step error of a failed worker request: the worker's "fail" as `Fail` and its "error" as
// `Error`, each with the worker's message unchanged; a failure of the client itself (the worker
// stopped, did not answer in time, was ended) as the `Error` "desktop: <client message>".
api::StepError desktop_error(const desktop::client::WorkerError& error);

// The `Error` "desktop: unexpected answer: <reader error>" of an answer of the wrong shape.
api::StepError desktop_unexpected_answer(const Error& reader_error);

// A copy of the run's interruption list.
std::vector<desktop::protocol::Interruption> desktop_interruptions(const DesktopRun& run);

// Replaces the run's interruption list; the run set-up stores the `interrupted` list of the worker's
// answer to `close` here at the end of the run.
void desktop_set_interruptions(DesktopRun& run, std::vector<desktop::protocol::Interruption> interruptions);

}  // namespace tav::runner::surface
