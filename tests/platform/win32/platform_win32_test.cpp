// The Windows forms of the platform facilities that need no desktop: places, private files,
// the process table, jobs, the registry and the service control manager.
#include <windows.h>
// oleauto.h needs the types of windows.h first.
#include <oleauto.h>
// aclapi.h and sddl.h need the types of windows.h first.
#include <aclapi.h>
#include <sddl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/job.h"
#include "platform/places.h"
#include "platform/private_file.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/uninstall_registry.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/private_access.h"
#include "platform/win32/token.h"
#include "platform/worker_desktop.h"
#include "testing/result_matchers.h"
#include "testing/win32/test_app.h"

namespace tav::platform {
namespace {

using ::testing::HasSubstr;

std::filesystem::path temporary_folder(const char* name) {
  const auto folder = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(folder);
  return folder;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A description that the failing call left on the thread wins over the system's text for the code;
// reading it takes it off the thread, so the next failure is described by its code again.
TEST(Win32WindowsFailure, DescribesTheCallThenTheCodeThenTheCodeAlone) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(::CreateErrorInfo(&create), S_OK);
  ASSERT_EQ(create->SetDescription(const_cast<LPOLESTR>(L"the scripting host refused the call")), S_OK);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  create->Release();
  ASSERT_EQ(::SetErrorInfo(0, info), S_OK);
  info->Release();
  EXPECT_EQ(win32::windows_failure_text(E_FAIL), "the scripting host refused the call (0x80004005)");

  const std::string denied = win32::windows_failure_text_of_error(ERROR_ACCESS_DENIED);
  EXPECT_THAT(denied, ::testing::EndsWith(" (0x80070005)"));
  EXPECT_GT(denied.size(), std::string(" (0x80070005)").size());
  // A code that has no system text, with nothing left on the thread.
  EXPECT_EQ(win32::windows_failure_text(static_cast<long>(0xA00BEEF1U)), "0xA00BEEF1");
}

// Before, a packaged app that could not start read "… (os error 0x80040154)", unlike every other
// Windows failure of the worker.
TEST(Win32WorkerDesktop, APackagedAppThatCannotStartEndsInItsCode) {
  // As on the worker's request thread: without COM the activation manager is never reached.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ASSERT_TRUE(SUCCEEDED(com) || com == RPC_E_CHANGED_MODE);
  auto started = system_worker_desktop().activate_packaged_app("Tavolin.NoSuchPackage_0000000000000!App");
  ASSERT_FALSE(started);
  const std::string text = started.error().text();
  // "<message> (0x8…)", or the bare code where the system has no text for it (wine has none for a
  // class that is not registered).
  std::string code = text;
  if (const std::size_t open = text.rfind(" (0x"); open != std::string::npos) {
    EXPECT_EQ(text.back(), ')') << text;
    code = text.substr(open + 2, text.size() - open - 3);
  }
  EXPECT_EQ(code.size(), 10u) << text;
  EXPECT_TRUE(code.starts_with("0x8")) << text;
  EXPECT_EQ(code.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << text;
  if (SUCCEEDED(com)) ::CoUninitialize();
}

TEST(Win32Places, LiveUnderProgramData) {
  EXPECT_EQ(default_data_dir().filename(), "tavolin-agent");
  EXPECT_EQ(default_config_path(), default_data_dir() / "agent.toml");
  EXPECT_FALSE(host_name().empty());
}

TEST(Win32PrivateFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
  const auto folder = temporary_folder("tav-private-file");
  const auto target = folder / "state" / "state.json";
  ASSERT_TRUE(write_private_file(target, "first"));
  ASSERT_TRUE(write_private_file(target, "second"));
  // What an interrupted write of an older version left.
  std::ofstream(folder / "state" / "state.json.tmp.0123456789ab") << "old";
  ASSERT_TRUE(write_private_file(target, "third"));
  EXPECT_EQ(read_file(target), "third");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder / "state")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(names, ::testing::ElementsAre("state.json"));
  std::filesystem::remove_all(folder);
}

// The access list named only this process's user and the system: the Administrators, who keep the
// service's machine, could not read the runner's state. Wine keeps no access list of its own on a
// file (it shows one made of the file's mode), so the list the writer sets is checked as a list.
TEST(Win32PrivateFile, AdmitsTheSystemTheAdministratorsAndTheOwnerOnly) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFileAccess, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL list = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted));
  ASSERT_TRUE(present && list != nullptr);
  ASSERT_EQ(list->AceCount, 3);
  const WELL_KNOWN_SID_TYPE expected[] = {WinLocalSystemSid, WinBuiltinAdministratorsSid,
                                          WinCreatorOwnerRightsSid};
  for (DWORD index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    void* raw = nullptr;
    ASSERT_TRUE(::GetAce(list, index, &raw));
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(sid);
    ASSERT_TRUE(::CreateWellKnownSid(expected[index], nullptr, sid, &size));
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&ace->SidStart), sid));
  }
  ::LocalFree(descriptor);

  // The writer sets that list on its file by name before the first byte, which the system accepts.
  const auto folder = temporary_folder("tav-private-access");
  ASSERT_TRUE(write_private_file(folder / "state.json", "token"));
  EXPECT_EQ(read_file(folder / "state.json"), "token");
  std::filesystem::remove_all(folder);
}

