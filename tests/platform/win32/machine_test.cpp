// The Windows machine for real: a test service is installed, started, stopped and removed through
// the service control manager, and the service runs on the machine's own dispatcher, handler and
// status reports (tav_test_service); the Winlogon values and the data directory's access list are
// set. Refusals (no elevation, a wrong password, an account that is not there) are the fakes' part:
// wine grants them.
#include "platform/machine.h"

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "testing/eventually.h"
#include "testing/win32/test_app.h"

namespace tav::platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

constexpr std::string_view kTestServiceName = "tavolin-agent-test";
constexpr std::uint32_t kAllServiceAccess =
    kServiceStop | kServiceStart | kServiceQueryStatus | kServiceChangeConfig | kServiceDelete;

std::string test_service_path() {
  std::string path = testing::win32::test_app_path();
  return path.substr(0, path.find_last_of("\\/") + 1) + "tav_test_service.exe";
}

// Polls the state until it is `wanted`; bounded so that only a hang fails.
bool wait_for_state(ServiceHandle& service, ServiceState wanted) {
  return tav::testing::eventually(
      [&] {
        auto state = service.query_state();
        return state && state.value() == wanted;
      },
      tav::testing::kHangBound, std::chrono::milliseconds(100));
}

TEST(Win32Machine, InstallsStartsStopsAndRemovesAService) {
  Machine& machine = *system_machine();
  auto connected = machine.connect_service_manager(kManagerConnect | kManagerCreateService);
  ASSERT_TRUE(connected) << connected.error().text();
  ServiceManager& manager = *connected.value();
  if (auto left = manager.open_service(kTestServiceName, kAllServiceAccess)) {
    (void)left.value()->send_control(kControlStop);
    (void)left.value()->remove();
  }

  ServiceConfig config;
  config.name = std::string(kTestServiceName);
  config.display_name = "Tavolin test service";
  config.start_type = 3;  // on demand
  config.command_line = "\"" + test_service_path() + "\"";
  auto created = manager.create_service(config, kAllServiceAccess);
  ASSERT_TRUE(created) << created.error().text();
  ServiceHandle& service = *created.value();
  auto described = service.set_description("Runs nothing: a test of the machine layer.");
  EXPECT_TRUE(described) << described.error().text();
  auto recovery = service.set_recovery(ServiceRecovery{.restart_delays = {std::chrono::seconds(10)},
                                                       .reset_period = std::chrono::seconds(60)});
  EXPECT_TRUE(recovery) << recovery.error().text();
  // Windows applies it (true); wine's manager does not know the setting (false), which is no failure.
  auto on_error_exits = service.set_recovery_on_error_exit(true);
  EXPECT_TRUE(on_error_exits) << on_error_exits.error().text();
  config.display_name = "Tavolin test service, reconfigured";
  auto changed = service.change_config(config);
  EXPECT_TRUE(changed) << changed.error().text();
  auto state = service.query_state();
  ASSERT_TRUE(state) << state.error().text();
  EXPECT_EQ(state.value(), ServiceState::Stopped);

  // Right after wineboot the manager is still starting wine's own services: it holds its database
  // (1055) and may miss the ten seconds a new service process has to reach its dispatcher (1053).
  // A process that was late is running by the next try (1056).
  auto started = service.start();
  for (int attempt = 1; attempt < 60 && !started; ++attempt) {
    const std::string& text = started.error().text();
    if (!text.ends_with("(os error 1053)") && !text.ends_with("(os error 1055)")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    started = service.start();
  }
  ASSERT_TRUE(started || started.error().text().ends_with("(os error 1056)")) << started.error().text();
  EXPECT_TRUE(wait_for_state(service, ServiceState::Running));
  auto stopped = service.send_control(kControlStop);
  EXPECT_TRUE(stopped) << stopped.error().text();
  EXPECT_TRUE(wait_for_state(service, ServiceState::Stopped));

  auto removed = service.remove();
  EXPECT_TRUE(removed) << removed.error().text();
  created.value().reset();
  // A service marked for deletion goes once its process has ended and the last handle is closed,
  // which a loaded machine can delay.
  EXPECT_TRUE(
      tav::testing::eventually([&] { return !manager.open_service(kTestServiceName, kServiceQueryStatus); },
                               tav::testing::kHangBound, std::chrono::milliseconds(100)));
}

TEST(Win32Machine, TheDispatcherRefusesAProcessTheManagerDidNotStart) {
  auto dispatched = system_machine()->run_service_dispatcher(kTestServiceName, [] {});
  ASSERT_FALSE(dispatched);
  EXPECT_THAT(dispatched.error().text(), HasSubstr("(os error "));
}

TEST(Win32Machine, SetsAndDeletesWinlogonValues) {
  Machine& machine = *system_machine();
  constexpr const char* kKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
  auto set = machine.set_winlogon_value("TavolinTestValue", "tester");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(read_registry_text(RegistryRoot::LocalMachine, kKey, "TavolinTestValue").value(), "tester");
  EXPECT_TRUE(machine.delete_winlogon_value("TavolinTestValue"));
  auto again = machine.delete_winlogon_value("TavolinTestValue");
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().text(), HasSubstr("(os error 2)"));
}

TEST(Win32Machine, ProtectsAFolderAndRefusesABadDescriptor) {
  Machine& machine = *system_machine();
  const auto folder = std::filesystem::temp_directory_path() / "tavolin-protect-test";
  std::filesystem::create_directories(folder);
  auto bad = machine.protect_directory(folder, "not a descriptor");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), ::testing::StartsWith("security descriptor: "));
  auto missing = machine.protect_directory(folder / "missing", "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), ::testing::StartsWith("access control of "));
  auto protect = machine.protect_directory(folder, "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_TRUE(protect) << protect.error().text();
  std::filesystem::remove_all(folder);
}

TEST(Win32Machine, NamesItsPlacesAndThisProcess) {
  Machine& machine = *system_machine();
  EXPECT_THAT(machine.program_files_dir().string(), HasSubstr("Program Files"));
  EXPECT_THAT(machine.data_dir().string(), EndsWith("tavolin-agent"));
  auto executable = machine.current_executable();
  ASSERT_TRUE(executable);
  EXPECT_THAT(executable.value().string(), EndsWith(".exe"));
  EXPECT_TRUE(machine.process_is_elevated());
  ::SetEnvironmentVariableW(L"TAVOLIN_MACHINE_TEST", L"");
  EXPECT_EQ(machine.environment("TAVOLIN_MACHINE_TEST"), "");
  ::SetEnvironmentVariableW(L"TAVOLIN_MACHINE_TEST", nullptr);
  EXPECT_EQ(machine.environment("TAVOLIN_MACHINE_TEST"), std::nullopt);
}

}  // namespace
}  // namespace tav::platform
