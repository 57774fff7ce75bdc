#include <windows.h>

#include <cstdlib>

#include "base/process_text.h"
#include "base/text/utf16_win32.h"

// The C runtime's own split of the UTF-16 command line, as a wide `main` receives it. (Taken from
// the runtime already loaded rather than from shell32's CommandLineToArgvW: loading shell32 and what
// it needs costs every start of the program more than the rest of its loading.)
namespace {
struct RuntimeStartupInfo {
  int new_mode;
};
}  // namespace
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                              RuntimeStartupInfo* startup);

namespace tav {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = nullptr;
  wchar_t** environment = nullptr;
  RuntimeStartupInfo startup{0};
  std::vector<std::string> args;
  if (::__wgetmainargs(&count, &wide, &environment, 0, &startup) != 0 || wide == nullptr) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(text::narrow(wide[i]));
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
