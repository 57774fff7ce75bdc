// The desktop worker's main loop: one request a line on its standard input, one answer a line on
// its standard output, strictly one at a time, until the input ends; then the app under test is
// closed. `run_worker` is the whole worker process over this system's facilities (the
// `desktop-worker` subcommand); `serve_requests` is its loop over any streams and services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "desktop/protocol/response.h"
#include "desktop/worker/worker_state.h"

namespace tav::desktop::worker {

// The longest request line read; a longer one is answered as unreadable and skipped, as is one that
// holds more than `kMaxLineValues` JSON values (line_values.h), which is refused before it is parsed.
inline constexpr std::size_t kMaxRequestLineBytes = 64 * 1024 * 1024;

// The answer line (without its line feed) of the request `id`. An answer that cannot be written as
// JSON text (a text in it is not UTF-8) becomes a failure of kind "error" under the same id, so
// that the runner is never left waiting for it.
std::string answer_line(std::uint64_t id, const WorkerOutcome<json::Value>& outcome);

// Serves `in` until it ends (or a line is not UTF-8, or `out` fails), closes the open app and
// returns 0.
int serve_requests(WorkerContext& worker, std::istream& in, std::ostream& out);

// The worker process: this system's facilities, the tray, the UI Automation client (1 when it
// cannot be created, with "desktop worker: <error>" on the standard error), then the loop over the
// standard streams.
int run_worker(bool paired);

// A line sink that writes whole lines to the standard error, one at a time.
LineSink standard_error_lines();

}  // namespace tav::desktop::worker
