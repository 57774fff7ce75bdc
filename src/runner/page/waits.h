// The script's waits for what happens in the run's pages: `waitFor({ page })`, `waitFor({ response
// [, method] })`, `waitFor({ dialog })` and `waitFor({ download })`. Responses, dialogs and
// downloads count only from the last input action on (the mark of the page event log), and one
// logged event satisfies one wait only. Every wait is bounded by its deadline and ends as soon as
// the run is over (a stopped error, the run's control holding the reason).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.h"
#include "runner/api/evidence_text.h"
#include "runner/api/run_gate.h"
#include "runner/api/step_error.h"

namespace tav::runner::page {

struct OpenedContext;

// What a wait needs of the step it serves, and what it leaves for the step's record.
struct WaitContext {
  const api::RunGate* gate = nullptr;
  OpenedContext* browser = nullptr;  // none when the run's surface is not a browser page
  api::SecretMask secrets;
  // Left by the wait: a short summary of what was found, and the page concerned.
  std::optional<json::Value> summary;
  std::optional<std::uint64_t> page_number;
};

// The deadline of one wait: the run's deadline, or now plus `limit_ms` (whole milliseconds) when
// that is a finite, non-negative number, but never later than the run's deadline.
std::chrono::steady_clock::time_point step_deadline(const api::RunGate& gate, std::optional<double> limit_ms);

// `waitFor(object, options)` for the kinds "page", "response", "dialog" and "download": the value
// for the script, or the step's error.
boost::asio::awaitable<api::StepResult<json::Value>> wait_for(WaitContext& context, std::string_view kind,
                                                              const json::Value& object,
                                                              const json::Value& options);

}  // namespace tav::runner::page
