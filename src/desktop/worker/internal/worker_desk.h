// What the element and SAP libraries ask of the worker while they act, over the worker itself:
// window facts, focusing the open app's window and the worker's synthetic input; their waits run on
// the worker's clock. Made for one op and dropped after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "desktop/element/automation.h"
#include "desktop/sap/sap_actions.h"
#include "desktop/worker/worker_state.h"

namespace tav::desktop::worker::internal {

class WorkerDesk final : public uia::Desk {
 public:
  explicit WorkerDesk(WorkerContext& worker) : uia::Desk(worker.clock), worker_(worker) {}

  std::optional<uia::WindowInfo> window_info(std::uint64_t window) override;
  std::uint64_t root_window_at(Point point) override;
  std::uint64_t root_of(std::uint64_t window) override;
  uia::Outcome<void> focus_app_window(std::uint64_t window) override;
  void set_foreground_window(std::uint64_t window) override;
  std::uint32_t window_style(std::uint64_t window) override;
  uia::Outcome<uia::WindowInfo> app_target_window() override;
  uia::Outcome<void> click_at(Point point, std::uint32_t count, protocol::MouseButton button) override;
  uia::Outcome<void> modifier_click(Point point, std::string_view modifier) override;
  uia::Outcome<void> press_keys(std::string_view chord) override;
  uia::Outcome<void> type_text(std::string_view text) override;
  uia::Outcome<void> wheel_at(Point point, protocol::WheelTurn turn) override;

 private:
  WorkerContext& worker_;
};

// The real input of the SAP fallbacks: the open app's window in front, then the worker's input.
class WorkerSapInput final : public sap::SapInput {
 public:
  explicit WorkerSapInput(WorkerContext& worker) : worker_(worker) {}

  Result<void, protocol::Failure> focus_app_window() override;
  Result<void, protocol::Failure> click_at(Point point, std::uint32_t count,
                                           protocol::MouseButton button) override;
  Result<void, protocol::Failure> press_keys(std::string_view chord) override;
  Result<void, protocol::Failure> type_text(std::string_view text) override;

 private:
  WorkerContext& worker_;
};

}  // namespace tav::desktop::worker::internal
