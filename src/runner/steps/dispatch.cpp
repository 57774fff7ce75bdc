/*
 * Routes one script call to the code that carries it out. `dispatch_step` offers the call to the
 * page-level waits, then to the checkpoints, then to the handler table, and the first that takes
 * it gives the answer. A name that none of them takes ends as an error for the script.
 */
#include "runner/steps/dispatch.h"

#include <array>
#include <string>
#include <utility>

#include "runner/api/app_operations.h"
#include "runner/checkpoints/checkpoint.h"
#include "runner/steps/dismiss_step.h"
#include "runner/steps/element_steps.h"
#include "runner/steps/page_steps.h"
#include "runner/steps/read_steps.h"
#include "runner/steps/request_step.h"
#include "runner/steps/upload_step.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

namespace {

using StepHandler = asio::awaitable<api::StepResult<json::Value>> (*)(calls::RunState&, const json::Value&);

// Pairs the name a script calls with the function that runs it; the shared signature lets one
// table hold them all.
struct OpHandler {
  std::string_view op;
  StepHandler handler;
};

// The handlers of the operations the table of app operations gives to the dispatcher.
constexpr std::array<OpHandler, 26> kOpHandlers = {{
    {"find", &find_step},
    {"click", &click_step},
    {"fill", &fill_step},
    {"clear", &clear_step},
    {"typeText", &type_text_step},
    {"press", &press_step},
    {"hover", &hover_step},
    {"check", &check_step},
    {"select", &select_step},
    {"clickAt", &click_at_step},
    {"drag", &drag_step},
    {"scroll", &scroll_step},
    {"readText", &read_text_step},
    {"readTable", &read_table_step},
    {"snapshot", &snapshot_step},
    {"screenshot", &screenshot_step},
    {"expectText", &expect_text_step},
    {"wait", &wait_step},
    {"waitFor", &wait_for_step},
    {"navigate", &navigate_step},
    {"cookies", &cookies_step},
    {"request", &request_step},
    {"dismissWindows", &dismiss_windows_step},
    {"closePage", &close_page_step},
    {"answerDialogs", &answer_dialogs_step},
    {"upload", &upload_step},
}};

// Checked while building, so an operation added to or removed from one side alone stops the build
// instead of failing in a run.
static_assert(api::handlers_match(kOpHandlers, api::AppHandling::Dispatcher),
              "the dispatcher's handlers and the table of app operations differ");

// Yields null for a name that is not the dispatcher's, so the caller must test the result before
// calling it.
StepHandler find_handler(std::string_view op) {
  if (!api::is_handled_by(op, api::AppHandling::Dispatcher)) return nullptr;
  for (const auto& entry : kOpHandlers) {
    if (entry.op == op) return entry.handler;
  }
  return nullptr;
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> dispatch_step(calls::RunState& state, std::string_view op,
                                                            const json::Value& args) {
  // The page-level calls come first: a `waitFor` for a page, dialog, response or download must not
  // be read as a selector by anyone else.
  if (const auto kind = page_wait_kind(op, args)) co_return co_await page_wait_step(state, *kind, args);
  // An empty result means that the call is no checkpoint and goes on to the table; a filled one,
  // value or error, is final.
  if (auto checkpoint = co_await checkpoints::run_checkpoint(state, op, args))
    co_return std::move(*checkpoint);
  if (const StepHandler handler = find_handler(op)) co_return co_await handler(state, args);
  co_return api::StepError::error("app." + std::string(op) + " is not part of the test API");
}

}  // namespace tav::runner::steps
