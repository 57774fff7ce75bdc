// What the engines' tests share: a scripted desktop platform whose "executable" is the fake desktop
// worker (tests/desktop/client/fake_worker.cpp), a manual clock, a runtime, a state directory and
// the captured log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "agent/engines/runner_engines.h"
#include "base/async/runtime.h"
#include "base/log/output.h"
#include "base/time/clock.h"
#include "base/time/rfc3339.h"
#include "platform/fakes/fake_desktop_platform.h"
#include "testing/captured_log.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace tav::agent::engines_testing {

using namespace std::chrono_literals;

// A session of the desktop user "u".
inline platform::SignedInSession user_session(std::uint32_t id, platform::SessionConnection connection,
                                              platform::SessionLock lock = platform::SessionLock::Unlocked) {
  return platform::SignedInSession{"HOST\\u", id, connection, lock};
}

// A fake worker with the one app Notepad: its desktop usable, one window left over at each cleanup,
// the app's window and accessibility tree when asked.
inline constexpr std::string_view kNotepadWorker =
    "on apps "
    "[{\"name\":\"notepad\",\"title\":\"Notepad\",\"aliases\":[],\"kind\":\"exe\",\"target\":\"notepad."
    "exe\"}]\n"
    "on state "
    "{\"usable\":\"active\",\"session\":1,\"user\":\"tester\",\"screen\":{\"width\":800,\"height\":600,"
    "\"scale\":100}}\n"
    "on clean {\"closed\":[\"Untitled - Notepad\"]}\n"
    "on close {\"interrupted\":[]}\n"
    "on start_app "
    "{\"title\":\"Untitled - "
    "Notepad\",\"process_id\":42,\"process\":\"C:\\\\notepad.exe\",\"bounds\":{\"x\":0,"
    "\"y\":0,\"width\":10,\"height\":10}}\n"
    "on windows "
    "[{\"title\":\"Untitled - "
    "Notepad\",\"process_id\":42,\"process\":\"C:\\\\notepad.exe\",\"bounds\":{\"x\":0,"
    "\"y\":0,\"width\":10,\"height\":10}}]\n"
    "on snapshot "
    "{\"role\":\"window\",\"name\":\"Untitled - Notepad\",\"children\":[{\"role\":\"edit\",\"name\":\"Text "
    "editor\"},{\"role\":\"button\",\"name\":\"Close\"}]}\n"
    "respond\n";

class EnginesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_->set_sessions({user_session(1, platform::SessionConnection::Active)}); }

  std::string logged() { return log_.text(); }

  // The fake worker under the test's own name, following `script` (see fake_worker.cpp).
  std::string worker_script(std::string_view script) {
    std::filesystem::remove(worker_path_);
    std::filesystem::remove(worker_path_.string() + ".requests");
    std::filesystem::create_symlink(TAV_FAKE_WORKER, worker_path_);
    std::ofstream(worker_path_.string() + ".script") << script;
    return worker_path_.string();
  }
  // The request lines the fake worker has read so far.
  std::string worker_requests() const {
    std::ifstream file(worker_path_.string() + ".requests");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  engines::EnginesSettings user_settings() const {
    engines::EnginesSettings settings;
    settings.desktop_mode = engines::UserSession{"u", false};
    settings.desktop_apps = {"*"};
    return settings;
  }

  // The worker's waits in these tests: the fake worker answers at once, so only a hang may reach
  // them, however busy the machine (the product's 5 s for the state and the notice were missed under
  // load). A case that waits for a limit to pass shortens its own.
  static engines::EngineWaits test_waits() {
    engines::EngineWaits waits;
    waits.handshake = 30s;
    waits.apps = waits.state = waits.notice = waits.clean = tav::testing::kHangBound;
    return waits;
  }

  std::shared_ptr<engines::RunnerEngines> engines(engines::EnginesSettings settings,
                                                  engines::EngineWaits waits = test_waits()) {
    engines::EnginesSystem system;
    system.platform = platform_;
    system.clock = clock_;
    system.waits = waits;
    system.pause = [](std::chrono::milliseconds) -> boost::asio::awaitable<void> { co_return; };
    system.environment = [](std::string_view) { return std::optional<std::string>(); };
    return engines::build_engines(runtime_.executor(), std::move(settings), std::move(system));
  }

  // Takes up the markers of the state directory, as the service's start does.
  void recover_markers(engines::RunnerEngines& built, std::vector<std::string> spare = {}) {
    ASSERT_TRUE(runtime_.run(built.recover_desktop_markers(temp_.path(), std::move(spare))));
  }
  // Returns once the marker files the engines asked for are on disk.
  void markers_written(engines::RunnerEngines& built) { ASSERT_TRUE(runtime_.run(built.markers_written())); }
  void assess(engines::RunnerEngines& built) { ASSERT_TRUE(runtime_.run(built.assess_desktop())); }

  tav::testing::CapturedLog log_;
  testing::TempDir temp_{"engines"};
  const std::filesystem::path worker_path_ = temp_.path() / "worker";
  std::shared_ptr<platform::FakeDesktopPlatform> platform_ =
      std::make_shared<platform::FakeDesktopPlatform>((temp_.path() / "worker").string());
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(time::parse_rfc3339("2026-01-01T00:00:00Z").value());
  async::Runtime runtime_{2};
};

}  // namespace tav::agent::engines_testing
