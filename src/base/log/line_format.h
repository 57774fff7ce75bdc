// The text form of one log event: one line of time, level, target and message.
//
//   2026-01-02T03:04:05.123456Z  INFO tavolin_agent::service: checked in interval_s=30
//
// The time is RFC 3339 in UTC with microseconds; the level is upper-case, right-aligned to five
// columns; the target is the spdlog logger's name. Thread names and ids, source files and lines are
// never shown. The message is the text the caller formatted, fields included as `name=value`; it is
// written as it is, so callers log only values that may be seen (never a secret). With ANSI colours
// the time and target are dimmed and the level is coloured (error red, warn yellow, info green, debug
// blue, trace purple), the way the common Rust log formatter shows them.
#pragma once

#include <memory>

#include <spdlog/formatter.h>

namespace tav::log {

enum class Colour { None, Ansi };

class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(Colour colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  Colour colour_;
};

}  // namespace tav::log