TEST(Win32ProcessTable, ListsThisProcessWithItsStartAndPath) {
  ProcessTable& table = system_process_table();
  const auto session = table.current_session();
  ASSERT_TRUE(session) << session.error().text();
  const auto listed = table.list_session_processes(session.value());
  const auto self = std::find_if(listed.begin(), listed.end(),
                                 [](const SessionProcess& p) { return p.pid == ::GetCurrentProcessId(); });
  ASSERT_NE(self, listed.end());
  EXPECT_NE(self->started_ms, kUnknownStart);
  ASSERT_TRUE(self->path);
  EXPECT_THAT(*self->path, HasSubstr("platform_test_suite"));
}

// The foreign-process note of a desktop run reads the listing's SIDs with the one account rule,
// and the installer and the desktop launch ask the same token question.
TEST(Win32ProcessTable, ListsThisProcessUnderItsOwnAccountAndTokenOfAnAdministrator) {
  ProcessTable& table = system_process_table();
  const auto session = table.current_session();
  ASSERT_TRUE(session) << session.error().text();
  const auto user = table.current_user_sid();
  ASSERT_TRUE(user);
  const auto listed = table.list_session_processes(session.value(), user);
  const auto self = std::find_if(listed.begin(), listed.end(),
                                 [](const SessionProcess& p) { return p.pid == ::GetCurrentProcessId(); });
  ASSERT_NE(self, listed.end());
  EXPECT_TRUE(self->same_user);
  ASSERT_TRUE(self->user_sid);
  EXPECT_TRUE(is_account_sid(*self->user_sid));
  EXPECT_NE(win32::sid_account_name(*self->user_sid), "another account");
  EXPECT_EQ(win32::sid_account_name(Sid{1, 1, 0, 0, 0, 0, 0, 5, 99, 0, 0, 0}), "another account");

  HANDLE raw = nullptr;
  ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw));
  const win32::UniqueHandle token(raw);
  // Wine's user is an administrator.
  EXPECT_THAT(win32::token_is_admin(token.get()), tav::testing::HasValue(true));
}

TEST(Win32ProcessTable, EndsAProcessButNeverOneWhoseStartDiffers) {
  boost::asio::io_context io;
  async::ChildOptions options;
  options.program = tav::testing::win32::test_app_path();
  options.args = {"sleep"};
  auto child = async::ChildProcess::spawn(io.get_executor(), options);
  ASSERT_TRUE(child) << child.error().message();
  ProcessTable& table = system_process_table();
  const auto listed = table.list_session_processes(table.current_session().value());
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const SessionProcess& p) {
    return p.pid == static_cast<std::uint32_t>(child.value().pid());
  });
  ASSERT_NE(found, listed.end());

  SessionProcess reused = *found;
  reused.started_ms -= 1000;  // as if the id now named a newer process
  const auto untouched = table.end_processes({reused}, std::chrono::seconds(5));
  EXPECT_TRUE(untouched.ended.empty() && untouched.failed.empty());
  EXPECT_FALSE(child.value().try_wait().value());

  const auto ended = table.end_processes({*found}, std::chrono::seconds(30));
  EXPECT_THAT(ended.ended, ::testing::ElementsAre(found->name + " (" + std::to_string(found->pid) + ")"));
  EXPECT_TRUE(ended.failed.empty());
}

