#include "agent/config/effective_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::config {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::system_error_text;
using ::tav::testing::toml_path_text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;

// A context whose environment holds only `variables`.
ConfigContext context_with(std::map<std::string, std::string> variables = {},
                           std::filesystem::path default_config = "/nonexistent/agent.toml") {
  return ConfigContext{
      .default_config_path = std::move(default_config),
      .data_dir = "/data/tavolin-agent",
      .environment = [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(std::string(name));
        if (found == variables.end()) return std::nullopt;
        return found->second;
      }};
}

FileConfig file_from(std::string_view toml) {
  auto file = read_file_config(toml);
  EXPECT_TRUE(file.has_value()) << file.error().text();
  return file ? file.value() : FileConfig{};
}

Result<EffectiveConfig> merge(std::string_view toml, RunArgs options = {}) {
  return merge_config(file_from(toml), std::move(options), context_with());
}

constexpr std::string_view kServer = "server_url = \"https://tavolin.example\"\n";

using ConfigFiles = ::tav::testing::TempDirTest;

TEST(MergeConfig, FillsDefaultsWhenNothingElseIsGiven) {
  auto config = merge(kServer);
  ASSERT_TRUE(config.has_value()) << config.error().text();
  const EffectiveConfig& value = config.value();
  EXPECT_EQ(value.server_url, "https://tavolin.example");
  EXPECT_FALSE(value.enrollment_token.has_value());
  EXPECT_EQ(value.state_dir, "/data/tavolin-agent");
  EXPECT_EQ(value.concurrency, 2u);
  EXPECT_EQ(value.case_concurrency, 2u);
  EXPECT_EQ(value.explore_sessions, 0u);
  EXPECT_FALSE(value.explore_desktop);
  EXPECT_FALSE(value.no_sandbox);
  EXPECT_TRUE(value.live_view);
  EXPECT_FALSE(value.desktop_auto_reconnect);
  EXPECT_FALSE(value.allow_admin_desktop_user);
  EXPECT_FALSE(value.chromium.has_value());
  EXPECT_THAT(value.upstream_proxy.bypass, ElementsAre("localhost", "127.0.0.0/8", "::1"));
}

TEST(MergeConfig, OptionsWinOverKeysEvenWhenEmptyOrZero) {
  auto config = merge(std::string(kServer) + R"(
enrollment_token = "from-file"
state_dir = "/file/state"
chromium = "/file/chromium"
concurrency = 4
case_concurrency = 0
client_cert = "file.pem"
desktop_user = "file-user"
desktop_apps = ["file-app"]
live_view = false
desktop_spare = ["keep"]
)",
                      RunArgs{.server_url = "http://option",
                              .enrollment_token = "from-option",
                              .state_dir = "/option/state",
                              .concurrency = 3,
                              .case_concurrency = 1,
                              .desktop_user = "option-user",
                              .desktop_apps = " a, b,,c "});
  ASSERT_TRUE(config.has_value()) << config.error().text();
  const EffectiveConfig& value = config.value();
  EXPECT_EQ(value.server_url, "http://option");
  EXPECT_EQ(value.enrollment_token, "from-option");
  EXPECT_EQ(value.state_dir, "/option/state");
  EXPECT_EQ(value.chromium, std::filesystem::path("/file/chromium"));
  EXPECT_EQ(value.client_cert, std::filesystem::path("file.pem"));
  EXPECT_EQ(value.concurrency, 3u);
  EXPECT_EQ(value.case_concurrency, 1u);
  EXPECT_EQ(value.desktop_user, "option-user");
  EXPECT_THAT(value.desktop_apps, ElementsAre("a", "b", "c"));
  EXPECT_FALSE(value.live_view);
  EXPECT_THAT(value.desktop_spare, ElementsAre("keep"));
}

TEST(MergeConfig, FlagsOnlySwitchOn) {
  auto from_file = merge(std::string(kServer) + "no_sandbox = true\nexplore = true\n");
  ASSERT_TRUE(from_file.has_value()) << from_file.error().text();
  EXPECT_TRUE(from_file.value().no_sandbox);
  EXPECT_EQ(from_file.value().explore_sessions, 2u);

  auto from_option = merge(std::string(kServer) + "no_sandbox = false\nexplore = false\n",
                           RunArgs{.no_sandbox = true, .explore = true, .explore_sessions = 5});
  ASSERT_TRUE(from_option.has_value()) << from_option.error().text();
  EXPECT_TRUE(from_option.value().no_sandbox);
  EXPECT_EQ(from_option.value().explore_sessions, 5u);
}

struct MergeCase {
  const char* what;
  std::string toml;
  RunArgs options;
  const char* message;  // the whole message when the merge fails; nullptr when it passes
};

