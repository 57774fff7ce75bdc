// `desktop reconnect`: connects the desktop user's disconnected session to the physical console. It
// asks the running runner service first (which owns the desktop and moves the session itself) and
// waits up to 20 half-second looks for the session to become active; when the service cannot be
// asked it moves the session itself. One line says what happened: on the standard output for
// success, on the standard error (beginning "error: ") otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop_platform.h"

namespace tav::agent::engines {

inline constexpr int kReconnectTries = 20;
inline constexpr auto kReconnectLook = std::chrono::milliseconds(500);

struct ConsoleCommandIo {
  std::function<void(const std::string&)> out;
  std::function<void(const std::string&)> err;
  // The pause between two looks at the session.
  std::function<void(std::chrono::milliseconds)> pause;
};

// 0: done, or nothing to do; 1: failed; 2: no account to work on.
int desktop_console_command(const std::optional<std::filesystem::path>& config,
                            const std::optional<std::string>& user, platform::DesktopPlatform& platform,
                            const ConsoleCommandIo& io);

}  // namespace tav::agent::engines
