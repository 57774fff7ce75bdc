/*
 * Adds a page's notes to the run's capture log and asks for the documents made from it. The two
 * writers test the capture pointer first and take the log's lock for one call, so nothing is held
 * between notes.
 */
#include "runner/page/page_capture.h"

#include <utility>

namespace tav::runner::page {
namespace {

// Index 0 becomes an empty page number: a note from page 2 carries 2, one from the first page
// carries none.
std::optional<std::uint64_t> record_page(const PageState& state) {
  if (state.index() == 0) return std::nullopt;
  return state.index();
}

}  // namespace

void capture_info_line(const PageState& state, std::string_view text) {
  if (!state.capture()) return;
  state.capture()->lock()->add_console_record(record_page(state), capture::ConsoleLevel::Info, text,
                                              "runner");
}

void record_script_request(const Page& page, capture::RequestStep step) {
  if (!page.state->capture()) return;
  step.page = record_page(*page.state);
  page.state->capture()->lock()->record_request_step(step);
}

std::optional<capture::CaptureDocuments> page_capture_json(const Page& page,
                                                           const std::vector<api::Step>& steps) {
  if (!page.state->capture()) return std::nullopt;
  return capture::capture_documents(*page.state->capture(), steps);
}

}  // namespace tav::runner::page