TEST(MergeConfig, ChecksInOrderAndReportsTheFirstFailure) {
  const std::string server(kServer);
  const MergeCase cases[] = {
      {"no server", "", {}, "server_url is not set (config file, --server-url or TAVOLIN_SERVER_URL)"},
      {"empty option hides the key", server, RunArgs{.server_url = ""}, "server_url must be an http(s) URL"},
      {"scheme in capitals", "server_url = \"HTTPS://x\"", {}, "server_url must be an http(s) URL"},
      {"leading blank", "server_url = \" https://x\"", {}, "server_url must be an http(s) URL"},
      {"bare http scheme", "server_url = \"http://\"", {}, nullptr},
      {"bare https scheme", "server_url = \"https://\"", {}, nullptr},
      {"key concurrency 0", server + "concurrency = 0", {}, "concurrency must be at least 1"},
      {"option rescues concurrency", server + "concurrency = 0", RunArgs{.concurrency = 3}, nullptr},
      {"option concurrency 0", server + "concurrency = 4", RunArgs{.concurrency = 0},
       "concurrency must be at least 1"},
      {"case concurrency 0", server, RunArgs{.case_concurrency = 0}, "case_concurrency must be at least 1"},
      {"exploration sessions 0",
       server + "explore = true\nexplore_sessions = 0",
       {},
       "explore_sessions must be at least 1"},
      {"exploration off ignores 0", server + "explore = false\nexplore_sessions = 0", {}, nullptr},
      {"blank desktop user",
       server + "desktop_user = \"   \"\nexplore = true\nexplore_desktop = true",
       {},
       "explore_desktop needs explore = true and desktop_user: it explores the apps of the desktop that runs "
       "desktop tests"},
      {"explore desktop without explore", server + "desktop_user = \"u\"\ndesktop_apps = [\"*\"]",
       RunArgs{.explore_desktop = true},
       "explore_desktop needs explore = true and desktop_user: it explores the apps of the desktop that runs "
       "desktop tests"},
      {"explore desktop",
       server + "desktop_user = \"u\"\ndesktop_apps = [\"*\"]\nexplore = true\nexplore_desktop = true",
       {},
       nullptr},
      {"profiles satisfy the desktop user",
       server + "desktop_user = \"u\"\n[desktop_app_profiles.n]\napp = \"n.exe\"",
       {},
       nullptr},
      {"desktop apps of commas", server + "desktop_user = \"u\"\ndesktop_apps = [\"x\"]",
       RunArgs{.desktop_apps = " , ,, "},
       "desktop_user is set but desktop_apps lists no app (names from `tavolin-agent desktop apps`, or "
       "\"*\")"},
      {"proxy argument",
       server + "chromium_args = [\"--mute-audio\", \"--proxy-server=http://p:3128\", \"--no-proxy-server\"]",
       {},
       "chromium_args sets a proxy (--proxy-server=http://p:3128): runs go through the runner's guard proxy; "
       "set "
       "the upstream proxy with proxy (and no_proxy)"},
      {"similar argument",
       server + "chromium_args = [\"--proxy-servers\", \"--remote-debugging-portal\"]",
       {},
       nullptr},
      {"devtools argument",
       server + "chromium_args = [\"--remote-debugging-port=9222\"]",
       {},
       "chromium_args opens DevTools (--remote-debugging-port=9222): the runner speaks to the browser over "
       "its pipes "
       "only, so that no other process can drive it"},
      {"bad proxy", server, RunArgs{.proxy = "socks5://p:1080"},
       "proxy \"socks5://p:1080\": only http:// proxies are supported"},
      {"blank profile app",
       server + "[desktop_app_profiles.b]\napp = \" \"\n[desktop_app_profiles.a]\napp = \"\"",
       {},
       "desktop_app_profiles.a: app must not be empty"},
      {"only the first failure",
       server + "concurrency = 0\n[desktop_app_profiles.a]\napp = \"\"",
       {},
       "concurrency must be at least 1"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = merge(c.toml, c.options);
    if (c.message == nullptr) {
      EXPECT_TRUE(config.has_value()) << config.error().text();
    } else {
      EXPECT_THAT(config, FailsWith(c.message));
    }
  }
}

TEST(MergeConfig, KeepsTheServerUrlAndDesktopUserAsGiven) {
  auto config =
      merge("server_url = \"https://x/base/\"\ndesktop_user = \" tester \"\ndesktop_apps = [\"*\"]");
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config.value().server_url, "https://x/base/");
  EXPECT_EQ(config.value().desktop_user, " tester ");
}

