#include "runner/pdf/download_text_task.h"

#include <atomic>
#include <memory>
#include <utility>

#include <boost/asio/error.hpp>

#include "base/async/blocking.h"
#include "base/async/timeout.h"
#include "runner/pdf/pdf_text.h"

namespace tav::runner::pdf {

boost::asio::awaitable<Result<std::optional<std::string>>> read_download_text(
    std::string name, std::string bytes, api::SecretMask mask, const time::Clock& clock,
    time::MonotonicInstant deadline) {
  // Shared with the reader, which may outlive this wait on the blocking pool.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto read = [name = std::move(name), bytes = std::move(bytes), mask = std::move(mask), stop] {
    return download_text(name, bytes, mask, stop.get());
  };
  auto reading = async::run_blocking(std::move(read));
  auto text = co_await async::with_deadline(clock, std::move(reading), deadline);
  if (!text || !text.value()) {
    // Timed out or cancelled: the reader stops at its next count of work, and its text is dropped.
    stop->store(true);
    if (!text && text.error() == boost::asio::error::timed_out)
      co_return Error("its text was not read within the time limit");
    co_return Error("the download's text was not read: the run stopped first");
  }
  co_return std::move(*text.value());
}

}  // namespace tav::runner::pdf
