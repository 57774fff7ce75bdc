// A log sink that keeps the formatted lines in memory, for tests that check what was logged. Only
// test programs that link spdlog include it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace tav::testing {

class MemorySink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines as one text, each with its line end.
  std::string text() {
    const std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& line : lines_) joined += line;
    return joined;
  }
  void clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    lines_.emplace_back(line.data(), line.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

}  // namespace tav::testing
