/*
 * Builds an ordered list of candidate paths from the probe's answers and takes the first that is a
 * file, so the order in which candidates are added is the order of preference. Separate text
 * checks tell the product from a path or from the browser's own version report, refuse a major
 * version that is too low, and find arguments that set a proxy or a DevTools transport. They share
 * no state, and the machine is looked at through the probe alone.
 */
#include "runner/browser/discovery.h"

#include <array>
#include <span>

#include <fmt/core.h>

#include "base/path_text.h"
#include "base/text/number.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"

namespace tav::runner::browser {
namespace {

constexpr std::array<std::string_view, 3> kInstallRootVariables = {"ProgramFiles", "ProgramFiles(x86)",
                                                                   "LocalAppData"};
// Edge is looked for under the 32-bit program folder first, and not under the user's local folder.
constexpr std::array<std::string_view, 2> kEdgeRootVariables = {"ProgramFiles(x86)", "ProgramFiles"};

constexpr std::array<std::string_view, 5> kProxyFlags = {
    "--proxy-server", "--proxy-pac-url", "--proxy-bypass-list", "--no-proxy-server", "--proxy-auto-detect"};
constexpr std::array<std::string_view, 4> kDevToolsFlags = {
    "--remote-debugging-port", "--remote-debugging-pipe", "--remote-debugging-address",
    "--remote-debugging-io-pipes"};

std::string_view without_trailing_backslashes(std::string_view text) {
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
  return text;
}

// Exactly one backslash ends up between the parts: "C:\Tools\" and "chrome.exe" give
// "C:\Tools\chrome.exe".
std::string join_backslash(std::string_view folder, std::string_view rest) {
  return fmt::format("{}\\{}", without_trailing_backslashes(folder), rest);
}

// A variable that is set but empty counts as unset; joined as a root it would give a path that
// starts at "\".
std::optional<std::string> non_empty_var(const BrowserProbe& probe, std::string_view name) {
  auto value = probe.env_var(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void add_under_roots(const BrowserProbe& probe, std::span<const std::string_view> variables,
                     std::string_view rest, std::vector<std::string>& out) {
  for (const auto variable : variables) {
    if (auto root = non_empty_var(probe, variable)) out.push_back(join_backslash(*root, rest));
  }
}

// The order decides between several installed browsers: Chrome's folders and its registered path
// come before Chromium, and Edge is last.
std::vector<std::string> install_candidates(const BrowserProbe& probe) {
  std::vector<std::string> candidates;
  add_under_roots(probe, kInstallRootVariables, "Google\\Chrome\\Application\\chrome.exe", candidates);
  if (auto path = probe.app_path("chrome.exe")) candidates.push_back(*path);
  add_under_roots(probe, kInstallRootVariables, "Chromium\\Application\\chrome.exe", candidates);
  add_under_roots(probe, kEdgeRootVariables, "Microsoft\\Edge\\Application\\msedge.exe", candidates);
  if (auto path = probe.app_path("msedge.exe")) candidates.push_back(*path);
  return candidates;
}

std::vector<std::string> search_path_candidates(const BrowserProbe& probe) {
  std::vector<std::string> candidates;
  const auto search_path = probe.env_var("PATH");
  if (!search_path) return candidates;
  std::string_view rest = *search_path;
  while (true) {
    const auto separator = rest.find(';');
    // For the last entry the separator is npos, and substr then takes the whole rest. A PATH of
    // "a;b" gives a\chrome.exe, a\msedge.exe, b\chrome.exe and b\msedge.exe.
    const auto entry = rest.substr(0, separator);
    candidates.push_back(join_backslash(entry, "chrome.exe"));
    candidates.push_back(join_backslash(entry, "msedge.exe"));
    if (separator == std::string_view::npos) break;
    rest.remove_prefix(separator + 1);
  }
  return candidates;
}

std::optional<std::string> first_flag(const std::vector<std::string>& args,
                                      std::span<const std::string_view> flags) {
  // Arguments form the outer loop, so the result is the earliest match on the command line,
  // whatever the order of the flags.
  for (const auto& arg : args) {
    for (const auto flag : flags) {
      const std::string_view text = arg;
      if (!text.starts_with(flag)) continue;
      // The flag must end the argument or be followed by "=": "--proxy-server=x" matches, a longer
      // name such as "--proxy-server-x" does not. The size test comes first, so the index stays
      // inside the text.
      if (text.size() == flag.size() || text[flag.size()] == '=') return arg;
    }
  }
  return std::nullopt;
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters stay as they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view browser_product_name(BrowserProduct product) {
  // The enum's value is the index into the name table, so both must keep the same order; a value
  // past the table's end reads as "chromium".
  const auto index = static_cast<std::size_t>(product);
  return index < core::kBrowserProductNames.size() ? core::kBrowserProductNames[index] : "chromium";
}

std::string_view browser_product_display_name(BrowserProduct product) {
  switch (product) {
    case BrowserProduct::Chromium:
      return "Chromium";
    case BrowserProduct::Chrome:
      return "Chrome";
    case BrowserProduct::Edge:
      return "Edge";
  }
  return "Chromium";
}

std::string BrowserTooOld::text() const {
  return fmt::format("{} {} is older than {}, the minimum major version",
                     browser_product_display_name(product), version, MIN_BROWSER_MAJOR);
}

std::optional<std::filesystem::path> find_chromium(const std::optional<std::filesystem::path>& configured,
                                                   const BrowserProbe& probe) {
  if (configured) {
    if (probe.is_file(path_to_utf8(*configured))) return configured;
    // A configured path that names no file gives nothing; falling back to discovery would start a
    // browser other than the one asked for.
    return std::nullopt;
  }
  auto found = discover_chromium(probe);
  if (!found) return std::nullopt;
  return path_from_utf8(*found);
}

std::optional<std::string> discover_chromium(const BrowserProbe& probe) {
  std::vector<std::string> candidates;
  // These two go first but are still only candidates: when one names no file, the search goes on
  // with the installed browsers.
  for (const auto variable : {"TAVOLIN_CHROMIUM", "CHROME_PATH"}) {
    if (auto path = non_empty_var(probe, variable)) candidates.push_back(*path);
  }
  for (auto& candidate : install_candidates(probe)) candidates.push_back(std::move(candidate));
  for (auto& candidate : search_path_candidates(probe)) candidates.push_back(std::move(candidate));
  for (auto& candidate : candidates) {
    if (probe.is_file(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

BrowserProduct browser_product_from_path(std::string_view path) {
  // Lower case and forward slashes let one set of patterns serve Windows and Linux paths.
  std::string text = ascii_lower(text::to_valid_utf8(path));
  for (auto& c : text) {
    if (c == '\\') c = '/';
  }
  const std::string_view whole = text;
  const auto slash = whole.rfind('/');
  std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (name.ends_with(".exe")) name.remove_suffix(4);
  // The prefix also covers names with a suffix, such as "microsoft-edge-stable".
  if (name == "msedge" || (name.size() >= 14 && name.starts_with("microsoft-edge")))
    return BrowserProduct::Edge;
  if (whole.find("/microsoft edge") != std::string_view::npos ||
      whole.find("/microsoft/edge/") != std::string_view::npos) {
    return BrowserProduct::Edge;
  }
  // Must come before the test for "chrome": in "C:\Program Files\Chromium\Application\chrome.exe"
  // both words occur, and the folder tells the product.
  if (whole.find("chromium") != std::string_view::npos) return BrowserProduct::Chromium;
  if (whole.find("chrome") != std::string_view::npos || whole.find("google") != std::string_view::npos) {
    return BrowserProduct::Chrome;
  }
  return BrowserProduct::Chromium;
}

std::pair<std::string, bool> browser_product_from_version(std::string_view product,
                                                          std::string_view user_agent) {
  const auto last_slash = product.rfind('/');
  // "HeadlessChrome/120.0.1" gives "120.0.1"; without a slash the whole text is taken as the
  // version.
  const auto after = last_slash == std::string_view::npos ? product : product.substr(last_slash + 1);
  std::string version(text::trim_white_space(after));
  const auto name = product.substr(0, product.find('/'));
  // The user agent is a second sign, for an Edge whose product name does not end in either form.
  const bool is_edge =
      name.ends_with("Edg") || name.ends_with("Edge") || user_agent.find(" Edg/") != std::string_view::npos;
  return {std::move(version), is_edge};
}

std::optional<BrowserTooOld> version_too_old(BrowserProduct product, std::string_view version) {
  // Only the part before the first dot counts: "119.0.1" is refused and "120.0.1" accepted. A text
  // without a dot is read whole.
  const auto major = text::parse_integer<std::uint32_t>(version.substr(0, version.find('.')));
  if (!major || *major >= MIN_BROWSER_MAJOR) return std::nullopt;
  return BrowserTooOld{product, std::string(version)};
}

std::optional<std::string> args_set_proxy(const std::vector<std::string>& args) {
  return first_flag(args, kProxyFlags);
}

std::optional<std::string> args_open_devtools(const std::vector<std::string>& args) {
  return first_flag(args, kDevToolsFlags);
}

}  // namespace tav::runner::browser
