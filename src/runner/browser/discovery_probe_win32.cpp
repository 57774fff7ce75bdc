// The runner's browser probe on Windows: the environment and the file system through their UTF-16
// calls (a profile or install folder under a name such as "Zoë" is found), and the App Paths
// registry keys through the platform layer.
#include <windows.h>

#include <cstdlib>

#include "base/text/utf16_win32.h"
#include "platform/registry.h"
#include "runner/browser/discovery.h"

namespace tav::runner::browser {
namespace {

class SystemBrowserProbe final : public BrowserProbe {
 public:
  std::optional<std::string> env_var(std::string_view name) const override {
    const auto wide_name = text::widen(name);
    if (!wide_name) return std::nullopt;
    const wchar_t* value = ::_wgetenv(wide_name->c_str());
    if (value == nullptr) return std::nullopt;
    return text::narrow(value);
  }

  bool is_file(const std::string& path) const override {
    const auto wide_path = text::widen(path);
    if (!wide_path || wide_path->empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(wide_path->c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  std::optional<std::string> app_path(std::string_view file_name) const override {
    return platform::app_path_lookup(file_name);
  }
};

}  // namespace

const BrowserProbe& system_browser_probe() {
  static const SystemBrowserProbe probe;
  return probe;
}

}  // namespace tav::runner::browser
