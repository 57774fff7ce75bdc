// What every checkpoint shares: reading its options object (with the check of unknown names), its
// `timeout` and the `ignoreRegions` of `expectImage` (the texts of their messages are in
// runner/api/message_text.h).
//
// Every failure of the readers is a `StepError::error`: the script called the checkpoint wrongly.
// Only the first problem found is reported; unknown option names come before a bad `timeout`,
// since the map is checked before any option is read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"
#include "runner/api/message_text.h"
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/image/compare.h"

namespace tav::runner::checkpoints {

// The option names of each checkpoint, in the order that messages list them. The first one is the
// example that the message for a non-object names.
inline constexpr std::string_view kUrlOptions[] = {"timeout", "exact"};
inline constexpr std::string_view kElementOptions[] = {
    "timeout"};  // expectVisible, expectHidden, expectTable
inline constexpr std::string_view kValueOptions[] = {"timeout", "contains"};
inline constexpr std::string_view kImageOptions[] = {"threshold", "ignoreRegions", "timeout"};

// The `timeout` option of `options` (read with `options_arg`) in milliseconds: none when absent or null; a
// finite number not below zero otherwise (negative zero reads as zero). `checkpoint` names the call
// in the message ("expectUrl").
api::StepResult<std::optional<double>> read_timeout_option(std::string_view checkpoint,
                                                           const json::Value& options);

// The `ignoreRegions` option of `expectImage` (present and not null): an array of
// { x, y, width, height } objects whose numbers are rounded (halves away from zero) to unsigned
// 32-bit integers. Keeps the order given.
api::StepResult<std::vector<image::PixelRect>> read_ignore_regions(const json::Value& regions);

// Whether a script passed the handle that `app.secret` returns (an object with a "secret" member)
// where a plain value belongs.
bool is_secret_handle(const json::Value& value);

}  // namespace tav::runner::checkpoints
