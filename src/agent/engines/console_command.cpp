#include "agent/engines/console_command.h"

#include <fmt/format.h>

#include "agent/config/file_config.h"
#include "base/path_text.h"
#include "platform/places.h"

namespace tav::agent::engines {
namespace {

std::string console_trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

int desktop_console_command(const std::optional<std::filesystem::path>& config,
                            const std::optional<std::string>& user, platform::DesktopPlatform& platform,
                            const ConsoleCommandIo& io) {
  std::string account = user ? console_trim(*user) : std::string();
  if (account.empty()) {
    const std::filesystem::path path = config ? *config : platform::default_config_path();
    auto file = config::load_file_config(path);
    if (!file) {
      // The reader's text may already begin with the path.
      std::string_view reason = file.error().text();
      const std::string shown = path_to_utf8(path);
      if (reason.starts_with(shown + ": ")) reason.remove_prefix(shown.size() + 2);
      io.err(fmt::format("error: reading {}: {} (or pass --user)\n", shown, reason));
      return 2;
    }
    account = console_trim(file.value().desktop_user.value_or(""));
    if (account.empty()) {
      io.err(fmt::format("error: desktop_user is not set in {} (or pass --user)\n", path_to_utf8(path)));
      return 2;
    }
  }
  if (const auto reason = platform.no_sessions_reason()) {
    io.err(fmt::format("error: {}\n", *reason));
    return 1;
  }
  if (const auto disconnected = platform::find_disconnected_session(platform, account)) {
    if (platform.request_console_handoff()) {
      for (int look = 0; look < kReconnectTries; ++look) {
        io.pause(kReconnectLook);
        const auto now = platform::find_user_session(platform, account);
        if (now && now->connection == platform::SessionConnection::Active) {
          io.out(fmt::format("the service connected session {} ({}) to the console\n", now->id, now->user));
          return 0;
        }
      }
      io.err(fmt::format(
          "error: the service did not connect session {} ({}) to the console within 10s; its log says why\n",
          disconnected->id, disconnected->user));
      return 1;
    }
    if (auto moved = platform.tscon_to_console(disconnected->id); !moved) {
      io.err(fmt::format("error: {} (run from an elevated Administrator prompt or LocalSystem)\n",
                         moved.error().text()));
      return 1;
    }
    io.out(fmt::format("reconnected session {} ({}) to the console\n", disconnected->id, disconnected->user));
    return 0;
  }
  const auto session = platform::find_user_session(platform, account);
  if (!session) {
    io.err(fmt::format("error: no logged-on session found for {}\n", account));
    return 1;
  }
  if (session->connection == platform::SessionConnection::Active) {
    io.out(fmt::format("session {} ({}) is already active\n", session->id, session->user));
    return 0;
  }
  io.err(fmt::format("error: session {} ({}) is in state {}, not disconnected\n", session->id, session->user,
                     platform::session_connection_name(session->connection)));
  return 1;
}

}  // namespace tav::agent::engines
