// The desktop worker as the agent runs it: `tavolin-agent.exe desktop-worker` driven over its pipes
// by the runner's worker client, with the test app (tests/testing/win32) as the app under test.
//
// The worker refuses to start without the UI Automation client: Debian 12's wine 8 has none, so
// these tests run under wine 10 (scripts/wine10-run.sh) and are skipped where the client cannot be
// made.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/text/utf16_win32.h"
#include "desktop/client/worker_client.h"
#include "desktop/protocol/elements.h"
#include "desktop/protocol/session.h"
#include "testing/eventually.h"
#include "testing/win32/test_app.h"
#include "windows_exe/agent_exe.h"

namespace tav {
namespace {

using desktop::WorkerResult;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Field;
using Client = std::shared_ptr<desktop::WorkerClient>;

constexpr const char* kAppName = "testapp";
constexpr const wchar_t* kAppClass = L"TavolinTestApp";
constexpr int kCopyButton = 102;

#define SKIP_WITHOUT_AUTOMATION()                                                          \
  if (!automation_client_exists()) {                                                       \
    GTEST_SKIP() << "this system has no UI Automation client, so the worker cannot start"; \
  }

class WorkerExe : public ::testing::Test {
 protected:
  void TearDown() override {
    if (client_) desktop::end_worker(*client_);
    // The test app is ours to end when a test did not get to close it.
    if (HWND left = ::FindWindowW(kAppClass, nullptr); left != nullptr) ::PostMessageW(left, WM_CLOSE, 0, 0);
  }

  void start() {
    auto started = runtime_.run(desktop::start_worker(text::narrow(agent_exe().native()), false));
    ASSERT_TRUE(started) << started.error().text();
    ASSERT_TRUE(started.value()) << desktop::format_worker_error(started.value().error());
    client_ = std::move(started.value()).value();
  }

  template <typename T>
  T call(desktop::Op op) {
    const std::string name(desktop::op_name(op));
    auto answer = runtime_.run(desktop::worker_call<T>(client_, std::move(op)));
    EXPECT_TRUE(answer) << name;
    if (!answer) return T{};
    EXPECT_TRUE(answer.value()) << name << ": " << desktop::format_worker_error(answer.value().error());
    if (!answer.value()) return T{};
    return std::move(answer.value()).value();
  }

  void register_test_app() {
    std::map<std::string, desktop::AppProfile> profiles;
    profiles[kAppName] = desktop::AppProfile{.app = testing::win32::test_app_path(), .args = {"window"}};
    auto registered = runtime_.run(desktop::worker_set_profiles(client_, std::move(profiles)));
    ASSERT_TRUE(registered && registered.value());
  }

  std::vector<std::string> window_titles() {
    std::vector<std::string> titles;
    for (const desktop::Window& window : call<std::vector<desktop::Window>>(desktop::op::Windows{}))
      titles.push_back(window.title);
    return titles;
  }

  async::Runtime runtime_{2};
  Client client_;
};

TEST_F(WorkerExe, GreetsOpensTheTestAppListsItAndClosesIt) {
  SKIP_WITHOUT_AUTOMATION();
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(client_->hello().protocol, desktop::kWorkerProtocolVersion);
  EXPECT_FALSE(client_->hello().user.empty());
  EXPECT_GT(client_->hello().screen.width, 0);
  ASSERT_NO_FATAL_FAILURE(register_test_app());

  const auto apps = call<std::vector<desktop::App>>(desktop::op::Apps{});
  EXPECT_THAT(apps, Contains(Field(&desktop::App::name, kAppName)));

  const auto window = call<desktop::Window>(desktop::op::Open{kAppName, std::nullopt});
  EXPECT_EQ(window.title, "Tavolin test app");
  EXPECT_THAT(window.process, EndsWith("tav_test_app.exe"));
  EXPECT_GT(window.bounds.width, 0);
  EXPECT_THAT(window_titles(), Contains("Tavolin test app"));

  const auto now = call<desktop::DesktopNow>(desktop::op::State{});
  EXPECT_EQ(now.usable, desktop::Usable::Active);
  EXPECT_EQ(now.user, client_->hello().user);

  const auto watched = call<desktop::Watched>(desktop::op::Close{});
  EXPECT_TRUE(watched.interrupted.empty());
  EXPECT_TRUE(tav::testing::eventually([] { return ::FindWindowW(kAppClass, nullptr) == nullptr; }));
}

// The request line that ends a worker's input after one greeting: the worker answers it and then
// ends with status 0 when its standard input closes.
TEST_F(WorkerExe, EndsWhenItsInputEnds) {
  SKIP_WITHOUT_AUTOMATION();
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE input_read = nullptr;
  HANDLE input_write = nullptr;
  HANDLE output_read = nullptr;
  HANDLE output_write = nullptr;
  ASSERT_TRUE(::CreatePipe(&input_read, &input_write, &inherit, 0));
  ASSERT_TRUE(::CreatePipe(&output_read, &output_write, &inherit, 0));
  ::SetHandleInformation(input_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = quoted(agent_exe().native()) + L" desktop-worker";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input_read;
  startup.hStdOutput = output_write;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
  ::CloseHandle(started.hThread);
  ::CloseHandle(input_read);
  ::CloseHandle(output_write);

  std::string request;
  ASSERT_TRUE(desktop::serialize_request(desktop::RawRequest{1, desktop::op::Hello{}}, request));
  request.push_back('\n');
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(input_write, request.data(), static_cast<DWORD>(request.size()), &written, nullptr));
  ::CloseHandle(input_write);
  std::string answer;
  char buffer[4096];
  DWORD got = 0;
  while (answer.find('\n') == std::string::npos &&
         ::ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0)
    answer.append(buffer, got);
  EXPECT_THAT(answer, ::testing::StartsWith("{\"id\":1,"));
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 30'000), WAIT_OBJECT_0);
  DWORD status = 99;
  ::GetExitCodeProcess(started.hProcess, &status);
  EXPECT_EQ(status, 0u);
  ::CloseHandle(started.hProcess);
  ::CloseHandle(output_read);
}

}  // namespace
}  // namespace tav
