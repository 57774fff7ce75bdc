// The program's log output: one spdlog logger per target and the one process-wide output they feed.
//
//   static auto& log = tav::log::logger("tavolin_agent::service");
//   log.info("checked in interval_s={}", interval_s);
//
// A target is the module path of the emitting code or a fixed name ("chromium"). Each logger's level
// is the installed filter's level for its target, so an event below it costs a level check and
// nothing else: its arguments are never formatted. Until an output is installed, and in processes that
// install none (the worker subcommands), every logger is off and events go nowhere.
//
// Nothing here formats a whole record into a line: callers name each field they log, and never log a
// secret value.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include "base/log/filter.h"
#include "base/log/line_format.h"

namespace tav::log {

// The logger of `target`, made on first use and kept for the life of the process. Thread-safe; the
// reference stays valid, so callers may keep it.
spdlog::logger& logger(std::string_view target);

// Installs the process-wide output: from now on every logger's threshold is `filter`'s level for its
// target, and its events reach `sink` as lines of `LineFormatter` with `colour`. The filter is fixed
// here; later changes of the environment have no effect. At most one output per process.
void install_output(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink, Colour colour);

// The console output of the interactive subcommands: the filter of `log_filter(default_directives)`,
// lines on standard error, ANSI colours unless `NO_COLOR` holds a non-empty value.
void init_logging(std::string_view default_directives);

// Takes the installed output away again, so that each test can install its own.
void uninstall_output_for_test();

}  // namespace tav::log
