// `agent.toml`: the administrator's configuration file of the runner, and the desktop app profiles
// it holds (the desktop worker protocol's `AppProfile` records, read here from TOML).
//
// Reading refuses only what cannot be read: malformed TOML, keys that are not members (at the top
// and in a profile; the message lists every accepted key), values of the wrong TOML kind or range,
// and a profile without `app`. Every fault names the path first, then shows the line and column of
// the offending key or value with the line marked beneath it. Checks of the values' content belong
// to the merge with the options (effective_config.h). The file is only ever read, never written.
//
// Limits: the file is read whole and refused above `kMaxConfigFileBytes`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "desktop/protocol/app_profile.h"

namespace tav::agent::config {

inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;

// The whole file. Absent scalars are none (an absent boolean differs from false), absent lists and
// the absent profile table are empty; `no_proxy` alone tells an empty list from an absent one.
// Paths are kept as written.
struct FileConfig {
  std::optional<std::string> server_url;
  std::optional<std::string> enrollment_token;  // a secret: never logged
  std::optional<std::string> enrollment_token_file;
  std::optional<std::string> state_dir;
  std::optional<std::string> chromium;
  std::vector<std::string> chromium_args;
  std::optional<bool> no_sandbox;
  std::optional<std::string> proxy;
  std::optional<std::vector<std::string>> no_proxy;
  std::optional<std::uint32_t> concurrency;
  std::optional<std::uint32_t> case_concurrency;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
  std::optional<std::string> ca_cert;
  std::optional<bool> explore;
  std::optional<std::uint32_t> explore_sessions;
  std::optional<bool> explore_desktop;
  std::optional<std::string> desktop_user;
  std::vector<std::string> desktop_apps;
  std::optional<bool> desktop_auto_reconnect;
  std::map<std::string, desktop::protocol::AppProfile> desktop_app_profiles;  // by app name, in byte order
  std::optional<bool> allow_admin_desktop_user;
  std::vector<std::string> desktop_spare;
  std::optional<bool> live_view;
  friend bool operator==(const FileConfig&, const FileConfig&) = default;
};

// Reads the file at `path`. Fails with "<path as given>: <cause>": the operating system's text when
// the file cannot be read, "stream did not contain valid UTF-8", or the position block and the
// message of the fault. Nothing of a refused file is returned.
Result<FileConfig> load_file_config(const std::filesystem::path& path);

// Reads the text of a configuration file; failures are the cause alone, without the path.
Result<FileConfig> read_file_config(std::string_view text);

}  // namespace tav::agent::config

template <>
struct tav::json::Record<tav::agent::config::FileConfig> {
  using T = tav::agent::config::FileConfig;
  static constexpr std::string_view name = "FileConfig";
  static constexpr RecordOptions options{.refuse_unknown = true};
  static constexpr auto members = std::tuple{
      optional("server_url", &T::server_url),
      optional("enrollment_token", &T::enrollment_token).secret(),
      optional("enrollment_token_file", &T::enrollment_token_file),
      optional("state_dir", &T::state_dir),
      optional("chromium", &T::chromium),
      defaulted("chromium_args", &T::chromium_args),
      optional("no_sandbox", &T::no_sandbox),
      optional("proxy", &T::proxy),
      optional("no_proxy", &T::no_proxy),
      optional("concurrency", &T::concurrency),
      optional("case_concurrency", &T::case_concurrency),
      optional("client_cert", &T::client_cert),
      optional("client_key", &T::client_key),
      optional("ca_cert", &T::ca_cert),
      optional("explore", &T::explore),
      optional("explore_sessions", &T::explore_sessions),
      optional("explore_desktop", &T::explore_desktop),
      optional("desktop_user", &T::desktop_user),
      defaulted("desktop_apps", &T::desktop_apps),
      optional("desktop_auto_reconnect", &T::desktop_auto_reconnect),
      defaulted("desktop_app_profiles", &T::desktop_app_profiles),
      optional("allow_admin_desktop_user", &T::allow_admin_desktop_user),
      defaulted("desktop_spare", &T::desktop_spare),
      optional("live_view", &T::live_view),
  };
};
