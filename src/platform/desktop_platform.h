// What the desktop engines ask of the system about the desktop user's Windows session: which
// sessions are signed in and when they logged on, whether the session's user is an administrator,
// starting the desktop worker in that session, moving a disconnected session to the console,
// ending pending UAC prompts, the processes of other accounts that appeared in the session, the
// running executable, and asking the installed runner service to hand the session to the console.
//
// `system_desktop_platform()` gives this system's: on Windows the terminal services, tokens,
// Toolhelp, tscon.exe and the service control manager; on other systems there are no Windows
// sessions, and every call that needs one says so plainly. `FakeDesktopPlatform`
// (tests/platform/fakes/fake_desktop_platform.h) scripts a session table for the callers' tests.
//
// Every member may be called from any thread. `tscon_to_console` blocks until tscon.exe ends;
// `end_consent_prompts` waits at most `kUacPromptGrace` for the prompts to end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/processes.h"
#include "platform/session_list.h"
#include "platform/session_spawner.h"

namespace tav::platform {

inline constexpr auto kUacPromptGrace = std::chrono::seconds(2);
// The runner service's own control code: connect the desktop session to the console now.
inline constexpr std::uint32_t kConsoleHandoffControl = 128;
inline constexpr std::string_view kRunnerServiceName = "tavolin-agent";

class DesktopPlatform {
 public:
  virtual ~DesktopPlatform() = default;

  // Why this system has no Windows sessions at all; none where it has them.
  virtual std::optional<std::string> no_sessions_reason() { return std::nullopt; }
  // The sessions with a signed-in user, in the system's order; empty when they cannot be listed.
  virtual std::vector<SignedInSession> list_sessions() = 0;
  // Whether the user signed in to `session` is an administrator (an elevated or split token, or
  // membership of Administrators). Fails with the system's text when the token cannot be had.
  virtual Result<bool> session_user_is_admin(std::uint32_t session) = 0;
  // The logon time of `session` in Unix milliseconds; none when unknown or not positive.
  virtual std::optional<std::uint64_t> session_logon_time(std::uint32_t session) = 0;
  // Starts programs in a user's session with piped streams (the desktop worker).
  virtual SessionSpawner& session_spawner() = 0;
  // Moves `session` to the physical console (tscon.exe <session> /dest:console) and waits for it.
  virtual Result<void> tscon_to_console(std::uint32_t session) = 0;
  // True when this process runs as the LocalSystem account.
  virtual bool is_system_profile() = 0;
  // Ends the UAC prompts (consent.exe of the system folder) of `session`: "<name> (<pid>)" of each
  // prompt ended, one failure text per prompt that did not end.
  virtual EndedProcesses end_consent_prompts(std::uint32_t session) = 0;
  // "<name> (<pid>, <account>)" of the processes of `session` started at or after `since_ms` whose
  // owner is a user account other than the session's user; empty when that user is unknown.
  virtual std::vector<std::string> foreign_processes_since(std::uint32_t session, std::uint64_t since_ms) = 0;
  // The full path of the running executable.
  virtual Result<std::string> current_executable() = 0;
  // Sends the installed runner service the console hand-off control. Fails when the service is
  // missing, not running, or the caller may not control it.
  virtual Result<void> request_console_handoff() = 0;
};

// This system's platform; shared by every user for the life of the program.
std::shared_ptr<DesktopPlatform> system_desktop_platform();

// Whether the configured account `wanted` names the session's account `session_user`: the user
// parts (after a backslash, or before an "@") are equal ignoring ASCII case, and the domains (before
// the backslash, or after the "@" up to the first dot) match when either is empty, when they are equal
// ignoring ASCII case, or when the configured domain is ".".
bool user_names_match(std::string_view wanted, std::string_view session_user);

// The session of `user`: its active sessions first, otherwise the listing's order; none when it
// has none.
std::optional<SignedInSession> find_user_session(DesktopPlatform& platform, std::string_view user);
// The first listed session of `user` that is disconnected.
std::optional<SignedInSession> find_disconnected_session(DesktopPlatform& platform, std::string_view user);

// The failure of a tscon run for `session` that ended with `exit_code` (not 0): "tscon <session>
// /dest:console failed: " and what it said on its standard error, else on its standard output (as
// UTF-8, trimmed), else "exit status exit code: <n>" (hexadecimal "0x…" for codes with the top bit
// set, as NTSTATUS codes are written).
std::string tscon_failure_text(std::uint32_t session, std::uint32_t exit_code, std::string_view out,
                               std::string_view err);

// "Active", "Disconnected" or "Other".
std::string_view session_connection_name(SessionConnection connection);

}  // namespace tav::platform
