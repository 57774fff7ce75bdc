/*
 * Converts live view messages to and from JSON through the record tables in the header.
 */
#include "agent/wire/live.h"

namespace tav::agent::wire {

bool has_single_target(const LiveWatch& watch) {
  // Each set optional counts as 1: a case plus a session gives 2, so false.
  const int targets =
      int{watch.case_id.has_value()} + int{watch.session.has_value()} + int{watch.monitor.has_value()};
  return targets == 1;
}

std::string write_live_frame(const LiveFrame& frame) { return json::write_compact(frame); }

Result<LiveAck> read_live_ack(std::string_view body) { return json::read_text<LiveAck>(body); }

Result<LiveWatch> read_live_watch(std::string_view text) { return json::read_text<LiveWatch>(text); }

}  // namespace tav::agent::wire
