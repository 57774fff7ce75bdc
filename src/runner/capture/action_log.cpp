/*
 * Keeps a bounded log of the script's calls with their screenshots, and converts it to the JSON
 * trace. `record_action` masks, clips and charges a record, then evicts from the old end;
 * `attach_frame` later ties a picture to it by the returned sequence number. Records and frames
 * have separate budgets, so a record can outlive its picture, and the JSON then says "dropped".
 * `action_summary` picks from a call's raw arguments what a record shows, and
 * `renumber_trace_frames` adjusts a finished trace when its frames move.
 */
#include "runner/capture/action_log.h"

#include <algorithm>
#include <utility>

#include "base/json/members.h"
#include "runner/api/app_operations.h"
#include "runner/capture/capture_log.h"

namespace tav::runner::capture {
namespace {

// What each call is charged beyond its own size.
constexpr std::uint64_t kActionOverhead = 12;

std::uint64_t action_size(const ActionRecord& record) { return record_json_size(record) + kActionOverhead; }

}  // namespace

ActionLog::ActionLog(std::uint64_t frame_budget, api::SecretMask secrets)
    : frame_budget_(frame_budget), secrets_(std::move(secrets)) {}

std::uint32_t ActionLog::record_action(ActionRecord record) {
  record.seq = next_seq_++;
  // Frame numbers are given out by `attach_frame` alone, so one that came with the record is
  // cleared.
  record.frame.reset();
  // Masked values first: a large one is then kept as its clipped text, which masking has already
  // cleared of secrets. Masking that text again would mask the placeholders themselves wherever a
  // secret's value occurs in its own placeholder.
  const auto keep_value = [&](std::optional<json::Value>& value, bool clip) {
    if (!value) return;
    secrets_.mask_value(*value);
    if (!clip) return;
    std::string text = json::write_compact(*value);
    // A value of exactly `kClipBytes` keeps its JSON structure; a longer one becomes a string of
    // clipped JSON text.
    if (text.size() > api::kClipBytes) *value = api::clip_text(text);
  };
  keep_value(record.selector, /*clip=*/true);
  keep_value(record.result, /*clip=*/true);
  // The argument is masked but kept whole, so a large one weighs on the log's byte limit.
  keep_value(record.arg, /*clip=*/false);
  if (record.fallback) {
    secrets_.mask_value(record.fallback->primary);
    secrets_.mask_value(record.fallback->matched);
  }
  record.op = secrets_.mask(record.op);
  if (record.error) record.error = secrets_.mask_and_clip(*record.error);
  if (record.in_frame) record.in_frame = secrets_.mask(*record.in_frame);

  // Read before the record is moved into the list.
  const std::uint32_t seq = record.seq;
  // Charged after masking and clipping, so the size is that of the content kept.
  bytes_ += action_size(record);
  records_.push_back(std::move(record));
  while (!records_.empty() && (records_.size() > kMaxLogRecords || bytes_ > kMaxLogBytes)) evict_oldest();
  // Eviction starts at the oldest, so the log is empty only if the new record alone exceeds the
  // byte limit; 0 tells the caller that it was not kept.
  return records_.empty() ? 0 : seq;
}

// Needs a record in the log. `oldest` refers into the list, so the pop comes last.
void ActionLog::evict_oldest() {
  const ActionRecord& oldest = records_.front();
  bytes_ -= action_size(oldest);
  ++dropped_;
  if (oldest.frame) {
    // The frame budget may have discarded the picture already, so finding none is normal.
    const auto frame = std::find_if(frames_.begin(), frames_.end(),
                                    [&](const ActionFrame& kept) { return kept.number == *oldest.frame; });
    if (frame != frames_.end()) {
      frame_bytes_ -= frame->jpeg.size();
      frames_.erase(frame);
    }
  }
  records_.pop_front();
}

void ActionLog::discard_oldest_frame() {
  frame_bytes_ -= frames_.front().jpeg.size();
  frames_.pop_front();
}

// A record evicted in the meantime makes this a no-op and the picture is lost. With a budget of
// 100 and frames of 40 and 50 bytes, adding 30 makes 120, so the oldest goes and 80 remain. A
// picture larger than the whole budget pushes out every frame, itself included.
void ActionLog::attach_frame(std::uint32_t seq, std::string jpeg) {
  const auto record = std::find_if(records_.rbegin(), records_.rend(),
                                   [&](const ActionRecord& kept) { return kept.seq == seq; });
  if (record == records_.rend()) return;
  record->frame = next_frame_++;
  frame_bytes_ += jpeg.size();
  frames_.push_back(ActionFrame{std::move(jpeg), record->step, *record->frame});
  while (frame_bytes_ > frame_budget_ && !frames_.empty()) discard_oldest_frame();
}

// Discards down to `limit` once; the budget for later frames stays as it was.
void ActionLog::trim_frames(std::uint64_t limit) {
  while (frame_bytes_ > limit && !frames_.empty()) discard_oldest_frame();
}

json::Value capture_actions_json(const ActionLog& log,
                                 const std::map<std::uint32_t, std::uint64_t>& frame_positions) {
  json::Value entries = json::Value::array();
  for (const ActionRecord& record : log.records()) {
    json::Value entry = json::to_value(record);
    // The log's own frame number is replaced by the picture's position from the map; a number
    // without a position becomes "dropped".
    if (record.frame) {
      const auto position = frame_positions.find(*record.frame);
      entry["frame"] =
          position == frame_positions.end() ? json::Value("dropped") : json::Value(position->second);
    }
    entries.push_back(std::move(entry));
  }
  return json::Value{{"dropped", log.dropped()}, {"entries", std::move(entries)}};
}

}  // namespace tav::runner::capture

