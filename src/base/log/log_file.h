// The service's log file `agent.log` with its one-step rotation to `agent.log.1`.
//
// Rotation happens only when the file is opened, once per service start: a log larger than 16 MiB
// becomes `agent.log.1` (replacing the earlier one) and a new `agent.log` begins; a running service
// never rotates, so its log may grow past the threshold until the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/sinks/sink.h>

namespace tav::log {

inline constexpr std::string_view kLogFileName = "agent.log";
inline constexpr std::string_view kPreviousLogFileName = "agent.log.1";
// A log of exactly this size stays in place; one byte more is rotated.
inline constexpr std::uintmax_t kLogRotationThreshold = 16 * 1024 * 1024;

// Creates `logs_dir` with its missing parents, rotates `agent.log` there as above and opens it for
// appending (created when missing). Failures to create the folder, read the size or rename are
// ignored: the log then keeps growing. Returns nullptr when the file cannot be opened, and the
// service runs without a log. Each event is appended as one whole line.
std::shared_ptr<spdlog::sinks::sink> open_agent_log(const std::filesystem::path& logs_dir);

}  // namespace tav::log
