// The scripted SAP GUI session of the tests (sap_scenario.h) served from a process of its own, as
// SAP GUI serves the worker. One mode per first argument:
//   (none)          the session, registered in the running object table until the standard input
//                   closes
//   bench           the same with the bench's session of 2,000 components
//   window FILE     the session together with a window of SAP GUI's session class, titled as the
//                   session's main window, whose labels UI Automation finds (uia_provider.h): the
//                   app that the worker opens. Closing the window writes
//                   the calls that the session took to FILE (a line "<Id>: <call>" per call, objects
//                   in tree order) and ends the program.
// Exit status 2 when the session cannot be registered, 3 when the window cannot be made.
#include <objbase.h>
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/utf16_win32.h"
#include "sap_scenario.h"
#include "testing/win32/sap_standin.h"
#include "testing/win32/test_window.h"
#include "testing/win32/uia_provider.h"

namespace {

using tav::platform::FakeSapObject;
using tav::platform::FakeSapObjectPtr;

// What the window's procedure needs: the session whose calls it writes, and where.
struct SessionWindow {
  const tav::desktop::testing::SapScenario* scenario = nullptr;
  std::filesystem::path calls_file;
};

std::string text_of(const FakeSapObjectPtr& object, std::string_view property) {
  const auto value = object->get(property);
  return value ? FakeSapObject::value_text(*value).value_or("") : std::string();
}

std::int32_t number_of(const FakeSapObjectPtr& object, std::string_view property) {
  const auto value = object->get(property);
  return value ? FakeSapObject::value_i32(*value).value_or(0) : 0;
}

void collect_calls(const FakeSapObjectPtr& object, std::string& calls) {
  const std::string name = text_of(object, "Id");
  for (const std::string& call : object->log) calls += name + ": " + call + "\n";
  for (const FakeSapObjectPtr& child : object->children) collect_calls(child, calls);
}

void write_calls(const SessionWindow& session) {
  std::string calls;
  collect_calls(session.scenario->main_window, calls);
  collect_calls(session.scenario->modal, calls);
  std::ofstream(session.calls_file, std::ios::binary) << calls;
}

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  switch (message) {
    case WM_CREATE:
      ::SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTW>(l_param)->lpCreateParams));
      return 0;
    case WM_CLOSE:
      // Before the window goes: whoever closed it may end the process once it is gone.
      write_calls(*reinterpret_cast<const SessionWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA)));
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, w_param, l_param);
  }
}

int run_session_window(const tav::desktop::testing::SapScenario& scenario, const wchar_t* calls_file) {
  SessionWindow session{&scenario, std::filesystem::path(calls_file)};
  const std::wstring title = tav::text::widen(text_of(scenario.main_window, "Text")).value_or(L"");
  HWND window = tav::testing::win32::create_test_window(L"SAP_FRONTEND_SESSION", &session_window_procedure,
                                                        title.c_str(), 640, 480, &session);
  if (window == nullptr) return 3;
  // SAP GUI draws the session's controls in its window: here each component of the main window's
  // user area is a label at its place, named by its SAP name, so that UI Automation finds content
  // in the window as it does in SAP GUI's.
  std::vector<tav::testing::win32::UiaControl> labels;
  for (const FakeSapObjectPtr& component : scenario.user_area->children) {
    const std::wstring name = tav::text::widen(text_of(component, "Name")).value_or(L"");
    HWND label = ::CreateWindowExW(0, L"STATIC", name.c_str(), WS_CHILD | WS_VISIBLE,
                                   number_of(component, "ScreenLeft"), number_of(component, "ScreenTop"),
                                   number_of(component, "Width"), number_of(component, "Height"), window,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (label != nullptr) labels.push_back({label, tav::testing::win32::UiaControlKind::Text, L""});
  }
  if (!tav::testing::win32::expose_uia_tree(window, std::move(labels))) return 3;
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

void wait_for_input_end() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[64];
  DWORD read = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr) return 64;
  const std::wstring_view mode = count > 1 ? std::wstring_view(args[1]) : std::wstring_view();
  if (mode == L"window" && count != 3) return 64;
  if (FAILED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  int status = 0;
  {
    const auto scenario = tav::desktop::testing::sap_scenario();
    const auto entry = mode == L"bench" ? tav::desktop::testing::sap_bench_entry() : scenario.entry;
    const tav::testing::win32::SapStandInRegistration registration(entry);
    if (!registration.registered()) {
      status = 2;
    } else if (mode == L"window") {
      status = run_session_window(scenario, args[2]);
    } else {
      wait_for_input_end();
    }
  }
  ::CoUninitialize();
  ::LocalFree(args);
  return status;
}
