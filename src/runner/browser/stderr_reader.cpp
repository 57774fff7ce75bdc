#include "runner/browser/stderr_reader.h"

#include "base/async/line_stream.h"
#include "base/text/utf8.h"
#include "runner/browser/browser_log.h"

namespace tav::runner::browser {

void StderrTail::append(std::string line) {
  const std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  while (lines_.size() > kStderrTailLines) lines_.pop_front();
}

std::string StderrTail::joined() const {
  const std::lock_guard lock(mutex_);
  std::string text;
  for (std::size_t index = 0; index < lines_.size(); ++index) {
    if (index > 0) text += '\n';
    text += lines_[index];
  }
  return text;
}

boost::asio::awaitable<void> browser_stderr_reader(async::PipeStream stream,
                                                   std::shared_ptr<StderrTail> tail) {
  async::LineReader reader(std::move(stream), kMaxStderrLineBytes);
  while (true) {
    auto line = co_await reader.read_line();
    if (!line || !text::is_valid_utf8(line.value())) break;
    log_browser_stderr_line(line.value());
    tail->append(std::move(line).value());
  }
  reader.close();
}

}  // namespace tav::runner::browser
