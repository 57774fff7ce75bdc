/*
 * Gives the step code its way to the run: the current page or desktop, the run's gate and expiry,
 * and its secret mask. A missing page or desktop comes back as a step error, so steps can pass it
 * on as it is. Text and JSON meant for the script go through the mask's reading form, while
 * comparisons and mismatch notes use the mask itself.
 */
#include "runner/steps/internal/step_surface.h"

#include <utility>
#include <variant>

#include "runner/api/evidence_text.h"
#include "runner/engine/run_control.h"
#include "runner/page/run_pages.h"
#include "runner/page/test_context.h"
#include "runner/surface/desktop_requests.h"
#include "runner/surface/desktop_run.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

bool is_desktop(const calls::RunContext& state) { return !state.surface->is_browser(); }

// Looks up the current page anew on each call, so two calls in one step may give different pages.
// The shared pointer keeps the page object alive for a caller that holds it.
api::StepResult<std::shared_ptr<page::Page>> step_page(calls::RunContext& state) {
  if (state.browser == nullptr) return api::StepError::error("the run has no open page");
  auto current = page::current_page(*state.browser->pages);
  if (!current) return api::StepError::error("the run has no open page");
  return std::move(current->page);
}

// Null when the surface has no desktop run; `desktop_step_request` tests for that.
const surface::DesktopRun* step_desktop(const calls::RunContext& state) {
  return state.surface->desktop_run();
}

asio::awaitable<api::StepResult<json::Value>> desktop_step_request(calls::RunContext& state,
                                                                   desktop::protocol::Op op) {
  const surface::DesktopRun* run = step_desktop(state);
  if (run == nullptr) co_return api::StepError::error("desktop: the run has no desktop");
  // An error returns from here. On success the desktop's answer is dropped and the step yields
  // null.
  TAV_CO_TRY(co_await surface::desktop_request(*run, std::move(op)));
  co_return json::Value();
}

api::RunGate run_gate(calls::RunContext& state) { return state.control->gate(); }

bool run_expired(calls::RunContext& state) { return state.control->expired(); }

// What the script reads is masked in the forms that give a secret away exactly: the page's own text
// in another case or with its blanks dropped is the script's to read and compare.
std::string mask_text(const calls::RunState& state, std::string_view text) {
  return state.secret_mask().reading().mask(text);
}

std::string mask_text(const calls::RunState& state, const api::ReceivedText& text) {
  return state.secret_mask().reading().mask(text.text, text.end);
}

std::string compared_text(const calls::RunState& state, const api::ReceivedText& text) {
  return state.secret_mask().compared(text.text);
}

std::string mismatch_note(const calls::RunState& state, std::string_view expected,
                          std::string_view compared) {
  return std::string(api::mismatch_note(state.secret_mask(), expected, compared));
}

json::Value mask_json(const calls::RunState& state, json::Value value) {
  // Masked in place in the function's own parameter, then handed back.
  state.secret_mask().reading().mask_value(value);
  return value;
}

}  // namespace tav::runner::steps
