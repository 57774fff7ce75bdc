// The runner's settings: the `run` options laid over `agent.toml` and completed with built-in
// defaults into one checked `EffectiveConfig`.
//
// Precedence, for every setting: the option (which the command-line parser already filled from
// its TAVOLIN_* variable when the option was not given), else the key of `agent.toml`, else the
// default. A present value wins even when it is empty or zero; a flag can only switch a setting on.
// The checks run in a fixed order and the first failing one is the whole answer: no warnings, no
// partial configuration. Built once at start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/environment.h"
#include "agent/config/file_config.h"
#include "agent/config/upstream_proxy.h"
#include "base/error.h"

namespace tav::agent::config {

// The options of the `run` subcommand, each already resolved against its environment variable.
struct RunArgs {
  std::optional<std::filesystem::path> config;
  std::optional<std::string> server_url;
  std::optional<std::string> enrollment_token;  // a secret: never logged
  std::optional<std::filesystem::path> state_dir;
  std::optional<std::filesystem::path> chromium;
  bool no_sandbox = false;
  std::optional<std::string> proxy;
  std::optional<std::string> no_proxy;  // comma-separated
  std::optional<std::uint32_t> concurrency;
  std::optional<std::uint32_t> case_concurrency;
  std::optional<std::filesystem::path> client_cert;
  std::optional<std::filesystem::path> client_key;
  std::optional<std::filesystem::path> ca_cert;
  bool explore = false;
  std::optional<std::uint32_t> explore_sessions;
  bool explore_desktop = false;
  std::optional<std::string> desktop_user;
  std::optional<std::string> desktop_apps;  // comma-separated, or "*"
};

struct EffectiveConfig {
  std::string server_url;                       // as given: begins with "http://" or "https://"
  std::optional<std::string> enrollment_token;  // never empty; a secret, never logged
  std::filesystem::path state_dir;
  std::optional<std::filesystem::path> chromium;
  std::vector<std::string> chromium_args;  // neither sets a proxy nor opens DevTools
  bool no_sandbox = false;
  UpstreamProxy upstream_proxy;
  std::uint32_t concurrency = 2;       // at least 1
  std::uint32_t case_concurrency = 2;  // at least 1
  std::uint32_t explore_sessions = 0;  // 0 exactly when exploration is off
  bool explore_desktop = false;
  std::optional<std::filesystem::path> client_cert;
  std::optional<std::filesystem::path> client_key;
  std::optional<std::filesystem::path> ca_cert;
  std::optional<std::string> desktop_user;  // never blank
  std::vector<std::string> desktop_apps;
  std::map<std::string, desktop::protocol::AppProfile> desktop_app_profiles;  // each with a non-blank `app`
  std::vector<std::string> desktop_spare;
  bool desktop_auto_reconnect = false;
  bool allow_admin_desktop_user = false;
  bool live_view = true;
};

// What the configuration reads of the system besides its inputs; tests give their own.
struct ConfigContext {
  // Where `agent.toml` is looked for when no path is given.
  std::filesystem::path default_config_path;
  // The default state directory.
  std::filesystem::path data_dir;
  // HTTPS_PROXY, HTTP_PROXY and NO_PROXY (also in lower case) for the upstream proxy.
  EnvironmentLookup environment;

  // The places of this system and the process environment.
  static ConfigContext of_system();
};

// The default location of `agent.toml`.
std::filesystem::path default_config_path();

// Merges the file and the options (their `config` is not read) and checks the result. Fails with
// the first failing check's message.
Result<EffectiveConfig> merge_config(FileConfig file, RunArgs options,
                                     const ConfigContext& context = ConfigContext::of_system());

// For `run`: reads the file that the options name (a missing file is an error), else the file at
// the default location when it exists (an unreachable one counts as absent), else nothing; then
// merges.
Result<EffectiveConfig> load_run_config(RunArgs options,
                                        const ConfigContext& context = ConfigContext::of_system());

// For the Windows service and the installer: reads `path`, or the default location, which must
// exist; then merges with every option absent.
Result<EffectiveConfig> load_config(const std::optional<std::filesystem::path>& path,
                                    const ConfigContext& context = ConfigContext::of_system());

}  // namespace tav::agent::config
