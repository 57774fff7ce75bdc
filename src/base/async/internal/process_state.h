// What the handle `ChildProcess` asks of the operating system's side of a child. Each platform's
// file (child_process.cpp, child_process_win32.cpp) defines `ProcessState` and these functions;
// child_process_handle.cpp builds the handle's members, the same on every platform, on them.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/async/child_process.h"
#include "base/async/io_result.h"

namespace tav::async::internal {

class ProcessState;

// The operating system's id of the child.
int process_id(const ProcessState& state);

// Ends the child unless it has been reaped already; fails only with the error of the kill.
IoResult<void> kill_process(ProcessState& state);

// Reaps the child if it has ended (with `block`, waits for that); none while it runs.
IoResult<std::optional<ExitStatus>> reap_process(ProcessState& state, bool block);

// Waits for the child to end and reaps it, following the coroutine's cancellation.
boost::asio::awaitable<IoResult<ExitStatus>> wait_for_exit(std::shared_ptr<ProcessState> state);

// Whether the options' texts can reach a child: a program, no NUL byte in any text, environment
// names neither empty nor holding '='. A platform may refuse more.
bool has_valid_texts(const ChildOptions& options);

}  // namespace tav::async::internal
