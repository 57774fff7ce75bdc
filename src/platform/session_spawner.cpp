#include "platform/session_spawner.h"

#include <utility>

namespace tav::platform {

Result<UserToken> LinuxSessionSpawner::query_user_token(std::uint32_t session) {
  if (failures_.token) return Error(*failures_.token);
  return UserToken(session);
}

Result<SpawnedProcess> LinuxSessionSpawner::spawn_with_pipes(const boost::asio::any_io_executor& executor,
                                                             const UserToken* token,
                                                             const std::string& program,
                                                             const std::vector<std::string>& args,
                                                             const std::optional<std::string>& desktop) {
  if (failures_.spawn) return Error(*failures_.spawn);
  async::ChildOptions options;
  options.program = program;
  options.args = args;
  auto child = async::ChildProcess::spawn(executor, options);
  if (!child) return Error(child.error().message());
  // All three streams were asked for as pipes, so each is there.
  auto input = child.value().take_stdin();
  auto output = child.value().take_stdout();
  auto errors = child.value().take_stderr();
  {
    const std::lock_guard lock(mutex_);
    last_desktop_ = desktop;
    last_token_session_ = token != nullptr ? std::optional(token->session()) : std::nullopt;
  }
  return SpawnedProcess{std::move(child).value(), std::move(*input), std::move(*output), std::move(*errors)};
}

std::unique_ptr<SessionSpawner> make_system_session_spawner() {
  return std::make_unique<LinuxSessionSpawner>();
}

std::optional<std::string> LinuxSessionSpawner::last_desktop() const {
  const std::lock_guard lock(mutex_);
  return last_desktop_;
}

std::optional<std::uint32_t> LinuxSessionSpawner::last_token_session() const {
  const std::lock_guard lock(mutex_);
  return last_token_session_;
}

}  // namespace tav::platform
