// The capture notes that start from a page: the runner's own lines, the script's HTTP request
// steps, and the two capture documents at the end of the run. Each does nothing when the run keeps
// no capture. Records of the first page (number 0) name no page; those of later pages name theirs.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runner/api/run_result.h"
#include "runner/capture/capture_log.h"
#include "runner/page/page.h"
#include "runner/page/page_state.h"

namespace tav::runner::page {

// A console line of level "info" and source "runner", such as the notes on a page that opens or
// closes.
void capture_info_line(const PageState& state, std::string_view text);

// The network record of one finished HTTP request step of the script; its page is the given page's.
void record_script_request(const Page& page, capture::RequestStep step);

// The console and network documents, made under one hold of the capture's lock; none when the run
// keeps no capture. May be called more than once.
std::optional<capture::CaptureDocuments> page_capture_json(const Page& page,
                                                           const std::vector<api::Step>& steps);

}  // namespace tav::runner::page