namespace tav::runner::capture {
namespace {

// A missing argument reads as null, so callers need no length check.
json::Value arg_or_null(const json::Value& args, std::size_t index) {
  if (args.is_array() && index < args.size()) return args[index];
  return nullptr;
}

// The argument as shown, or, when `flag` of the options is exactly true, {flag: true, expected: it}.
json::Value flagged(const json::Value& args, std::size_t expected, std::size_t options, const char* flag) {
  json::Value value = arg_or_null(args, expected);
  if (!json::is_true_member(arg_or_null(args, options), flag)) return value;
  return json::Value{{flag, true}, {"expected", std::move(value)}};
}

// Separates "not given" from a value: null leaves the field of the summary empty.
std::optional<json::Value> present(json::Value value) {
  if (value.is_null()) return std::nullopt;
  return value;
}

}  // namespace

ActionSummary action_summary(std::string_view op, const json::Value& args) {
  ActionSummary summary;
  const api::AppOperation* operation = api::find_app_operation(op);
  const api::SelectorArgs selectors = operation == nullptr ? api::SelectorArgs::None : operation->selectors;
  // Two selectors are shown as a pair, with null for a missing one, so their places stay clear.
  if (selectors == api::SelectorArgs::FirstAndSecond) {
    summary.selector = json::Value::array({arg_or_null(args, 0), arg_or_null(args, 1)});
  } else if (selectors == api::SelectorArgs::First) {
    summary.selector = present(arg_or_null(args, 0));
  }
  // These ops show null when the argument is missing, while `click` and `softAssert` below show no
  // argument at all.
  if (op == "wait" || op == "press" || op == "navigate") {
    summary.arg = arg_or_null(args, 0);
  } else if (op == "click" || op == "softAssert") {
    summary.arg = present(arg_or_null(args, 1));
  } else if (op == "check") {
    // Without a second argument `check` means true, and the summary shows it.
    json::Value checked = arg_or_null(args, 1);
    summary.arg = checked.is_null() ? json::Value(true) : std::move(checked);
  } else if (op == "select" || op == "scroll" || op == "expectImage") {
    summary.arg = arg_or_null(args, 1);
  } else if (op == "clickAt") {
    summary.arg = json::Value::array({arg_or_null(args, 0), arg_or_null(args, 1)});
  } else if (op == "typeText") {
    // The typed text is left out on purpose of the summary, which shows only that `keys` was set.
    // An op without a branch here shows no argument either.
    if (json::is_true_member(arg_or_null(args, 1), "keys")) summary.arg = json::Value{{"keys", true}};
  } else if (op == "expectUrl") {
    summary.arg = flagged(args, 0, 1, "exact");
  } else if (op == "expectText") {
    summary.arg = flagged(args, 1, 2, "exact");
  } else if (op == "expectValue") {
    summary.arg = flagged(args, 1, 2, "contains");
  }
  return summary;
}

void renumber_trace_frames(json::Value& trace,
                           const std::map<std::uint64_t, std::optional<std::uint64_t>>& moves) {
  if (!trace.is_object()) return;
  const auto entries = trace.find("entries");
  if (entries == trace.end() || !entries->is_array()) return;
  for (json::Value& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto frame = entry.find("frame");
    // Entries already marked "dropped" hold a string and are skipped. The sign is tested before
    // the unsigned read, which would turn -1 into a huge number.
    if (frame == entry.end() || !frame->is_number_integer() || frame->get<std::int64_t>() < 0) continue;
    // Each entry is looked up once by its old number, so moves do not chain: with 2 to 1 and 1 to
    // 0, frame 2 becomes 1. A number that is absent or mapped to none becomes "dropped".
    const auto move = moves.find(frame->get<std::uint64_t>());
    if (move != moves.end() && move->second) {
      *frame = *move->second;
    } else {
      *frame = "dropped";
    }
  }
}

}  // namespace tav::runner::capture
