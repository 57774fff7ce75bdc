/*
 * Checks how a browser executable is found and how its product, version and arguments are judged.
 * Most searches run against a fake machine held in maps, so they do not depend on what is
 * installed. The fake also logs the file checks, which lets a test pin the order of candidates
 * even when none exists. The remaining tests feed tables of paths, versions and flags to functions
 * that need no probe.
 */
#include "runner/browser/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tav::runner::browser {
namespace {

using ::testing::ElementsAre;
using ::testing::Eq;
using ::testing::Optional;

// A machine described by its environment, its files and its registered applications; it records
// every path that discovery asks about, in order.
class FakeProbe final : public BrowserProbe {
 public:
  // The transparent comparator lets find take a string_view without building a string first.
  std::map<std::string, std::string, std::less<>> env;
  std::set<std::string, std::less<>> files;
  std::map<std::string, std::string, std::less<>> apps;
  // Mutable because is_file is const in the interface and still has to add to the log. Environment
  // and application lookups leave no entry here.
  mutable std::vector<std::string> asked;

  std::optional<std::string> env_var(std::string_view name) const override {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  }
  bool is_file(const std::string& path) const override {
    asked.push_back(path);
    return files.contains(path);
  }
  std::optional<std::string> app_path(std::string_view name) const override {
    const auto found = apps.find(name);
    if (found == apps.end()) return std::nullopt;
    return found->second;
  }
};

TEST(FindChromium, ConfiguredPathIsTheOnlyCandidate) {
  FakeProbe probe;
  probe.files = {"C:\\chrome.exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"};
  probe.env["ProgramFiles"] = "C:\\Program Files";
  EXPECT_THAT(find_chromium(std::filesystem::path("C:\\chrome.exe"), probe),
              Optional(Eq(std::filesystem::path("C:\\chrome.exe"))));
  // A configured path that is missing is not replaced by the installed Chrome. The next call, with
  // no configured path, finds that Chrome on the same probe.
  EXPECT_EQ(find_chromium(std::filesystem::path("C:\\missing.exe"), probe), std::nullopt);
  EXPECT_THAT(
      find_chromium(std::nullopt, probe),
      Optional(Eq(std::filesystem::path("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"))));
}

TEST(FindChromium, ConfiguredDirectoryIsNotABrowser) {
  // The temporary directory exists, so the result shows that existence alone does not make a
  // candidate.
  const auto directory = std::filesystem::temp_directory_path();
  EXPECT_EQ(find_chromium(directory), std::nullopt);
}

TEST(DiscoverChromium, EnvironmentVariablesComeFirstAndEmptyOrMissingArePassedOver) {
  FakeProbe probe;
  probe.env["TAVOLIN_CHROMIUM"] = "";
  probe.env["CHROME_PATH"] = "/opt/chrome";
  probe.files = {"/opt/chrome"};
  EXPECT_THAT(discover_chromium(probe), Optional(Eq("/opt/chrome")));

  // A set variable whose file is missing is passed over like the empty one above, and the search
  // goes on to CHROME_PATH.
  probe.env["TAVOLIN_CHROMIUM"] = "/missing";
  EXPECT_THAT(discover_chromium(probe), Optional(Eq("/opt/chrome")));
  // The hit is the last path asked about, so the search stops there.
  EXPECT_EQ(probe.asked.back(), "/opt/chrome");
}

TEST(DiscoverChromium, TriesInstallCandidatesInOrder) {
  FakeProbe probe;
  // The first value ends in two backslashes, yet the expected paths have one: trailing separators
  // are dropped before joining.
  probe.env = {
      {"ProgramFiles", "C:\\PF\\\\"}, {"ProgramFiles(x86)", "C:\\PF86"}, {"LocalAppData", "C:\\LAD"}};
  // Registered paths are candidates too and must pass is_file; neither is in files, so the search
  // finds nothing.
  probe.apps = {{"chrome.exe", "C:\\Reg\\chrome.exe"}, {"msedge.exe", "C:\\Reg\\msedge.exe"}};
  EXPECT_EQ(discover_chromium(probe), std::nullopt);
  // Products are tried as Chrome, Chromium, Edge, with the registered path after the directories
  // of its product. Edge asks the x86 directory first and does not ask LocalAppData.
  EXPECT_THAT(probe.asked, ElementsAre("C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                       "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
                                       "C:\\LAD\\Google\\Chrome\\Application\\chrome.exe",  //
                                       "C:\\Reg\\chrome.exe",                               //
                                       "C:\\PF\\Chromium\\Application\\chrome.exe",
                                       "C:\\PF86\\Chromium\\Application\\chrome.exe",
                                       "C:\\LAD\\Chromium\\Application\\chrome.exe",
                                       "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
                                       "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe",  //
                                       "C:\\Reg\\msedge.exe"));
}

TEST(DiscoverChromium, ChromeUnderLocalAppDataWinsOverChromiumAndEdge) {
  FakeProbe probe;
  probe.env = {{"ProgramFiles", "C:\\PF"}, {"LocalAppData", "C:\\LAD"}};
  // Chromium and Edge sit in ProgramFiles, which is tried before LocalAppData within a product.
  // Chrome still wins, because product ranks above directory.
  probe.files = {"C:\\PF\\Chromium\\Application\\chrome.exe",
                 "C:\\LAD\\Google\\Chrome\\Application\\chrome.exe",
                 "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"};
  EXPECT_THAT(discover_chromium(probe), Optional(Eq("C:\\LAD\\Google\\Chrome\\Application\\chrome.exe")));
}

TEST(DiscoverChromium, SearchPathKeepsEmptyEntries) {
  FakeProbe probe;
  // The empty middle entry yields paths that start with a backslash, and the trailing backslash of
  // the last entry is not doubled.
  probe.env["PATH"] = "C:\\a;;C:\\b\\";
  EXPECT_EQ(discover_chromium(probe), std::nullopt);
  // Both names are tried in one entry before the next, so Edge in the first directory would win
  // over Chrome in the last.
  EXPECT_THAT(probe.asked, ElementsAre("C:\\a\\chrome.exe", "C:\\a\\msedge.exe", "\\chrome.exe",
                                       "\\msedge.exe", "C:\\b\\chrome.exe", "C:\\b\\msedge.exe"));
}

TEST(SystemBrowserProbe, FindsTheInstalledChromium) {
  // This test asks the real machine and has nothing to compare where Chromium is not installed at
  // this path.
  if (!system_browser_probe().is_file("/usr/bin/chromium")) GTEST_SKIP() << "no /usr/bin/chromium";
  EXPECT_THAT(system_browser_probe().app_path("chrome.exe"), Optional(Eq("/usr/bin/chromium")));
  EXPECT_EQ(system_browser_probe().app_path("other.exe"), std::nullopt);
}

TEST(BrowserProductFromPath, TellsTheProduct) {
  struct Case {
    const char* path;
    BrowserProduct product;
  };
  // Matching ignores case and looks at directories as well as the file name. "CHROMIUM" wins over
  // a file called chrome, a google directory is enough for Chrome, and a path that names no known
  // product counts as Chromium.
  const Case cases[] = {
      {"C:\\Program Files\\Microsoft\\Edge\\Application\\MSEDGE.EXE", BrowserProduct::Edge},
      {"/usr/bin/microsoft-edge-stable", BrowserProduct::Edge},
      {"/usr/bin/microsoft-edg", BrowserProduct::Chromium},
      {"C:\\Program Files\\Microsoft Edge\\browser.exe", BrowserProduct::Edge},
      {"/opt/CHROMIUM/chrome", BrowserProduct::Chromium},
      {"/usr/bin/chromium", BrowserProduct::Chromium},
      {"C:\\Google\\Chrome\\Application\\chrome.exe", BrowserProduct::Chrome},
      {"/opt/google/browser", BrowserProduct::Chrome},
      {"/opt/browser/run", BrowserProduct::Chromium},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    EXPECT_EQ(browser_product_from_path(test_case.path), test_case.product);
  }
}

TEST(BrowserProductFromVersion, TakesTheVersionAndTellsEdge) {
  struct Case {
    const char* product;
    const char* user_agent;
    const char* version;
    bool is_edge;
  };
  // The version is the trimmed text after the last slash, so "a/b/ 7 " gives "7", and the whole
  // text where there is no slash. Edge may show in the product or only in the user agent, as in
  // the fourth case.
  const Case cases[] = {
      {"HeadlessChrome/120.0.6099.109", "Mozilla/5.0 HeadlessChrome/120", "120.0.6099.109", false},
      {"HeadlessEdg/121.0.0.0", "", "121.0.0.0", true},
      {"Edge/121.0", "", "121.0", true},
      {"Chrome/121.0", "Mozilla/5.0 Chrome/121 Edg/121.0", "121.0", true},
      {" 119.0 ", "", "119.0", false},
      {"a/b/ 7 ", "", "7", false},
      {"", "", "", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.product);
    const auto [version, is_edge] = browser_product_from_version(test_case.product, test_case.user_agent);
    EXPECT_EQ(version, test_case.version);
    EXPECT_EQ(is_edge, test_case.is_edge);
  }
}

TEST(VersionTooOld, RefusesMajorsBelow120Only) {
  const auto refusal = version_too_old(BrowserProduct::Edge, "119.0.6045.105");
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->text(), "Edge 119.0.6045.105 is older than 120, the minimum major version");
  EXPECT_THAT(version_too_old(BrowserProduct::Chromium, "119"),
              Optional(::testing::Field(&BrowserTooOld::version, "119")));
  // A leading plus is accepted: the major is read as 99 and refused.
  EXPECT_THAT(version_too_old(BrowserProduct::Chrome, "+99.1"), ::testing::Ne(std::nullopt));
  // Apart from 120 and 121, these have no plain major below 120 to read, and such a version is let
  // through. "1 20.0" is not taken as 1.
  for (const char* accepted : {"120.0.6099.109", "121", "", ".5", "x.1", "-1.0", "99999999999.0", "1 20.0"}) {
    SCOPED_TRACE(accepted);
    EXPECT_EQ(version_too_old(BrowserProduct::Chromium, accepted), std::nullopt);
  }
}

