// Starting a program in another user's session with its three standard streams piped to us.
//
// The agent, running as a service, starts its desktop worker in the session of the desktop user:
// it asks for the token of the user logged on there, then spawns the program under that token on a
// named desktop with three anonymous pipes. `SessionSpawner` is that facility; the Linux form
// starts an ordinary child process (there is one session and one desktop here), records the
// desktop it was asked for, and can be told to fail either step, so that callers' failure paths can
// be tested.
//
// The started process is held by its `async::ChildProcess`: destroying it ends the process (and
// reaps it). The pipes come out as line streams with the default line limit of line_stream.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/child_process.h"
#include "base/async/line_stream.h"
#include "base/error.h"

namespace tav::platform {

// The logon of the user of one session; the handle closes with the object.
class UserToken {
 public:
  explicit UserToken(std::uint32_t session) : session_(session) {}
  std::uint32_t session() const { return session_; }

 private:
  std::uint32_t session_;
};

// A process started with three pipes: the process and our ends of its standard streams.
struct SpawnedProcess {
  async::ChildProcess process;
  async::LineWriter input;
  async::LineReader output;
  async::LineReader errors;
};

class SessionSpawner {
 public:
  virtual ~SessionSpawner() = default;

  // The token of the user logged on to `session`. Fails with the system's text when nobody is
  // logged on there or access is denied.
  virtual Result<UserToken> query_user_token(std::uint32_t session) = 0;

  // Starts `program` with `args` (after the program itself) under `token` (our own user when none)
  // on `desktop` ("winsta0\default"; none keeps ours), with its standard input, output and error
  // piped to us and no other handle inherited. Fails with the system's text; nothing is left
  // running then.
  virtual Result<SpawnedProcess> spawn_with_pipes(const boost::asio::any_io_executor& executor,
                                                  const UserToken* token, const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  const std::optional<std::string>& desktop) = 0;
};

// This system's spawner: on Windows the terminal services give the session user's token and the
// program starts as that user on the named desktop; on Linux it is a `LinuxSessionSpawner`.
std::unique_ptr<SessionSpawner> make_system_session_spawner();

// The Linux form: a child process of ours in our own session.
class LinuxSessionSpawner final : public SessionSpawner {
 public:
  // Failures to report instead of doing the step, for tests of the callers.
  struct Failures {
    std::optional<std::string> token;  // `query_user_token` fails with this text
    std::optional<std::string> spawn;  // `spawn_with_pipes` fails with this text
  };

  LinuxSessionSpawner() = default;
  explicit LinuxSessionSpawner(Failures failures) : failures_(std::move(failures)) {}

  Result<UserToken> query_user_token(std::uint32_t session) override;
  Result<SpawnedProcess> spawn_with_pipes(const boost::asio::any_io_executor& executor,
                                          const UserToken* token, const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::optional<std::string>& desktop) override;

  // The desktop named by the latest successful spawn (none before one, or when it named none).
  std::optional<std::string> last_desktop() const;
  // The session of the token passed to the latest successful spawn (none without a token).
  std::optional<std::uint32_t> last_token_session() const;

 private:
  Failures failures_;
  mutable std::mutex mutex_;
  std::optional<std::string> last_desktop_;          // guarded by `mutex_`
  std::optional<std::uint32_t> last_token_session_;  // guarded by `mutex_`
};

}  // namespace tav::platform
