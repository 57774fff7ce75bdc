#include "runner/pdf/download_text_task.h"

#include <utility>

#include "base/async/blocking.h"
#include "runner/pdf/pdf_text.h"

namespace tav::runner::pdf {

boost::asio::awaitable<Result<std::optional<std::string>>> read_download_text(std::string name,
                                                                              std::string bytes,
                                                                              api::SecretMask mask) {
  auto read = [name = std::move(name), bytes = std::move(bytes), mask = std::move(mask)] {
    return download_text(name, bytes, mask);
  };
  auto text = co_await async::run_blocking(std::move(read));
  if (!text) co_return Error("the download's text was not read: the run stopped first");
  co_return std::move(*text);
}

}  // namespace tav::runner::pdf
