// The resource usage database folder of Windows and esentutl.exe, started by its full path in the
// system folder (never through the search path, which a user could put another program on).
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/srum_files.h"
#include "platform/wide_text.h"

namespace tav::platform {
namespace {

// The most of the tool's output that is kept; it prints a few lines.
constexpr std::size_t kMaxToolOutput = 1024 * 1024;

std::string system_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length > 0 && buffer != nullptr) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' '))
    text.pop_back();
  return utf16_to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

// One argument quoted the way the C runtime splits a command line.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (auto it = argument.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == argument.end()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += *it;
  }
  line += L'"';
}

std::wstring wide(const std::string& text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

bool is_valid_utf16(const std::wstring& text) {
  for (std::size_t index = 0; index < text.size(); ++index) {
    const wchar_t unit = text[index];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (index + 1 >= text.size() || text[index + 1] < 0xDC00 || text[index + 1] > 0xDFFF) return false;
      ++index;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

class Win32SrumFiles final : public SrumFiles {
 public:
  Result<std::vector<SrumFolderEntry>> list_folder() override {
    std::vector<SrumFolderEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(wide(std::string(kSrumFolder))), error);
    if (error) return Error(system_error_text(static_cast<DWORD>(error.value())));
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
      if (error) return Error(system_error_text(static_cast<DWORD>(error.value())));
      const std::wstring name = it->path().filename().wstring();
      const std::wstring path = it->path().wstring();
      SrumFolderEntry entry;
      if (is_valid_utf16(name)) entry.name = utf16_to_utf8(std::u16string(name.begin(), name.end()));
      entry.path = utf16_to_utf8(std::u16string(path.begin(), path.end()));
      entries.push_back(std::move(entry));
    }
    if (error) return Error(system_error_text(static_cast<DWORD>(error.value())));
    return entries;
  }

  Result<ToolRun> run_esentutl(const std::vector<std::string>& args) override {
    wchar_t system_folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system_folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return Error(system_error_text(GetLastError()));
    const std::wstring program = std::wstring(system_folder, length) + L"\\esentutl.exe";
    std::wstring line;
    append_quoted(line, program);
    for (const std::string& arg : args) {
      line += L' ';
      append_quoted(line, wide(arg));
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return Error(system_error_text(GetLastError()));
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_device;
    startup.hStdOutput = write_end;
    startup.hStdError = null_device;
    PROCESS_INFORMATION process{};
    std::vector<wchar_t> command(line.begin(), line.end());
    command.push_back(L'\0');
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    CloseHandle(write_end);
    if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
    if (!started) {
      CloseHandle(read_end);
      return Error(system_error_text(start_error));
    }
    CloseHandle(process.hThread);

    // The output is read on a thread of its own, so that the wait for the process stays bounded.
    std::string output;
    std::thread reader([read_end, &output] {
      char buffer[4096];
      DWORD got = 0;
      while (ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        if (output.size() < kMaxToolOutput)
          output.append(buffer, std::min<std::size_t>(got, kMaxToolOutput - output.size()));
      }
    });
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(kToolTimeoutSeconds) * 1000) !=
        WAIT_OBJECT_0) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    reader.join();
    CloseHandle(read_end);
    DWORD exit_code = 1;
    GetExitCodeProcess(process.hProcess, &exit_code);
    CloseHandle(process.hProcess);
    return ToolRun{static_cast<std::uint32_t>(exit_code), std::move(output)};
  }
};

}  // namespace

std::shared_ptr<SrumFiles> system_srum_files() { return std::make_shared<Win32SrumFiles>(); }

}  // namespace tav::platform
