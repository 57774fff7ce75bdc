// The runner's state files: `state.json` (what enrolment gave the runner) and `config.json` (the
// configuration the server last applied, without its secret values), both in the state directory.
//
// Both are written whole and privately (platform/private_file.h) in the indented layout, and read
// whole: a missing file reads as none, any other failure names the file's full path. Readers skip
// unknown members (the next write drops them), refuse a member given twice or missing, and take the
// array form of the record too.
//
// Limits: a state file is refused above `kMaxStateFileBytes`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "agent/wire/runner_config.h"
#include "base/error.h"
#include "base/json/record.h"

namespace tav::agent::config {

// The largest state file read; `config.json` holds the monitors' scripts.
inline constexpr std::size_t kMaxStateFileBytes = 64 * 1024 * 1024;

// What enrolment gave the runner.
struct State {
  std::string server_url;  // the server URL in force when the state was written
  std::string instance_id;
  std::string token;  // the runner token: a secret, never logged
  friend bool operator==(const State&, const State&) = default;
};

// The configuration last applied.
struct Applied {
  std::string artifact;
  wire::TavolinAgentConfig config;
  friend bool operator==(const Applied&, const Applied&) = default;
};

// Reads `state.json` in `state_dir`: none when it does not exist; "<path>: <cause>" otherwise.
Result<std::optional<State>> read_state_file(const std::filesystem::path& state_dir);

// Writes `state.json` in `state_dir` (created when missing). Fails with the operating system's text.
Result<void> write_state_file(const std::filesystem::path& state_dir, const State& state);

// Reads `config.json` in `state_dir`: none when it does not exist; "<path>: <cause>" otherwise.
Result<std::optional<Applied>> read_applied_config(const std::filesystem::path& state_dir);

// Writes `config.json` in `state_dir` with the configuration's secret values taken out (the
// caller's record keeps them). With none, removes the file; that never fails.
Result<void> write_applied_config(const std::filesystem::path& state_dir,
                                  const std::optional<Applied>& applied);

}  // namespace tav::agent::config

template <>
struct tav::json::Record<tav::agent::config::State> {
  using T = tav::agent::config::State;
  static constexpr std::string_view name = "State";
  static constexpr auto members = std::tuple{
      required("server_url", &T::server_url),
      required("instance_id", &T::instance_id),
      required("token", &T::token).secret(),
  };
};

template <>
struct tav::json::Record<tav::agent::config::Applied> {
  using T = tav::agent::config::Applied;
  static constexpr std::string_view name = "Applied";
  static constexpr auto members = std::tuple{
      required("artifact", &T::artifact),
      required("config", &T::config),
  };
};
