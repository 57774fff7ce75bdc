// The signed-in sessions of this host, as the usage worker supervisor needs them: which sessions a
// person works in, so that each gets its own web usage sampler.
//
// `system_session_list()` gives the system's: on Windows the WTS sessions with a signed-in user;
// on this system there are no such sessions and the list is empty. `FakeSessionList`
// (tests/platform/fakes/fake_usage_sources.h) scripts them for tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tav::platform {

enum class SessionConnection : std::uint8_t { Active, Disconnected, Other };
enum class SessionLock : std::uint8_t { Unlocked, Locked, Undetermined };

struct SignedInSession {
  std::string user;  // "DOMAIN\user" when the domain is known
  std::uint32_t id = 0;
  SessionConnection connection = SessionConnection::Other;  // Active covers active and connected
  SessionLock lock = SessionLock::Undetermined;
  friend bool operator==(const SignedInSession&, const SignedInSession&) = default;
};

class SessionList {
 public:
  virtual ~SessionList() = default;
  // The sessions with a signed-in user, in enumeration order; empty when they cannot be listed.
  virtual std::vector<SignedInSession> list_sessions() = 0;
};

std::shared_ptr<SessionList> system_session_list();

// The path of the running executable; empty when it cannot be found.
std::string current_executable_path();

}  // namespace tav::platform
