#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdlib>

#include "base/process_text.h"
#include "base/text/utf16_win32.h"

namespace tav {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(text::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const auto wide_name = text::widen(name);
  if (!wide_name) return std::nullopt;
  const wchar_t* value = ::_wgetenv(wide_name->c_str());
  if (value == nullptr) return std::nullopt;
  return text::narrow(value);
}

}  // namespace tav