TEST(Win32Job, EndsAProcessTreeThroughItsJob) {
  boost::asio::io_context io;
  auto job = Job::create();
  ASSERT_TRUE(job) << job.error().text();
  async::ChildOptions options;
  options.program = tav::testing::win32::test_app_path();
  options.args = {"parent"};
  auto parent = job.value().spawn(io.get_executor(), options);
  ASSERT_TRUE(parent) << parent.error().text();
  // The parent writes its child's pid once the child runs; both are in the job from the start.
  auto output = parent.value().take_stdout();
  std::optional<std::string> child_pid;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto line = co_await output->read_line();
        if (line) child_pid = line.value();
      },
      boost::asio::detached);
  io.run();
  ASSERT_TRUE(child_pid);
  const auto ids = job.value().process_ids();
  ASSERT_TRUE(ids) << ids.error().text();
  // The system may add helpers of its own (a console host).
  EXPECT_THAT(ids.value(), ::testing::IsSupersetOf({static_cast<std::uint32_t>(parent.value().pid()),
                                                    static_cast<std::uint32_t>(std::stoul(*child_pid))}));

  HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(*child_pid)));
  HANDLE started = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(parent.value().pid()));
  ASSERT_NE(grandchild, nullptr);
  ASSERT_NE(started, nullptr);
  ASSERT_TRUE(job.value().terminate(9));
  // Bounds that only a hang exceeds.
  EXPECT_EQ(::WaitForSingleObject(grandchild, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(::WaitForSingleObject(started, 60000), WAIT_OBJECT_0);
  ::CloseHandle(grandchild);
  ::CloseHandle(started);
  const auto status = parent.value().try_wait();
  ASSERT_TRUE(status && status.value());
  EXPECT_EQ(status.value()->exit_code, 9);
}

TEST(Win32Registry, ReadsTextValuesAndNamesWhatIsMissing) {
  const auto product =
      read_registry_text(RegistryRoot::LocalMachine, "Software\\Microsoft\\Windows NT\\CurrentVersion",
                         "ProductName", RegistryView::Bits64);
  ASSERT_TRUE(product) << product.error().text();
  EXPECT_FALSE(product.value().empty());
  const auto missing = read_registry_text(RegistryRoot::CurrentUser, "Software\\Tavolin\\NoSuchKey", "value");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("(os error 2)"));
  EXPECT_FALSE(app_path_lookup("tavolin-no-such-program.exe"));
}

TEST(Win32Registry, AppPathsAreFoundTrimmedOfQuotes) {
  HKEY key = nullptr;
  const wchar_t* path = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\tavolin-test-app.exe";
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring value = L"  \"C:\\Tools\\tavolin test app.exe\"  ";
  ASSERT_EQ(::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
  EXPECT_EQ(app_path_lookup("tavolin-test-app.exe"), "C:\\Tools\\tavolin test app.exe");
  ::RegDeleteKeyW(HKEY_CURRENT_USER, path);
}

// The installed-applications scan reads plain and expandable texts and numbers of an entry.
TEST(Win32UninstallRegistry, ReadsTextsOfBothStringTypesAndNumbers) {
  const wchar_t* path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tavolin-test-entry";
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const auto set_text = [key](const wchar_t* name, DWORD type, const std::wstring& value) {
    return ::RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  ASSERT_EQ(set_text(L"DisplayName", REG_SZ, L" Tavolin Test App "), ERROR_SUCCESS);
  ASSERT_EQ(set_text(L"InstallLocation", REG_EXPAND_SZ, L"%SystemRoot%\\tavolin"), ERROR_SUCCESS);
  const DWORD size = 1234;
  ASSERT_EQ(::RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&size),
                             sizeof size),
            ERROR_SUCCESS);
  ::RegCloseKey(key);

  const auto registry = system_uninstall_registry();
  const auto opened = registry->open(RegistryView::Bits64);
  ASSERT_TRUE(opened);
  EXPECT_EQ(registry->text(*opened, "tavolin-test-entry", "DisplayName"), "Tavolin Test App");
  const std::string location = registry->text(*opened, "tavolin-test-entry", "InstallLocation");
  EXPECT_THAT(location, ::testing::EndsWith("\\tavolin"));
  EXPECT_THAT(location, ::testing::Not(HasSubstr("%SystemRoot%")));
  EXPECT_EQ(registry->number(*opened, "tavolin-test-entry", "EstimatedSize"), 1234u);
  EXPECT_EQ(registry->text(*opened, "tavolin-test-entry", "NoSuchValue"), "");
  registry->close(*opened);
  ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY, 0);
}

TEST(Win32ServiceControl, NamesAServiceThatIsNotInstalled) {
  const auto state = query_service_state("tavolin-no-such-service");
  ASSERT_FALSE(state);
  EXPECT_THAT(state.error().text(), HasSubstr("(os error 1060)"));
  EXPECT_FALSE(send_service_control("tavolin-no-such-service", 128));
  EXPECT_FALSE(send_service_control("tavolin-no-such-service", 12));
}

}  // namespace
}  // namespace tav::platform
