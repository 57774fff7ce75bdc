#include "runner/pdf/download_text_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runner/pdf/pdf_text.h"

namespace tav::runner {
namespace {

// Downloads are few, and each read is bounded: two threads keep one slow file from delaying others.
constexpr std::size_t kReaderThreads = 2;

boost::asio::thread_pool& reader_pool() {
  static boost::asio::thread_pool pool(kReaderThreads);
  return pool;
}

using TextResult = Result<std::optional<std::string>>;

// Asio hands results across executors only in default-constructible types, which `Result` is not.
boost::asio::awaitable<std::optional<TextResult>> read_in_pool(std::string name, std::string bytes,
                                                               SecretMask mask) {
  co_return download_text(name, bytes, mask);
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> read_download_text(std::string name,
                                                                              std::string bytes,
                                                                              SecretMask mask) {
  std::optional<TextResult> text = co_await boost::asio::co_spawn(
      reader_pool(), read_in_pool(std::move(name), std::move(bytes), std::move(mask)),
      boost::asio::use_awaitable);
  co_return std::move(*text);
}

}  // namespace tav::runner
