// DevTools events of a browser test's pages into its console and network logs.
//
// Console calls, log entries and uncaught exceptions become console records; requests and
// WebSockets become network records that later events of the same request (found by session and
// request id) complete: status, size, duration, failure, block. Nothing a page or the browser
// sends makes these fail: events of other methods are ignored, a member of the wrong type counts as
// absent, and an event of a request that the log does not know changes nothing (except those that
// begin a request).
//
// Failure texts of page requests are masked, clipped and cut to their first 64 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/input.h"
#include "runner/capture/capture_log.h"

namespace tav::runner::cdp {
struct CdpEvent;
}  // namespace tav::runner::cdp

namespace tav::runner::capture {

// Records what one DevTools event means. The log's caller holds its lock.
void capture_page_event(CaptureLog& log, const cdp::CdpEvent& event);

// The level of a DevTools console type or log level (an exact match): "warn" and "warning" are
// warning, "info" info, "error" and "assert" error, "debug", "trace" and "verbose" debug, anything
// else log.
ConsoleLevel console_level(std::string_view devtools_level);

// Where a console line came from: none without a URL (or an empty one), the URL alone without a
// line, else the URL, ":" and the line counted from 1 (DevTools counts from 0). Not clipped: the log
// masks and clips it when it keeps it.
std::optional<std::string> console_source(std::optional<std::string_view> url,
                                          std::optional<std::uint64_t> line);

// The console text of one argument of a console call (a DevTools remote object).
api::CutText console_arg_text(const json::Value& remote_object);

// The text of a DevTools object preview, as the console shows it: "{x: 2}", "[1, 2, 3]",
// "Map(1) {"a" => 1}".
api::CutText format_remote_object(const json::Value& preview);

}  // namespace tav::runner::capture
