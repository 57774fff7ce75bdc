// Finding the browser executable and the checks made before it is started.
//
// Discovery looks at the machine only through a `BrowserProbe`, so that its order of candidates can be
// tested without a browser installed. The candidate list keeps the Windows install layout (program
// folders, "chrome.exe", the App Paths registry); on Linux the runner's own probe answers the App
// Paths question from the usual install locations instead, so an installed Chromium is still found.
// None of these functions fails: each answers with a result or with nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/browser_product.h"

namespace tav::runner::browser {

using core::BrowserProduct;

// "chromium", "chrome", "edge": the name in status reports.
std::string_view browser_product_name(BrowserProduct product);
// "Chromium", "Chrome", "Edge": the name in messages.
std::string_view browser_product_display_name(BrowserProduct product);

// Browsers below this major version lack protocol features the runner relies on.
inline constexpr std::uint32_t MIN_BROWSER_MAJOR = 120;

// The refusal of a browser below `MIN_BROWSER_MAJOR`.
struct BrowserTooOld {
  BrowserProduct product;
  std::string version;

  // "<Product> <version> is older than 120, the minimum major version".
  std::string text() const;
};

// How discovery looks at the machine.
class BrowserProbe {
 public:
  virtual ~BrowserProbe() = default;
  // The variable's value when it is set and valid UTF-8.
  virtual std::optional<std::string> env_var(std::string_view name) const = 0;
  // True when `path` names an existing file that is not a directory.
  virtual bool is_file(const std::string& path) const = 0;
  // Where the executable `file_name` (such as "chrome.exe") is registered as installed.
  virtual std::optional<std::string> app_path(std::string_view file_name) const = 0;
};

// The runner's probe: the process environment and the file system; `app_path` answers "chrome.exe"
// with the first existing file of /usr/bin/chromium, /usr/bin/chromium-browser,
// /usr/bin/google-chrome-stable, /usr/bin/google-chrome, /opt/google/chrome/chrome, /snap/bin/chromium
// and "msedge.exe" with /usr/bin/microsoft-edge-stable, /usr/bin/microsoft-edge,
// /opt/microsoft/msedge/msedge.
const BrowserProbe& system_browser_probe();

// The configured path when it names a file (no discovery then), else `discover_chromium`.
std::optional<std::filesystem::path> find_chromium(const std::optional<std::filesystem::path>& configured,
                                                   const BrowserProbe& probe = system_browser_probe());

// The first candidate that is a file: TAVOLIN_CHROMIUM, CHROME_PATH, the install candidates of Chrome,
// Chromium and Edge, then each PATH entry (split at ";") with "chrome.exe" and "msedge.exe".
std::optional<std::string> discover_chromium(const BrowserProbe& probe);

// The product told by the executable's file name and folders (lossy UTF-8 for odd bytes).
BrowserProduct browser_product_from_path(std::string_view path);

// From Browser.getVersion's "product" and "userAgent": the version text and whether the browser is
// Edge.
std::pair<std::string, bool> browser_product_from_version(std::string_view product,
                                                          std::string_view user_agent);

// A refusal when the version's major number reads as a number below `MIN_BROWSER_MAJOR`; a major that
// does not read as a number is accepted.
std::optional<BrowserTooOld> version_too_old(BrowserProduct product, std::string_view version);

// The first argument that is (or assigns with "=") one of the proxy flags.
std::optional<std::string> args_set_proxy(const std::vector<std::string>& args);
// The first argument that is (or assigns with "=") one of the DevTools transport flags.
std::optional<std::string> args_open_devtools(const std::vector<std::string>& args);

}  // namespace tav::runner::browser
