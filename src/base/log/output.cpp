#include "base/log/output.h"

#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/log/fd_sink.h"

namespace tav::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Off:
      return spdlog::level::off;
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::off;
}

// The one sink that every logger holds: it passes events on to the installed output, so that loggers
// made before the installation (and kept by their callers) reach it too.
class Relay final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    if (const auto output = current()) output->log(msg);
  }
  void flush() override {
    if (const auto output = current()) output->flush();
  }
  // The line form is fixed by the installed output; spdlog's pattern calls do not change it.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void set_output(std::shared_ptr<spdlog::sinks::sink> output) {
    const std::lock_guard lock(mutex_);
    output_ = std::move(output);
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> current() {
    const std::lock_guard lock(mutex_);
    return output_;
  }

  std::mutex mutex_;
  std::shared_ptr<spdlog::sinks::sink> output_;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  const std::shared_ptr<Relay> relay = std::make_shared<Relay>();
  std::optional<Filter> filter;  // present while an output is installed
};

// Never destroyed: threads and static destructors may still log while the process exits.
Registry& registry() {
  static auto* const instance = new Registry();
  return *instance;
}

Level level_in(const Registry& shared, std::string_view target) {
  return shared.filter ? shared.filter->level_for(target) : Level::Off;
}

}  // namespace

spdlog::logger& logger(std::string_view target) {
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  if (const auto found = shared.loggers.find(target); found != shared.loggers.end()) return *found->second;

  auto made = std::make_shared<spdlog::logger>(std::string(target), shared.relay);
  made->set_level(to_spdlog(level_in(shared, target)));
  // A line that cannot be written is lost quietly; spdlog would otherwise print about it to stderr.
  made->set_error_handler([](const std::string&) {});
  return *shared.loggers.emplace(std::string(target), std::move(made)).first->second;
}

void install_output(Filter filter, std::shared_ptr<spdlog::sinks::sink> sink, Colour colour) {
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  assert(!shared.filter && "the process installs one log output");
  sink->set_formatter(std::make_unique<LineFormatter>(colour));
  // The output goes in before any level opens, so no enabled event finds the relay empty.
  shared.relay->set_output(std::move(sink));
  shared.filter = std::move(filter);
  for (const auto& [target, each] : shared.loggers) each->set_level(to_spdlog(level_in(shared, target)));
}

void init_logging(std::string_view default_directives) {
  const char* no_color = std::getenv("NO_COLOR");
  const Colour colour = no_color != nullptr && *no_color != '\0' ? Colour::None : Colour::Ansi;
  install_output(log_filter(default_directives),
                 std::make_shared<FdSink>(STDERR_FILENO, FdOwnership::Borrowed), colour);
}

void uninstall_output_for_test() {
  Registry& shared = registry();
  const std::lock_guard lock(shared.mutex);
  shared.filter.reset();
  for (const auto& [target, each] : shared.loggers) each->set_level(spdlog::level::off);
  shared.relay->set_output(nullptr);
}

}  // namespace tav::log
