// The program that the Windows tests start (it is built beside the test programs). One mode per
// first argument:
//   window           a window "Tavolin test app" with an edit box, a "Copy" button, a list box
//                    and a check box; the button copies the edit box's text into the list box and
//                    the title ("copied: <text>") and writes "clicked: <text>" to standard output;
//                    "ready" is written once the window shows, "closing" when WM_CLOSE arrives;
//                    the controls are UI Automation elements of a provider tree (uia_provider.h)
//   echo             copies standard input to standard output line by line, then exits 0
//   env NAME         writes the value of NAME ("<unset>" when it has none) and exits 0
//   names            writes the name of each variable of its environment block, in the block's order
//   args ...         writes each argument on a line of its own
//   exit CODE        exits with CODE
//   parent           starts "sleep" as its child, writes the child's pid and sleeps
//   tree             starts "parent" as its child and sleeps: three processes in all
//   sleep            sleeps for 10 minutes
#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

#include "testing/win32/test_window.h"
#include "testing/win32/uia_provider.h"

namespace {

constexpr int kEditId = 101;
constexpr int kButtonId = 102;
constexpr int kListId = 103;
constexpr int kCheckId = 104;

void write_out(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                        nullptr);
  bytes.push_back('\n');
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  switch (message) {
    case WM_CREATE: {
      const auto instance = reinterpret_cast<LPCREATESTRUCTW>(l_param)->hInstance;
      ::CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL,
                        10, 10, 200, 24, window, reinterpret_cast<HMENU>(kEditId), instance, nullptr);
      ::CreateWindowExW(0, L"BUTTON", L"Copy", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 220, 10,
                        80, 24, window, reinterpret_cast<HMENU>(kButtonId), instance, nullptr);
      ::CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | LBS_NOTIFY, 10, 44, 290,
                        100, window, reinterpret_cast<HMENU>(kListId), instance, nullptr);
      ::CreateWindowExW(0, L"BUTTON", L"Checked", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 150, 120, 24,
                        window, reinterpret_cast<HMENU>(kCheckId), instance, nullptr);
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(w_param) == kButtonId && HIWORD(w_param) == BN_CLICKED) {
        wchar_t text[256] = {};
        ::GetDlgItemTextW(window, kEditId, text, 256);
        ::SendDlgItemMessageW(window, kListId, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
        ::SetWindowTextW(window, (std::wstring(L"copied: ") + text).c_str());
        write_out(std::wstring(L"clicked: ") + text);
      }
      return 0;
    case WM_CLOSE:
      write_out(L"closing");
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, w_param, l_param);
  }
}

int run_window() {
  HWND window = tav::testing::win32::create_test_window(L"TavolinTestApp", &window_procedure,
                                                        L"Tavolin test app", 330, 230);
  if (window == nullptr) return 3;
  // Its controls as UI Automation elements from a tree of its own, so that a client that walks no
  // child window (wine's) finds them too.
  using tav::testing::win32::UiaControlKind;
  tav::testing::win32::expose_uia_tree(window,
                                       {{::GetDlgItem(window, kEditId), UiaControlKind::Edit, L"Text"},
                                        {::GetDlgItem(window, kButtonId), UiaControlKind::Button, L""},
                                        {::GetDlgItem(window, kListId), UiaControlKind::List, L"Copied"},
                                        {::GetDlgItem(window, kCheckId), UiaControlKind::CheckBox, L""}});
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  ::SetFocus(::GetDlgItem(window, kEditId));
  write_out(L"ready");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (!::IsDialogMessageW(window, &message)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  return 0;
}

int run_echo() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  char buffer[4096];
  DWORD count = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    DWORD written = 0;
    ::WriteFile(output, buffer, count, &written, nullptr);
  }
  return 0;
}

int run_parent(const wchar_t* self, const wchar_t* child_mode = L"sleep") {
  std::wstring line = std::wstring(L"\"") + self + L"\" " + child_mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &started)) {
    return 4;
  }
  write_out(std::to_wstring(started.dwProcessId));
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ::Sleep(600000);
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count < 2) return 64;
  const std::wstring mode = args[1];
  if (mode == L"window") return run_window();
  if (mode == L"echo") return run_echo();
  if (mode == L"env" && count == 3) {
    wchar_t value[4096];
    const DWORD size = ::GetEnvironmentVariableW(args[2], value, 4096);
    write_out(size == 0 ? std::wstring(L"<unset>") : std::wstring(value, size));
    return 0;
  }
  if (mode == L"names") {
    wchar_t* const strings = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      // Per-drive folders have names that start with '=' ("=C:=C:\work").
      const std::wstring text = entry;
      write_out(text.substr(0, text.find(L'=', 1)));
    }
    if (strings != nullptr) ::FreeEnvironmentStringsW(strings);
    return 0;
  }
  if (mode == L"args") {
    for (int index = 2; index < count; ++index) write_out(args[index]);
    return 0;
  }
  if (mode == L"exit" && count == 3) return _wtoi(args[2]);
  if (mode == L"parent") return run_parent(args[0]);
  if (mode == L"tree") return run_parent(args[0], L"parent");
  if (mode == L"sleep") {
    ::Sleep(600000);
    return 0;
  }
  return 64;
}
