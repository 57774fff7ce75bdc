// What the Windows form of child_process.h adds: the command line a child receives, and starting a
// child inside a job object (so that the job holds it, and every process it starts, from its first
// instruction on), as another user, or on another desktop.
#pragma once

#include <string>
#include <vector>

#include "base/async/child_process.h"

namespace tav::async::win32 {

// `program` and `args` as one command line that the C runtime's argument parser (and
// CommandLineToArgvW) splits back into exactly those texts. UTF-16.
std::wstring command_line(const std::string& program, const std::vector<std::string>& args);

struct SpawnPlace {
  // A job object's HANDLE: the child starts suspended, joins the job, and runs. A failed
  // assignment ends the child and is the error.
  void* job = nullptr;
  // A primary token's HANDLE: the child runs as its user (CreateProcessAsUserW).
  void* token = nullptr;
  // The window station and desktop ("winsta0\default"); empty keeps ours.
  std::wstring desktop;
};

// Starts the child as `ChildProcess::spawn` does, in `place`.
IoResult<ChildProcess> spawn_in(const boost::asio::any_io_executor& executor, const ChildOptions& options,
                                const SpawnPlace& place);

}  // namespace tav::async::win32
