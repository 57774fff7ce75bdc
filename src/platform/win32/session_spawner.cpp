// Starting the desktop worker in the desktop user's session: the terminal services give the token
// of the user logged on there (WTSQueryUserToken, which only the LocalSystem account may call), and
// the program starts as that user on the named desktop with its three pipes.
#include "platform/session_spawner.h"

#include <windows.h>
// wtsapi32.h needs the types of windows.h first.
#include <wtsapi32.h>

#include "base/async/child_process_win32.h"
#include "base/text/utf16_win32.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace tav::platform {
namespace {

Result<win32::UniqueHandle> session_token(std::uint32_t session) {
  HANDLE token = nullptr;
  if (!::WTSQueryUserToken(session, &token)) return win32::last_error();
  return win32::UniqueHandle(token);
}

class Win32SessionSpawner final : public SessionSpawner {
 public:
  // The token is asked for again at the spawn: a `UserToken` names the session it was got for.
  Result<UserToken> query_user_token(std::uint32_t session) override {
    TAV_TRY(session_token(session));
    return UserToken(session);
  }

  Result<SpawnedProcess> spawn_with_pipes(const boost::asio::any_io_executor& executor,
                                          const UserToken* token, const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::optional<std::string>& desktop) override {
    async::win32::SpawnPlace place;
    win32::UniqueHandle user_token;
    if (token != nullptr) {
      TAV_TRY(user_token, session_token(token->session()));
      place.token = user_token.get();
    }
    if (desktop) {
      const auto wide = text::widen(*desktop);
      if (!wide) return Error(win32::error_text(ERROR_INVALID_NAME));
      place.desktop = *wide;
    }
    async::ChildOptions options;
    options.program = program;
    options.args = args;
    auto child = async::win32::spawn_in(executor, options, place);
    if (!child) return Error(child.error().message());
    auto input = child.value().take_stdin();
    auto output = child.value().take_stdout();
    auto errors = child.value().take_stderr();
    return SpawnedProcess{std::move(child).value(), std::move(*input), std::move(*output),
                          std::move(*errors)};
  }
};

}  // namespace

std::unique_ptr<SessionSpawner> make_system_session_spawner() {
  return std::make_unique<Win32SessionSpawner>();
}

}  // namespace tav::platform
