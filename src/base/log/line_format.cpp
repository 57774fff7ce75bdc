/*
 * Builds a log line by appending its pieces straight to spdlog's buffer, ending with the newline.
 * The colour setting only puts escape sequences around the pieces, so the visible text is the same
 * with and without it.
 */
#include "base/log/line_format.h"

#include <chrono>
#include <string_view>

#include <fmt/format.h>

namespace tav::log {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view text;  // padded to five columns
  std::string_view colour;
};

LevelStyle level_style(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
      return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
      return {" WARN", "\x1b[33m"};
    // spdlog's critical has no level of its own in our filter; it shows as the error it is.
    case spdlog::level::err:
    case spdlog::level::critical:
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  // Shared by the cases that break and by any value outside the enumeration.
  return {"ERROR", "\x1b[31m"};
}

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

void append_time(spdlog::memory_buf_t& dest, spdlog::log_clock::time_point time) {
  using namespace std::chrono;
  // `floor` rounds towards the past even before 1970, so the time since midnight is never
  // negative. For example, 11045123456 microseconds after midnight print as 03:04:05.123456.
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day date(day);
  const hh_mm_ss clock(micros - day);
  fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), clock.hours().count(), clock.minutes().count(),
                 clock.seconds().count(), clock.subseconds().count());
}

}  // namespace

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const bool ansi = colour_ == Colour::Ansi;
  const LevelStyle level = level_style(msg.level);
  const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
  const std::string_view message(msg.payload.data(), msg.payload.size());

  if (ansi) append(dest, kDim);
  append_time(dest, msg.time);
  if (ansi) append(dest, kReset);
  append(dest, " ");

  if (ansi) append(dest, level.colour);
  append(dest, level.text);
  if (ansi) append(dest, kReset);
  append(dest, " ");

  if (ansi) {
    // The numbered arguments reuse the dim and reset codes: target and colon are each dimmed and
    // reset, and the closing space is plain.
    fmt::format_to(std::back_inserter(dest), "{0}{1}{2}{0}:{2} ", kDim, target, kReset);
  } else {
    fmt::format_to(std::back_inserter(dest), "{}: ", target);
  }
  append(dest, message);
  append(dest, "\n");
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  // The colour is the only state, so a copy formats exactly like the original.
  return std::make_unique<LineFormatter>(colour_);
}

}  // namespace tav::log
