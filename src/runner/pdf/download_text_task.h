// `download_text` for the asynchronous runtime: the reading is CPU-bound (up to the PDF reader's work
// limit, about a second), so it runs on the runtime's blocking pool and the runtime's threads stay
// free for the browser and the network while it runs.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "runner/api/evidence_text.h"

namespace tav::runner::pdf {

// The text of a download record, as `download_text` gives it, read off the runtime's threads. The
// caller resumes on its own executor. When the caller is cancelled the read still ends within the
// work limit, and its result is dropped.
boost::asio::awaitable<Result<std::optional<std::string>>> read_download_text(std::string name,
                                                                              std::string bytes,
                                                                              api::SecretMask mask);

}  // namespace tav::runner::pdf
