// The agent's places on Windows: the configuration and the state live in the ProgramData folder.
#include "platform/places.h"

#include <windows.h>

#include "base/text/utf16_win32.h"

namespace tav::platform {
namespace {

// The folder the environment variable ProgramData names, "C:\ProgramData" when it has none.
std::filesystem::path program_data() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD size = ::GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH + 1);
  if (size == 0 || size > MAX_PATH) return L"C:\\ProgramData";
  return std::filesystem::path(std::wstring(buffer, size));
}

}  // namespace

std::filesystem::path default_data_dir() { return program_data() / L"tavolin-agent"; }

std::filesystem::path default_config_path() { return default_data_dir() / L"agent.toml"; }

std::string host_name() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 256] = {};
  DWORD size = static_cast<DWORD>(std::size(buffer));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer, &size)) return {};
  return text::narrow(std::wstring_view(buffer, size));
}

}  // namespace tav::platform
