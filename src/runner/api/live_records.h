// The records of a live view: what a watched run shows at one moment (`LiveState`), a picture of it
// (`LiveFrame`) and one post of both (`LivePost`), in the field order of the live view protocol.
// Data only: the live board (runner/live) fills them and the server messages (agent/wire) write
// them, without either linking the other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "base/time/timestamp.h"
#include "base/uuid.h"
#include "runner/api/engine_kind.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

// What started a run: a scheduled monitor run, a monitor run on request, a suite case, an
// exploration session, a trial run.
enum class RunKind : std::uint8_t { Monitor, Manual, Case, Session, Trial };

struct LiveStep {
  std::string name;
  std::optional<StepOutcome> result;  // none while the step runs
  std::uint64_t duration_ms = 0;
  friend bool operator==(const LiveStep&, const LiveStep&) = default;
};

struct LiveAction {
  std::string op;
  std::optional<json::Value> selector;
  std::optional<json::Value> arg;
  std::optional<std::uint32_t> line;
  std::uint64_t since_ms = 0;  // from the run's start to the action's start
  friend bool operator==(const LiveAction&, const LiveAction&) = default;
};

struct LiveEnd {
  RunOutcome result = RunOutcome::Passed;
  std::optional<std::string> message;
  friend bool operator==(const LiveEnd&, const LiveEnd&) = default;
};

// A reader's copy of a live board.
struct LiveState {
  Uuid run_id;
  std::string test;
  RunKind kind = RunKind::Monitor;
  EngineKind engine = EngineKind::Browser;
  time::Timestamp started_at{};
  std::vector<LiveStep> steps;
  std::uint32_t steps_more = 0;
  std::optional<LiveAction> action;
  std::vector<std::string> output;
  std::uint32_t output_dropped = 0;
  std::optional<std::string> location;
  std::optional<std::uint32_t> page;   // filled by the live feed for browser runs
  std::optional<std::uint32_t> pages;  // filled by the live feed for browser runs
  std::optional<std::string> note;     // filled by the live feed
  std::optional<LiveEnd> ended;
  friend bool operator==(const LiveState&, const LiveState&) = default;
};

// The frame record of a live post: a JPEG picture of the run.
struct LiveFrame {
  std::string media_type;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data;  // the JPEG in padded standard base64
  friend bool operator==(const LiveFrame&, const LiveFrame&) = default;
};

// One post of a live feed.
struct LivePost {
  std::uint64_t seq = 0;
  std::optional<LiveState> state;  // none when unchanged since the last successful post
  std::optional<LiveFrame> frame;
  friend bool operator==(const LivePost&, const LivePost&) = default;
};

}  // namespace tav::runner::api
