// `download_text` for the asynchronous runtime: the reading is CPU-bound (up to the PDF reader's work
// limit and time share), so it runs on the runtime's blocking pool and the runtime's threads stay
// free for the browser and the network while it runs.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "base/time/clock.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::pdf {

// The text of a download record, as `download_text` gives it, read off the runtime's threads. The
// caller resumes on its own executor. The wait ends at `deadline` on `clock` whatever the reader is
// doing: the reader is then told to stop, its result is dropped, and the wait fails with
// "its text was not read within the time limit". When the caller is cancelled the reader is told to
// stop as well.
boost::asio::awaitable<Result<std::optional<std::string>>> read_download_text(
    std::string name, std::string bytes, api::SecretMask mask, const time::Clock& clock,
    time::MonotonicInstant deadline);

}  // namespace tav::runner::pdf
