// The processes of one desktop session: listing them, and ending a chosen set of them safely.
//
// A listed process carries its start time; ending it first checks that the process id still names
// a process started at that time, so a process that merely reused the id of an ended one is never
// hit. `ProcessTable` is the facility; `system_process_table()` gives this system's (Windows:
// Toolhelp snapshots, GetProcessTimes, TerminateProcess; Linux: "not available on this system" and
// empty lists), `FakeProcessTable` (tests/platform/fakes/fake_processes.h) a scripted one for the callers'
// tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tav::platform {

// A start time that could not be read: never equal to a real one.
inline constexpr std::int64_t kUnknownStart = std::numeric_limits<std::int64_t>::min();

// A security identifier as its bytes (the length the system reports), compared bytewise.
using Sid = std::vector<std::uint8_t>;

struct SessionProcess {
  std::string name;                         // the executable's file name
  std::optional<std::string> path;          // the full image path, none when it cannot be read
  std::int64_t started_ms = kUnknownStart;  // milliseconds since 1970-01-01 UTC
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  // The process's user is the one whose SID the listing was given.
  bool same_user = false;
  // The user SID of the process's token; none when it cannot be read.
  std::optional<Sid> user_sid;
  friend bool operator==(const SessionProcess&, const SessionProcess&) = default;
};

struct EndedProcesses {
  std::vector<std::string> ended;   // "<name> (<pid>)": ended, or no longer there
  std::vector<std::string> failed;  // one failure text per process that could not be ended
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // The session this process runs in.
  virtual Result<std::uint32_t> current_session() = 0;

  // The processes of `session` in the system's order (process 0 left out), each marked
  // `same_user` when its user is `user`. Never fails: a process that cannot be opened is listed
  // with its name and ids only.
  virtual std::vector<SessionProcess> list_session_processes(
      std::uint32_t session, const std::optional<Sid>& user = std::nullopt) = 0;

  // The user SID of this process's token; none when it cannot be read.
  virtual std::optional<Sid> current_user_sid() = 0;

  // Ends `processes` in order and waits for them, all together, at most `grace`. A process whose
  // start time differs from the listed one (its id was reused) is left alone and in neither list.
  virtual EndedProcesses end_processes(const std::vector<SessionProcess>& processes,
                                       std::chrono::milliseconds grace) = 0;
};

// This system's process table; lives as long as the program.
ProcessTable& system_process_table();

// A SID of a local or domain account: authority 5 and a first sub-authority of 21 (S-1-5-21-…).
bool is_account_sid(const Sid& sid);

}  // namespace tav::platform
