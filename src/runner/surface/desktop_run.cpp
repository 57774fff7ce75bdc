#include "runner/surface/desktop_run.h"

namespace tav::runner {

boost::asio::awaitable<StepResult<std::shared_ptr<DesktopRun>>> desktop_prepare_run(DesktopRunSetup setup) {
  (void)setup;
  co_return StepError::error("desktop: not available yet");
}

boost::asio::awaitable<StepResult<desktop::DesktopNow>> desktop_now(std::shared_ptr<desktop::WorkerClient> client) {
  (void)client;
  co_return StepError::error("desktop: not available yet");
}

StepResult<void> desktop_worker_busy(const DesktopRun& run) {
  (void)run;
  return ok();
}

StepError desktop_error(const desktop::WorkerError& error) { return StepError::error("desktop: " + error.text()); }

StepError desktop_unexpected_answer(const Error& reader_error) {
  return StepError::error("desktop: unexpected answer: " + reader_error.text());
}

std::vector<desktop::Interruption> desktop_interruptions(const DesktopRun& run) {
  const std::lock_guard lock(run.interruptions_mutex);
  return run.interruptions;
}

void desktop_set_interruptions(DesktopRun& run, std::vector<desktop::Interruption> interruptions) {
  const std::lock_guard lock(run.interruptions_mutex);
  run.interruptions = std::move(interruptions);
}

std::string_view usable_text(desktop::Usable usable) {
  (void)usable;
  return {};
}

std::string_view interrupt_text(desktop::Interrupt what) {
  (void)what;
  return {};
}

std::string interruption_place(const RunResult& record, std::int64_t at_ms) {
  (void)record;
  (void)at_ms;
  return "during the run";
}

std::vector<std::string> interruption_texts(std::span<const desktop::Interruption> interruptions,
                                            const RunResult& record) {
  (void)interruptions;
  (void)record;
  return {};
}

}  // namespace tav::runner
