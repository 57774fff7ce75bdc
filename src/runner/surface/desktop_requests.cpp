#include "runner/surface/desktop_requests.h"

namespace tav::runner {

namespace {

StepError not_yet() { return StepError::error("desktop: not available yet"); }

}  // namespace

boost::asio::awaitable<StepResult<json::Value>> desktop_request(const DesktopRun& run, desktop::Op op) {
  (void)run;
  (void)op;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<std::optional<desktop::Element>>> desktop_find(const DesktopRun& run,
                                                                                 const ScriptSelector& selector) {
  (void)run;
  (void)selector;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<std::vector<std::uint8_t>>> desktop_screenshot(
    const DesktopRun& run, std::optional<std::uint32_t> jpeg_quality) {
  (void)run;
  (void)jpeg_quality;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<std::string>> desktop_read_text(const DesktopRun& run,
                                                                  const std::optional<desktop::Element>& element) {
  (void)run;
  (void)element;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<desktop::TableData>> desktop_read_table(const DesktopRun& run,
                                                                          const ScriptSelector& selector) {
  (void)run;
  (void)selector;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<std::vector<desktop::Window>>> desktop_windows(const DesktopRun& run) {
  (void)run;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<desktop::Acted>> desktop_act(desktop::Op op, const DesktopRun& run) {
  (void)run;
  (void)op;
  co_return not_yet();
}

boost::asio::awaitable<StepResult<desktop::Element>> desktop_wait_ready(time::MonotonicInstant deadline,
                                                                        const DesktopRun& run,
                                                                        const ScriptSelector& selector,
                                                                        desktop::Need need) {
  (void)deadline;
  (void)run;
  (void)selector;
  (void)need;
  co_return not_yet();
}

std::chrono::milliseconds desktop_ready_pause(std::uint32_t poll) {
  return poll <= 2 ? std::chrono::milliseconds(50) : std::chrono::milliseconds(150);
}

}  // namespace tav::runner
