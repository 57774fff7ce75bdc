#include "runner/surface/desktop_run.h"

#include <fmt/format.h>

#include <utility>

#include "base/json/value.h"
#include "desktop/protocol/answer.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::surface {

namespace {

template <typename T>
api::StepResult<T> read_run_answer(const json::Value& answer) {
  auto record = desktop::protocol::decode_answer<T>(answer);
  if (!record) return desktop_unexpected_answer(record.error());
  return std::move(record).value();
}

// The live view's frames run beside the steps and are short: a step never waits for one.
constexpr std::string_view kFrameOp = "frame";

}  // namespace

boost::asio::awaitable<api::StepResult<std::shared_ptr<DesktopRun>>> desktop_prepare_run(
    DesktopRunSetup setup) {
  auto hosts =
      std::make_shared<const std::vector<std::string>>(proxy::allowed_hosts(setup.allow_hosts, std::nullopt));
  // Bound before the application starts, so that its first request already meets the guard.
  std::optional<page::GuardProxyHandle> proxy;
  if (!setup.allow_hosts.empty()) {
    if (!setup.bind_guard_proxy) co_return api::StepError::error("guard proxy: this runner cannot start one");
    auto bound = setup.bind_guard_proxy(hosts);
    if (!bound) co_return api::StepError::error("guard proxy: " + bound.error().text());
    proxy = std::move(bound).value();
  }
  desktop::protocol::op::StartApp start{setup.app, setup.context, std::nullopt, setup.args};
  auto answer = co_await desktop::client::worker_request(setup.client, std::move(start));
  if (!answer) co_return desktop_error(answer.error());
  // The window only proves that the application came up; steps ask for windows when they need them.
  auto window = read_run_answer<desktop::protocol::Window>(answer.value());
  if (!window) co_return std::move(window).error();

  auto run = std::make_shared<DesktopRun>();
  run->app = std::move(setup.app);
  run->proxy = std::move(proxy);
  run->client = std::move(setup.client);
  run->control = std::move(setup.control);
  run->hosts = std::move(hosts);
  co_return run;
}

boost::asio::awaitable<api::StepResult<desktop::protocol::DesktopNow>> desktop_now(
    std::shared_ptr<desktop::client::WorkerClient> client) {
  auto now = co_await desktop::client::worker_desktop_now(std::move(client), kDesktopNowLimit);
  // An answer of the wrong shape reads "desktop: unexpected answer: <reader error>" here too.
  if (!now) co_return desktop_error(now.error());
  if (now.value().usable != desktop::protocol::Usable::Active) {
    co_return api::StepError::error(
        fmt::format("desktop: {}", *desktop::protocol::usable_reason(now.value().usable)));
  }
  co_return std::move(now).value();
}

api::StepResult<void> desktop_worker_busy(const DesktopRun& run) {
  const time::MonotonicInstant deadline = run.control->deadline();
  const time::MonotonicInstant now = run.control->clock()->monotonic_now();
  if (now < deadline) return ok();
  // Once the run is out of time, queueing behind a request the worker has been stuck on since
  // before the deadline would only wait for the client's own limit; a request sent after the
  // deadline is one of the run's cleanup steps and may be waited for.
  const auto pending = desktop::client::worker_pending_op(*run.client);
  if (!pending || pending->op_name == kFrameOp) return ok();
  if (now - pending->waited >= deadline) return ok();
  const std::chrono::duration<double> waited = pending->waited;
  return api::StepError::error(
      fmt::format("desktop: the worker still works on {} (for {:.0f}s)", pending->op_name, waited.count()));
}

api::StepError desktop_error(const desktop::client::WorkerError& error) {
  if (const desktop::protocol::Failure* failure = error.worker_failure()) {
    return failure->kind == desktop::protocol::FailureKind::Fail ? api::StepError::fail(failure->message)
                                                                 : api::StepError::error(failure->message);
  }
  return api::StepError::error(fmt::format("desktop: {}", *error.client_text()));
}

api::StepError desktop_unexpected_answer(const Error& reader_error) {
  return api::StepError::error(fmt::format("desktop: unexpected answer: {}", reader_error.text()));
}

std::vector<desktop::protocol::Interruption> desktop_interruptions(const DesktopRun& run) {
  const std::lock_guard lock(run.interruptions_mutex);
  return run.interruptions;
}

void desktop_set_interruptions(DesktopRun& run, std::vector<desktop::protocol::Interruption> interruptions) {
  const std::lock_guard lock(run.interruptions_mutex);
  run.interruptions = std::move(interruptions);
}

}  // namespace tav::runner::surface