TEST_F(ConfigFiles, EnrollmentTokenComesFromOptionKeyOrFile) {
  const std::string token_file = write("token.txt", "\t abc\r\n");
  const std::string blank_file = write("blank.txt", " \n\n\u3000");
  const std::string missing = (root_ / "missing.txt").string();
  const std::string server(kServer);
  struct Case {
    const char* what;
    std::string toml;
    RunArgs options;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"file", server + "enrollment_token_file = \"" + toml_path_text(token_file) + "\"", {}, "abc"},
      {"blank file",
       server + "enrollment_token_file = \"" + toml_path_text(blank_file) + "\"",
       {},
       std::nullopt},
      {"key hides the file",
       server + "enrollment_token = \"k\"\nenrollment_token_file = \"" + toml_path_text(missing) + "\"",
       {},
       "k"},
      {"empty option hides key and file",
       server + "enrollment_token = \"k\"\nenrollment_token_file = \"" + toml_path_text(token_file) + "\"",
       RunArgs{.enrollment_token = ""}, std::nullopt},
      {"blank key stays a token", server + "enrollment_token = \" \"", {}, " "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto config = merge(c.toml, c.options);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_EQ(config.value().enrollment_token, c.token);
  }
  EXPECT_THAT(merge(server + "enrollment_token_file = \"" + toml_path_text(missing) + "\""),
              FailsWith(system_error_text(missing, "No such file or directory", 2)));
  const std::string latin1 = write("latin1.txt", "\xe9");
  EXPECT_THAT(merge(server + "enrollment_token_file = \"" + toml_path_text(latin1) + "\""),
              FailsWith(latin1 + ": stream did not contain valid UTF-8"));
}

TEST(MergeConfig, ResolvesTheUpstreamProxyFromTheLayers) {
  const auto context = context_with({{"HTTPS_PROXY", "http://secure:8443"},
                                     {"http_proxy", "http://plain"},
                                     {"NO_PROXY", " a.example, ,b.example "}});
  auto from_environment = merge_config(file_from(kServer), RunArgs{}, context);
  ASSERT_TRUE(from_environment.has_value()) << from_environment.error().text();
  const UpstreamProxy& upstream = from_environment.value().upstream_proxy;
  EXPECT_EQ(upstream.tunnel, (ProxyEndpoint{.host = "secure", .port = 8443}));
  EXPECT_EQ(upstream.plain, (ProxyEndpoint{.host = "plain", .port = 80}));
  EXPECT_THAT(upstream.bypass, ElementsAre("a.example", "b.example", "localhost", "127.0.0.0/8", "::1"));

  // An empty list in the file is a list: NO_PROXY is not consulted.
  auto empty_list = merge_config(file_from(std::string(kServer) + "no_proxy = []"), RunArgs{}, context);
  ASSERT_TRUE(empty_list.has_value()) << empty_list.error().text();
  EXPECT_THAT(empty_list.value().upstream_proxy.bypass, ElementsAre("localhost", "127.0.0.0/8", "::1"));

  auto configured = merge_config(file_from(std::string(kServer) + "proxy = \"http://u:p@file:3128\""),
                                 RunArgs{.no_proxy = "x, y"}, context);
  ASSERT_TRUE(configured.has_value()) << configured.error().text();
  const ProxyEndpoint expected{.host = "file", .port = 3128, .authorization = "Basic dTpw"};
  EXPECT_EQ(configured.value().upstream_proxy.tunnel, expected);
  EXPECT_EQ(configured.value().upstream_proxy.plain, expected);
  EXPECT_THAT(configured.value().upstream_proxy.bypass,
              ElementsAre("x", "y", "localhost", "127.0.0.0/8", "::1"));
}

TEST_F(ConfigFiles, RunReadsTheNamedFileOrTheDefaultOneWhenItExists) {
  const std::string missing = (root_ / "agent.toml").string();
  EXPECT_THAT(load_run_config(RunArgs{.config = missing}, context_with()),
              FailsWith(system_error_text(missing, "No such file or directory", 2)));
  // No file at the default place: an empty configuration, so only the server URL is missing.
  EXPECT_THAT(load_run_config(RunArgs{}, context_with({}, missing)),
              FailsWith("server_url is not set (config file, --server-url or TAVOLIN_SERVER_URL)"));
  EXPECT_THAT(load_run_config(RunArgs{.server_url = "http://x"}, context_with({}, missing)),
              ::tav::testing::Succeeds());

  const std::string present = write("present.toml", "server_url = \"https://from-default\"\nconcurrency = 0");
  EXPECT_THAT(load_run_config(RunArgs{.concurrency = 1}, context_with({}, present)),
              ::tav::testing::Succeeds());
  EXPECT_THAT(load_run_config(RunArgs{}, context_with({}, present)),
              FailsWith("concurrency must be at least 1"));
  const std::string broken = write("broken.toml", "server-url = 1");
  EXPECT_THAT(load_run_config(RunArgs{}, context_with({}, broken)),
              FailsWith(StartsWith(broken + ": TOML parse error")));
}

TEST_F(ConfigFiles, ServiceAndInstallerNeedTheirFile) {
  const std::string missing = (root_ / "agent.toml").string();
  EXPECT_THAT(load_config(std::nullopt, context_with({}, missing)),
              FailsWith(system_error_text(missing, "No such file or directory", 2)));
  const std::string file = write("agent.toml", "server_url = \"https://s\"\nexplore = true");
  auto config = load_config(file, context_with());
  ASSERT_TRUE(config.has_value()) << config.error().text();
  EXPECT_EQ(config.value().explore_sessions, 2u);
}

}  // namespace
}  // namespace tav::agent::config
