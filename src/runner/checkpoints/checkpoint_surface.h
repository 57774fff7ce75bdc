// What the checkpoints ask of the run's surface, as one small set of operations: the look for one
// selector, the description of what it found, a table, a picture, the page's address and an
// element's value. `checkpoint_surface` builds the set over the surface operations of a run; tests
// give the checkpoints a set of their own, so that the attempt loops and their messages can be
// checked without a browser or a worker.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "base/time/clock.h"
#include "desktop/protocol/capture.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/checkpoints/value_check.h"
#include "runner/image/png.h"

namespace tav::runner {

struct RunState;

// What one look for a selector found.
struct ProbeAnswer {
  // Image-template matches count as visible.
  bool visible = false;
  // The frame of a page element found inside a child frame.
  std::optional<std::string> frame;
  bool image_template = false;
  // The surface's own answer, handed back to the operations below.
  std::any located;
};

// A table and, for a page element inside a child frame, the frame it lies in.
struct TableReading {
  desktop::TableData table;
  std::optional<std::string> frame;
};

struct CheckpointSurface {
  template <typename T>
  using Op = boost::asio::awaitable<StepResult<T>>;

  bool is_browser = false;
  // One look, never a wait: nothing when the selector matches nothing.
  std::function<Op<std::optional<ProbeAnswer>>(const ScriptSelector&)> probe;
  // The element description that `expectVisible` answers.
  std::function<Op<json::Value>(const ProbeAnswer&, const ScriptSelector&)> describe;
  // The table the selector designates, waiting no later than `bound` for it to show.
  std::function<Op<TableReading>(time::MonotonicInstant bound, const ScriptSelector&)> read_table;
  // The picture of what was found, or of the whole surface without an answer.
  std::function<Op<RgbaImage>(const ProbeAnswer*)> screenshot;
  // The page's current address (browser surfaces only).
  std::function<Op<std::string>()> current_url;
  // The value of what was found; `Error` "element of another target" for an element of the other
  // kind of surface; a `Fail` is a reading to try again.
  std::function<Op<ValueReading>(const ProbeAnswer&, const ExpectedValue&)> read_value;
};

// The set over the surface operations of `state`'s run.
CheckpointSurface checkpoint_surface(RunState& state);

}  // namespace tav::runner
