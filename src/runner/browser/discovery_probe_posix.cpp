// The runner's browser probe on Linux: the environment, the file system, and the usual install
// places standing in for the App Paths registry keys.
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <span>

#include "base/text/utf8.h"
#include "runner/browser/discovery.h"

namespace tav::runner::browser {
namespace {

// Order is preference: `app_path` returns the first entry that exists, so with both installed
// "/usr/bin/chromium" wins over "/usr/bin/google-chrome".
constexpr std::array<const char*, 6> kLinuxChromePaths = {
    "/usr/bin/chromium",      "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable",
    "/usr/bin/google-chrome", "/opt/google/chrome/chrome", "/snap/bin/chromium"};
constexpr std::array<const char*, 3> kLinuxEdgePaths = {
    "/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge", "/opt/microsoft/msedge/msedge"};

class SystemBrowserProbe final : public BrowserProbe {
 public:
  std::optional<std::string> env_var(std::string_view name) const override {
    const char* value = std::getenv(std::string(name).c_str());
    // The null test must come first, since the text check reads the string. A value that is not
    // valid UTF-8 counts as unset.
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }

  bool is_file(const std::string& path) const override {
    struct stat info {};
    // `stat` follows links, so a link in /usr/bin to the real program counts as a file, while a
    // dangling link does not.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
  }

  std::optional<std::string> app_path(std::string_view file_name) const override {
    std::span<const char* const> known;
    // Callers ask by Windows executable name on every system; a name other than these two leaves
    // the span empty and yields nothing.
    if (file_name == "chrome.exe") known = kLinuxChromePaths;
    if (file_name == "msedge.exe") known = kLinuxEdgePaths;
    for (const char* path : known) {
      if (is_file(path)) return std::string(path);
    }
    return std::nullopt;
  }
};

}  // namespace

const BrowserProbe& system_browser_probe() {
  static const SystemBrowserProbe probe;
  return probe;
}

}  // namespace tav::runner::browser
