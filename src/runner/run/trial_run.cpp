#include "runner/run/trial_run.h"

#include <utility>
#include <vector>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/capture/action_log.h"
#include "runner/live/live_board.h"

namespace tav::runner::run {
namespace {

// Which evidence entries a trial answer keeps: every snapshot, log and trace, the newest
// screenshot, and the newest frames while their bytes stay within `kTrialFrameBytes`. A frame that
// does not fit still counts, so no older, smaller frame takes its place.
std::vector<bool> trial_keep_list(const std::vector<api::Evidence>& evidence) {
  std::optional<std::size_t> newest_screenshot;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    if (evidence[i].kind == api::EvidenceKind::Screenshot) newest_screenshot = i;
  }
  std::vector<bool> keep(evidence.size(), false);
  std::uint64_t frame_bytes = 0;
  for (std::size_t i = evidence.size(); i-- > 0;) {
    switch (evidence[i].kind) {
      case api::EvidenceKind::Snapshot:
      case api::EvidenceKind::Console:
      case api::EvidenceKind::Network:
      case api::EvidenceKind::Trace:
        keep[i] = true;
        break;
      case api::EvidenceKind::Screenshot:
        keep[i] = newest_screenshot == i;
        break;
      case api::EvidenceKind::Frame:
        frame_bytes += evidence[i].bytes.size();
        keep[i] = frame_bytes <= kTrialFrameBytes;
        break;
    }
  }
  return keep;
}

std::optional<std::uint64_t> new_position(
    const std::map<std::uint64_t, std::optional<std::uint64_t>>& renumbered, std::uint64_t old_position) {
  const auto found = renumbered.find(old_position);
  return found == renumbered.end() ? std::nullopt : found->second;
}

}  // namespace

void trim_trial_result(api::RunResult& result, const api::SecretMask& mask) {
  api::mask_result_secrets(result, mask);
  const auto keep = trial_keep_list(result.evidence);
  std::map<std::uint64_t, std::optional<std::uint64_t>> renumbered;
  std::vector<api::Evidence> trimmed;
  for (std::size_t i = 0; i < result.evidence.size(); ++i) {
    if (!keep[i]) {
      renumbered[i] = std::nullopt;
      continue;
    }
    renumbered[i] = trimmed.size();
    trimmed.push_back(std::move(result.evidence[i]));
  }
  for (auto& item : trimmed) {
    if (item.kind != api::EvidenceKind::Trace) continue;
    auto trace = json::parse(item.bytes);
    if (!trace) continue;
    capture::renumber_trace_frames(trace.value(), renumbered);
    item.bytes = json::write_compact(trace.value());
  }
  result.evidence = std::move(trimmed);
  for (auto& step : result.steps) {
    std::vector<std::uint64_t> positions;
    for (const auto old_position : step.evidence) {
      if (const auto position = new_position(renumbered, old_position)) positions.push_back(*position);
    }
    step.evidence = std::move(positions);
  }
}

boost::asio::awaitable<api::RunResult> run_trial(RunEngine engine, const RunInput& test,
                                                 std::shared_ptr<live::LiveBoard> live) {
  RunOptions options;
  options.live = std::move(live);
  options.capture_always = true;
  auto result = co_await run_test(std::move(engine), test, options);
  // The board holds the mask that the run built, which a long secret makes costly to build again.
  trim_trial_result(result, options.live ? options.live->secrets() : api::SecretMask(test.secrets));
  co_return result;
}

}  // namespace tav::runner::run
