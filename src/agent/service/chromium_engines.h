// The engines of the runner service on this system: one shared headless Chromium for every
// browser monitor run, started on first need and again after it ended; the Windows desktop is not
// available here, so a desktop test gets its refusal as its error result.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "agent/service/engines.h"
#include "base/async/mutex.h"
#include "runner/browser/launch.h"

namespace tav::agent {

struct ChromiumEnginesOptions {
  std::optional<std::filesystem::path> chromium;
  std::vector<std::string> chromium_args;
  bool no_sandbox = false;
  std::shared_ptr<const runner::UpstreamProxy> upstream_proxy;
  std::uint32_t concurrency = 1;
  std::optional<std::string> desktop_user;
  std::vector<std::string> desktop_apps;
  bool has_app_profiles = false;
};

class ChromiumEngines final : public Engines {
 public:
  ChromiumEngines(boost::asio::any_io_executor executor, ChromiumEnginesOptions options);
  ~ChromiumEngines() override;

  boost::asio::awaitable<Result<runner::BrowserEngine>> probe_browser_engine() override;
  boost::asio::awaitable<runner::RunResult> run_test(runner::RunEngine engine, const runner::RunInput& input,
                                                     const runner::RunOptions& options) override;
  BrowserStatus browser_status() const override;
  DesktopStatus desktop_status() const override;
  void set_drained_note(std::optional<std::string> note) override;
  bool desktop_lists_no_app() const override;
  boost::asio::awaitable<DesktopHold> hold_desktop(RunRef holder) override;
  std::optional<RunRef> desktop_holder() const override;
  boost::asio::awaitable<Result<runner::DesktopEngine>> ensure_desktop_worker() override;
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::DesktopEngine& worker,
                                                                 std::string app) override;
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override;
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override;

  // Closes the shared browser (runs still using it fail). For the end of the process.
  boost::asio::awaitable<void> close();

 private:
  boost::asio::any_io_executor executor_;
  ChromiumEnginesOptions options_;
  async::Mutex launch_mutex_;  // one launch at a time
  // The browser and the statuses, each read and written briefly under `mutex_`.
  mutable std::mutex mutex_;
  std::unique_ptr<runner::BrowserProcess> browser_;
  BrowserStatus browser_status_;
  std::optional<std::string> drained_note_;
  async::Semaphore desktop_permit_{1};
  std::optional<RunRef> holder_;
};

}  // namespace tav::agent
