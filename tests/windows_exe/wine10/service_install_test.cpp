// `install` and `uninstall` of tavolin-agent.exe against wine's service control manager. Wine 10
// only (test label wine10): wine 8 gives service processes ProgramData=C:\users\Public, so the
// service would look for its configuration elsewhere than install wrote it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "testing/agent_process.h"
#include "testing/eventually.h"
#include "testing/fake_agent_server.h"

namespace tav {
namespace {

using namespace tav::testing::exe;
using tav::testing::FakeReply;
using ::testing::HasSubstr;

// The service as the system's manager sees it.
std::optional<DWORD> service_state(const wchar_t* name) {
  const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return std::nullopt;
  std::optional<DWORD> state;
  if (const SC_HANDLE service = ::OpenServiceW(manager, name, SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    if (::QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    ::CloseServiceHandle(service);
  }
  ::CloseServiceHandle(manager);
  return state;
}

fs::path program_data() {
  wchar_t folder[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH);
  return fs::path(std::wstring(folder, length));
}

// `install` against wine's service control manager: the service is created and started (its runner
// enrols with the token install stored), and `uninstall` stops and removes it but keeps the data.
TEST(AgentExeService, InstallsAStartedServiceAndUninstallKeepsItsData) {
  tav::testing::FakeAgentServer server;
  server.on("enroll",
            FakeReply{200, R"({"token":"tvr_svc","pending_approval":false,"instance_id":"i-svc"})"});
  server.on("checkin", FakeReply{200, R"({"next_checkin_s":60})"});
  const fs::path data = program_data() / L"tavolin-agent";
  // What an earlier run may have left.
  (void)run_agent({L"uninstall", L"--purge"}, {}, Rights::Elevated);
  std::error_code ignored;
  fs::remove_all(data, ignored);

  // Right after the prefix is made, wine's manager may give up on the first start of a service
  // process (1053) or still hold its database (1055); install's answer to a failed step is to be
  // run again.
  Finished installed;
  tav::testing::eventually(
      [&] {
        installed = run_agent({L"install", L"--server-url", wide(server.url())},
                              {{L"TAVOLIN_ENROLLMENT_TOKEN", L"tve_exe-install"}}, Rights::Elevated);
        return installed.status == 0u || (installed.err.find("(os error 1053)") == std::string::npos &&
                                          installed.err.find("(os error 1055)") == std::string::npos);
      },
      tav::testing::kHangBound, std::chrono::milliseconds(500));
  ASSERT_EQ(installed.status, 0u) << installed.out << installed.err;
  EXPECT_THAT(installed.out, HasSubstr("as the service tavolin-agent"));
  EXPECT_TRUE(tav::testing::eventually([] { return service_state(L"tavolin-agent") == SERVICE_RUNNING; }))
      << "service state " << service_state(L"tavolin-agent").value_or(0);
  ASSERT_TRUE(server.wait_for("enroll", 1, std::chrono::seconds(120))) << installed.err;
  EXPECT_EQ(server.requests("enroll").at(0).headers.at("authorization"), "Bearer tve_exe-install");
  EXPECT_TRUE(tav::testing::eventually([&] { return fs::exists(data / L"state.json"); }));

  const auto uninstalled = run_agent({L"uninstall"}, {}, Rights::Elevated);
  EXPECT_EQ(uninstalled.status, 0u) << uninstalled.out << uninstalled.err;
  EXPECT_THAT(uninstalled.out, HasSubstr("removed the service tavolin-agent"));
  // A service marked for deletion goes once its process has ended.
  EXPECT_TRUE(tav::testing::eventually([] { return !service_state(L"tavolin-agent"); }));
  EXPECT_TRUE(fs::exists(data / L"agent.toml"));
  EXPECT_TRUE(fs::exists(data / L"enrollment-token"));
  fs::remove_all(data, ignored);
}

}  // namespace
}  // namespace tav
