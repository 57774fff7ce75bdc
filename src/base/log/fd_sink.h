// An spdlog sink that writes each formatted event to a file descriptor in one write.
//
// Lines go out whole under the sink's lock, so the events of concurrent threads never interleave,
// and with an O_APPEND descriptor the lines of other writers of the same file do not either. A line
// that cannot be written is lost without a word: logging must never stop or fail the program.
#pragma once

#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace tav::log {

enum class FdOwnership { Borrowed, Owned };

class FdSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FdSink(int fd, FdOwnership ownership) : fd_(fd), ownership_(ownership) {}
  ~FdSink() override;

  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  int fd_;
  FdOwnership ownership_;
};

}  // namespace tav::log
