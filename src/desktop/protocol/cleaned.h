// The report of a desktop cleanup (`Cleaned`, the answer to `clean`).
//
// Every member has a default: lists are empty, flags false, `layout` none, `ms` 0. The worker
// leaves out empty lists, false flags and a none `layout`, and always writes `ms`. The runner reads
// the object form (others skipped; null is refused for lists and flags and is none for `layout`) or
// the array form of up to eleven values in declared order.
//
// A report that does not read must not pass for a clean desktop: `left_after_cleanup` turns such an
// answer into an entry of what stayed unclean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json/input.h"
#include "base/json/record.h"

namespace tav::desktop::protocol {

struct Cleaned {
  // The processes the cleanup ended, each "<image name> (<process id>)".
  std::vector<std::string> ended;
  // The windows it closed.
  std::vector<std::string> closed;
  // It emptied the clipboard.
  bool clipboard = false;
  // It cleared the clipboard's history.
  bool history = false;
  // The keys and mouse buttons it released.
  std::vector<std::string> released;
  // The lock keys it set back, each "<key> on" or "<key> off".
  std::vector<std::string> toggled;
  // The keyboard layout it made active again.
  std::optional<std::string> layout;
  // The keyboard layouts it unloaded.
  std::vector<std::string> unloaded;
  // What it cannot undo, one sentence each: the desktop is not clean while this is not empty.
  std::vector<std::string> left;
  // What it leaves unchanged without counting it as left over.
  std::vector<std::string> kept;
  // How long it took, in milliseconds.
  std::uint64_t ms = 0;

  friend bool operator==(const Cleaned&, const Cleaned&) = default;
};

// What stays unclean after a cleanup whose answer value is `answer`: the report's `left`, or, when
// the answer does not read as a report, one entry "the cleanup report could not be read: <error>".
std::vector<std::string> left_after_cleanup(const json::Value& answer);

// The human-readable lines of what a cleanup did, in the record's order (ended processes, closed
// windows, the clipboard, released keys, lock keys, the layout, unloaded layouts, then each `kept`
// entry); `after_run` words ended processes as left by the run. A clean record gives no line.
std::vector<std::string> cleanup_report_lines(const Cleaned& cleaned, bool after_run);

// The lines of the cleanup report for the UAC prompts whose process the cleanup could not end:
// "the UAC prompt " and each reason, in order.
std::vector<std::string> uac_failure_lines(std::vector<std::string> reasons);

}  // namespace tav::desktop::protocol

namespace tav::json {

template <>
struct Record<desktop::protocol::Cleaned> {
  static constexpr std::string_view name = "Cleaned";
  static constexpr auto members = std::tuple{
      defaulted("ended", &desktop::protocol::Cleaned::ended).omit_if_empty(),
      defaulted("closed", &desktop::protocol::Cleaned::closed).omit_if_empty(),
      defaulted("clipboard", &desktop::protocol::Cleaned::clipboard).omit_if_false(),
      defaulted("history", &desktop::protocol::Cleaned::history).omit_if_false(),
      defaulted("released", &desktop::protocol::Cleaned::released).omit_if_empty(),
      defaulted("toggled", &desktop::protocol::Cleaned::toggled).omit_if_empty(),
      optional("layout", &desktop::protocol::Cleaned::layout).omit_if_none(),
      defaulted("unloaded", &desktop::protocol::Cleaned::unloaded).omit_if_empty(),
      defaulted("left", &desktop::protocol::Cleaned::left).omit_if_empty(),
      defaulted("kept", &desktop::protocol::Cleaned::kept).omit_if_empty(),
      defaulted("ms", &desktop::protocol::Cleaned::ms),
  };
};

}  // namespace tav::json
