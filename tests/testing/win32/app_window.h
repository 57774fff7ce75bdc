// The test app (test_app.cpp) started with its window, for the Windows tests that act on it: the
// app runs in a job of its own, which ends it with the test.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/job.h"
#include "platform/worker_desktop.h"
#include "testing/eventually.h"
#include "testing/win32/app_output.h"
#include "testing/win32/test_app.h"

namespace tav::testing::win32 {

struct AppWindow {
  boost::asio::io_context io;
  std::optional<platform::Job> job;
  std::optional<async::ChildProcess> app;
  // What the app writes: "ready" once its window is made, then what its controls report.
  std::optional<async::LineReader> output;
  std::optional<platform::TopWindow> window;
};

// The app's visible main window, when it has one, found as the desktop worker finds windows.
inline std::optional<platform::TopWindow> test_app_window(std::uint32_t pid) {
  platform::WorkerDesktop& desktop = platform::system_worker_desktop();
  for (const platform::WindowId handle : desktop.top_level_windows()) {
    auto window = desktop.window_info(handle);
    if (window && window->process_id == pid && window->class_name == "TavolinTestApp") return window;
  }
  return std::nullopt;
}

// Starts the app and waits until its window shows; why not, when it does not.
inline std::optional<std::string> start_app_window(AppWindow& started) {
  auto job = platform::Job::create();
  if (!job) return job.error().text();
  started.job.emplace(std::move(job).value());
  async::ChildOptions options;
  options.program = test_app_path();
  options.args = {"window"};
  auto app = started.job->spawn(started.io.get_executor(), options);
  if (!app) return app.error().text();
  started.app.emplace(std::move(app).value());
  started.output = started.app->take_stdout();
  if (next_output_line(started.io, *started.output) != "ready") {
    const auto status = started.app->try_wait();
    return "the test app did not start: " + (status && status.value()
                                                 ? std::to_string(status.value()->exit_code.value_or(-1))
                                                 : std::string("running"));
  }
  const auto pid = static_cast<std::uint32_t>(started.app->pid());
  if (!eventually([&] { return (started.window = test_app_window(pid)).has_value(); })) {
    return "the test app's window did not show";
  }
  return std::nullopt;
}

}  // namespace tav::testing::win32
