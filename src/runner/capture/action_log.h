// The log of a run's `app` calls and the frames (JPEG images) taken after them: the trace.
//
// Bounds: at most 2000 calls and 262,144 bytes, counted as each record's `record_json_size` plus
// 12; beyond them the oldest calls are evicted (and counted), so the log keeps the latest calls. A
// call's frame goes with it when it is evicted. Frames are kept within the frame byte budget (the
// run's evidence byte budget), oldest discarded first; a call whose frame was discarded shows the
// frame link "dropped".
//
// Every text of a call is masked (the run's secrets) before it is clipped, and its JSON values
// (selector, argument, result, fallback) are masked in their member names as well as their
// strings. A selector or result whose compact text exceeds 1024 bytes is kept as a string of that
// text, clipped.
//
// Used only by the run's own task: no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runner/api/evidence_text.h"
#include "runner/capture/capture_records.h"

namespace tav::runner::capture {

// A frame taken after a call.
struct ActionFrame {
  std::string jpeg;
  // The step of the call it belongs to.
  std::uint64_t step = 0;
  std::uint32_t number = 0;
};

class ActionLog {
 public:
  ActionLog(std::uint64_t frame_budget, api::SecretMask secrets);

  // Records a call, giving it the next `seq` (from 1), and evicts the oldest calls beyond the
  // bounds. Gives that `seq`, or 0 when the call itself could not be kept.
  std::uint32_t record_action(ActionRecord record);

  // Attaches a frame to the call `seq`; discarded when that call has been evicted. The oldest frames
  // are discarded while the frames exceed the budget, so one larger than the budget never stays.
  void attach_frame(std::uint32_t seq, std::string jpeg);

  // Discards the oldest frames until they take at most `limit` bytes.
  void trim_frames(std::uint64_t limit);

  const std::deque<ActionRecord>& records() const { return records_; }
  const std::deque<ActionFrame>& frames() const { return frames_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t frame_bytes() const { return frame_bytes_; }

 private:
  void evict_oldest();
  void discard_oldest_frame();

  std::uint64_t frame_budget_;
  api::SecretMask secrets_;
  std::deque<ActionRecord> records_;
  std::uint64_t bytes_ = 0;
  std::uint64_t dropped_ = 0;
  std::deque<ActionFrame> frames_;
  std::uint64_t frame_bytes_ = 0;
  std::uint32_t next_seq_ = 1;
  std::uint32_t next_frame_ = 1;
};

// What a call's record (and the live board's current action) shows of its arguments: the selector
// of element calls, and the argument of the calls that have one worth showing. Never the text that
// `fill` or `typeText` types.
struct ActionSummary {
  std::optional<json::Value> selector;
  std::optional<json::Value> arg;
};
ActionSummary action_summary(std::string_view op, const json::Value& args);

// Points the "frame" links of a finished trace at new evidence positions after the evidence list
// was trimmed: `moves` maps an old position to its new one, or none when the item was removed
// (then, as for a position the map lacks, the link reads "dropped").
void renumber_trace_frames(json::Value& trace,
                           const std::map<std::uint64_t, std::optional<std::uint64_t>>& moves);

// The trace document: {"dropped": n, "entries": [calls, oldest first]}, each call that had a frame
// with `frame`: the position that the frame's evidence entry took (`frame_positions`, by frame
// number), or "dropped" when the frame was discarded or its entry refused.
json::Value capture_actions_json(const ActionLog& log,
                                 const std::map<std::uint32_t, std::uint64_t>& frame_positions);

}  // namespace tav::runner::capture
