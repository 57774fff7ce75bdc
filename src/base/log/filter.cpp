/*
 * Turns a directive text into a list sorted by target length and answers from it which events a
 * target may log. `Filter::parse` cuts the text at commas, `parse_directive` reads each piece and
 * `Filter::add` puts it in its place. `level_for` returns the first directive that covers the
 * target, so it depends on the order `add` keeps. `filter_from_variable` chooses between a given
 * text and the default one.
 */
#include "base/log/filter.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "base/text/quote.h"

namespace tav::log {
namespace {

struct LevelName {
  std::string_view name;
  Level level;
};

// The order matters: `level_from_name` uses a digit as the index here, so "3" gives info.
constexpr std::array<LevelName, 6> kLevelNames = {{
    {"off", Level::Off},
    {"error", Level::Error},
    {"warn", Level::Warn},
    {"info", Level::Info},
    {"debug", Level::Debug},
    {"trace", Level::Trace},
}};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The form with both ends also compares lengths, so "warning" does not equal "warn".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// A level name in any letter case, or the digit of its position (0 off to 5 trace).
std::optional<Level> level_from_name(std::string_view text) {
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return kLevelNames[text[0] - '0'].level;
  for (const auto& entry : kLevelNames) {
    if (equals_ignoring_ascii_case(text, entry.name)) return entry.level;
  }
  return std::nullopt;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == ':';
}

Result<Directive> parse_directive(std::string_view text) {
  const auto fail = [&](std::string_view why) {
    return make_error("invalid log directive {}: {}", text::quoted(text), why);
  };
  // A level is tried first, so a bare `info` is never a target. A word that names no level, such
  // as `6`, goes on as a target.
  if (const auto level = level_from_name(text)) return Directive{"", *level};

  const auto equals = text.find('=');
  // Without '=' the count is npos and the whole text is the target; `=info` gives an empty one and
  // fails.
  const std::string_view target = text.substr(0, equals);
  if (target.empty()) return fail("expected a level or a target");
  for (const char c : target) {
    // Tested before the general rule, which would refuse these characters too, to give the more
    // exact reason.
    if (c == '[' || c == '{') return fail("span and field filters are not supported");
    if (!is_target_char(c)) return fail("a target holds only letters, digits, '_', '-' and ':'");
  }
  if (equals == std::string_view::npos) return Directive{std::string(target), Level::Trace};

  // The split is at the first '=', so `a=b=info` has the level text `b=info` and fails, as does
  // the empty one of `a=`.
  const std::string_view level_text = text.substr(equals + 1);
  const auto level = level_from_name(level_text);
  if (!level) {
    return fail(fmt::format("unknown level {}, expected one of trace, debug, info, warn, error, off",
                            text::quoted(level_text)));
  }
  return Directive{std::string(target), *level};
}

// True when `directive_target` is `target` itself or a module path above it.
bool covers(std::string_view directive_target, std::string_view target) {
  if (directive_target.empty()) return true;
  if (!target.starts_with(directive_target)) return false;
  return target.size() == directive_target.size() || target.substr(directive_target.size()).starts_with("::");
}

}  // namespace

std::string_view level_name(Level level) {
  for (const auto& entry : kLevelNames) {
    if (entry.level == level) return entry.name;
  }
  assert(false && "every level has a name");
  return "off";
}

Result<Filter> Filter::parse(std::string_view text) {
  Filter filter;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // The npos case needs its own branch: npos + 1 wraps to 0, which would keep the whole text and
    // loop forever.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (piece.empty()) continue;
    TAV_TRY(auto directive, parse_directive(piece));
    filter.add(std::move(directive));
  }
  return filter;
}

void Filter::add(Directive directive) {
  const auto same = std::find_if(directives_.begin(), directives_.end(),
                                 [&](const Directive& d) { return d.target == directive.target; });
  if (same != directives_.end()) {
    // The target's length is unchanged, so the entry can keep its place.
    same->level = directive.level;
    return;
  }
  // Goes before the first shorter target: with lengths 12, 6 and 0, a target of length 8 lands
  // before the 6. Order among equal lengths does not matter, since two different targets of one
  // length cannot both cover the same target.
  const auto position = std::find_if(directives_.begin(), directives_.end(), [&](const Directive& d) {
    return d.target.size() < directive.target.size();
  });
  directives_.insert(position, std::move(directive));
}

Level Filter::level_for(std::string_view target) const {
  for (const auto& directive : directives_) {
    if (covers(directive.target, target)) return directive.level;
  }
  return Level::Off;
}

bool Filter::is_enabled(std::string_view target, Level level) const {
  // Off is the lowest value and would pass any threshold, so it is ruled out first. At threshold
  // Info (3), Warn (2) passes and Debug (4) does not.
  return level != Level::Off && level <= level_for(target);
}

Filter filter_from_variable(std::optional<std::string_view> value, std::string_view default_directives) {
  if (value) {
    if (auto parsed = Filter::parse(*value)) return std::move(parsed).value();
  }
  auto fallback = Filter::parse(default_directives);
  assert(fallback.has_value() && "the default directives are the program's own and parse");
  // Where asserts are compiled out, defaults that do not parse give a filter that shows nothing.
  return fallback ? std::move(fallback).value() : Filter();
}

Filter log_filter(std::string_view default_directives) {
  const char* value = std::getenv(std::string(kFilterVariable).c_str());
  return filter_from_variable(value ? std::optional<std::string_view>(value) : std::nullopt,
                              default_directives);
}

}  // namespace tav::log
