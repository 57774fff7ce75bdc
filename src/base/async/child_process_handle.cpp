// The members of `ChildProcess` that are the same on every platform; the platform's file starts the
// child and defines what internal/process_state.h declares.
#include <cassert>
#include <string_view>
#include <utility>

#include "base/async/child_process.h"
#include "base/async/internal/process_state.h"

namespace tav::async {

namespace internal {

bool has_valid_texts(const ChildOptions& options) {
  const auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  if (options.program.empty() || holds_nul(options.program)) return false;
  if (holds_nul(options.working_directory)) return false;
  for (const std::string& arg : options.args) {
    if (holds_nul(arg)) return false;
  }
  for (const auto& [name, value] : options.environment) {
    if (name.empty() || holds_nul(name) || name.find('=') != std::string::npos) return false;
    if (value && holds_nul(*value)) return false;
  }
  return true;
}

}  // namespace internal

ChildProcess::ChildProcess(std::shared_ptr<internal::ProcessState> state,
                           std::optional<LineWriter> stdin_writer, std::optional<LineReader> stdout_reader,
                           std::optional<LineReader> stderr_reader)
    : state_(std::move(state)),
      stdin_(std::move(stdin_writer)),
      stdout_(std::move(stdout_reader)),
      stderr_(std::move(stderr_reader)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  ChildProcess old(std::move(*this));
  state_ = std::move(other.state_);
  stdin_ = std::move(other.stdin_);
  stdout_ = std::move(other.stdout_);
  stderr_ = std::move(other.stderr_);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (state_ == nullptr) return;
  // A kill that fails leaves a child that still runs; the blocking reap below would then wait for
  // its natural end, which is the lesser evil than leaving a zombie behind.
  static_cast<void>(internal::kill_process(*state_));
  static_cast<void>(internal::reap_process(*state_, /*block=*/true));
}

int ChildProcess::pid() const {
  assert(state_ != nullptr && "pid() of a moved-from ChildProcess");
  return internal::process_id(*state_);
}

std::optional<LineWriter> ChildProcess::take_stdin() { return std::exchange(stdin_, std::nullopt); }
std::optional<LineReader> ChildProcess::take_stdout() { return std::exchange(stdout_, std::nullopt); }
std::optional<LineReader> ChildProcess::take_stderr() { return std::exchange(stderr_, std::nullopt); }

IoResult<void> ChildProcess::kill() {
  assert(state_ != nullptr && "kill() of a moved-from ChildProcess");
  return internal::kill_process(*state_);
}

IoResult<std::optional<ExitStatus>> ChildProcess::try_wait() {
  assert(state_ != nullptr && "try_wait() of a moved-from ChildProcess");
  return internal::reap_process(*state_, /*block=*/false);
}

boost::asio::awaitable<IoResult<ExitStatus>> ChildProcess::wait() {
  assert(state_ != nullptr && "wait() of a moved-from ChildProcess");
  return internal::wait_for_exit(state_);
}

}  // namespace tav::async