TEST(ArgumentChecks, MatchWholeFlagsOnly) {
  // The result is the first matching argument with its value, so --no-proxy-server is not the one
  // reported.
  EXPECT_THAT(args_set_proxy({"--mute", "--proxy-server=127.0.0.1:3128", "--no-proxy-server"}),
              Optional(Eq("--proxy-server=127.0.0.1:3128")));
  EXPECT_THAT(args_set_proxy({"--proxy-auto-detect"}), Optional(Eq("--proxy-auto-detect")));
  EXPECT_THAT(args_open_devtools({"--remote-debugging-port=9222"}),
              Optional(Eq("--remote-debugging-port=9222")));
  EXPECT_THAT(args_open_devtools({"--remote-debugging-io-pipes"}),
              Optional(Eq("--remote-debugging-io-pipes")));
  // Near misses: a longer flag name, another case, or no leading dashes. Each is tried against
  // both checks.
  for (const char* allowed : {"--proxy-servers", "--Proxy-Server=x", "--remote-debugging-portal",
                              "proxy-server", "--remote-debugging-targets=x"}) {
    SCOPED_TRACE(allowed);
    EXPECT_EQ(args_set_proxy({allowed}), std::nullopt);
    EXPECT_EQ(args_open_devtools({allowed}), std::nullopt);
  }
}

}  // namespace
}  // namespace tav::runner::browser
