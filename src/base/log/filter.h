// The level filter of log events and the reading of `TAVOLIN_LOG`.
//
// A filter is a list of comma-separated directives in the style of an env_logger / tracing
// environment filter:
//   `info`                          every target at info and more severe
//   `tav_runner::proxy=debug`       that target and the targets below it in the module path
//   `tav_runner::proxy`             the same at trace (everything of that target)
//   `warn,tav_runner=debug`         both; the directive with the longest matching target decides
// Level names are trace, debug, info, warn, error and off (any letter case) or the digits 0 (off)
// to 5 (trace). Targets are made of ASCII letters, digits, `_`, `-` and `:`. Empty pieces between
// commas are skipped; of two directives for the same target the later wins. Span and field filters
// (`target[span]`, `{field=value}`) are not accepted: the program emits no spans, so such a value is
// a bad filter. A target matches its own events and those of the targets below it (`tav_runner`
// covers `tav_runner::proxy` but not `tav_runnerx`). An event that no directive matches is not shown,
// so a filter with no directives shows nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tav::log {

// Event levels from the most to the least severe; as a threshold, a level shows events of that level
// and of every more severe one, and `kOff` shows none.
enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// The level name used in log lines and messages: "off", "error", "warn", "info", "debug", "trace".
std::string_view level_name(Level level);

// One directive: `target` empty for a bare level, which applies to every target.
struct Directive {
  std::string target;
  Level level = Level::Trace;

  friend bool operator==(const Directive&, const Directive&) = default;
};

class Filter {
 public:
  // A filter with no directives, which shows nothing.
  Filter() = default;

  // Parses a filter text (grammar above). An empty text gives a filter with no directives. A bad
  // directive fails the whole text with a message that names the directive and what is wrong.
  static Result<Filter> parse(std::string_view text);

  // The threshold for events of `target`: the level of the directive with the longest target that
  // covers it, `kOff` when none does.
  Level level_for(std::string_view target) const;

  bool is_enabled(std::string_view target, Level level) const;

  // The directives, the most specific (longest target) first, one per target.
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  void add(Directive directive);

  // Invariant: sorted by target length, longest first; targets unique.
  std::vector<Directive> directives_;
};

// The variable that holds the filter of the program's log output.
inline constexpr std::string_view kFilterVariable = "TAVOLIN_LOG";

// The filter for a value of `TAVOLIN_LOG` (nullopt when the variable is unset): the value's own
// directives, nothing of the default added; the filter of `default_directives` when the variable is
// unset or does not parse. A set but empty variable shows nothing. Never fails and says nothing: a
// bad value must not stop a subcommand or print into its output. `default_directives` is the
// caller's constant and must parse.
Filter filter_from_variable(std::optional<std::string_view> value, std::string_view default_directives);

// `filter_from_variable` on the process's `TAVOLIN_LOG`, read at this call.
Filter log_filter(std::string_view default_directives);

}  // namespace tav::log
