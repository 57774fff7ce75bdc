// What every checkpoint shares: reading its options object (with the check of unknown names), its
// `timeout` and the `ignoreRegions` of `expectImage`; and the texts of messages: how a selector list
// shows, white space folded, long texts cut, and the text comparison of `expectText`.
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
#include "runner/api/script_selector.h"
#include "runner/api/step_error.h"
#include "runner/image/compare.h"

namespace tav::runner {

// The option names of each checkpoint, in the order that messages list them. The first one is the
// example that the message for a non-object names.
inline constexpr std::string_view kUrlOptions[] = {"timeout", "exact"};
inline constexpr std::string_view kElementOptions[] = {
    "timeout"};  // expectVisible, expectHidden, expectTable
inline constexpr std::string_view kValueOptions[] = {"timeout", "contains"};
inline constexpr std::string_view kImageOptions[] = {"threshold", "ignoreRegions", "timeout"};

// How many characters of a text the checkpoints and the dispatcher show in a message.
inline constexpr std::size_t kMessageTextChars = 200;

// The options argument as an object value (null gives an empty object). Fails for any other kind
// of value and for the first name, in byte order, that is not in `known`.
StepResult<json::Value> read_checkpoint_options(const json::Value& options,
                                                std::span<const std::string_view> known);

// The `timeout` option of `options` (as read above) in milliseconds: none when absent or null; a
// finite number not below zero otherwise (negative zero reads as zero). `checkpoint` names the call
// in the message ("expectUrl").
StepResult<std::optional<double>> read_timeout_option(std::string_view checkpoint,
                                                      const json::Value& options);

// The `ignoreRegions` option of `expectImage` (present and not null): an array of
// { x, y, width, height } objects whose numbers are rounded (halves away from zero) to unsigned
// 32-bit integers. Keeps the order given.
StepResult<std::vector<PixelRect>> read_ignore_regions(const json::Value& regions);

// Whether a script passed the handle that `app.secret` returns (an object with a "secret" member)
// where a plain value belongs.
bool is_secret_handle(const json::Value& value);

// The quoted forms of `texts` between brackets, joined by ", ": ["a", "b"].
std::string quoted_list(std::span<const std::string> texts);

// `text` with white space folded (`text::normalize_whitespace`), cut to `max_chars` characters with "…" after
// a cut.
std::string truncate_text(std::string_view text, std::size_t max_chars);

// Whether `actual` matches `expected`: with `exact`, equal after folding white space; without, when
// it contains `expected` as it is, or (unless `expected` is only white space) once both are folded.
bool texts_match(std::string_view actual, std::string_view expected, bool exact);

}  // namespace tav::runner
