/*
 * Drives a native select through page functions and turns their answers into step results, and
 * reads the options of a list box. A selection takes two calls on the element with a pause between
 * them: the first selects and reports what it did, the second reads back what is selected now.
 * Refusals in the first answer end the step before the pause.
 */
#include "runner/input/options.h"

#include <utility>

#include <fmt/format.h>

#include "base/json/members.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "runner/api/value_conversions.h"
#include "runner/input/internal/input_functions.h"
#include "runner/input/internal/page_input.h"
#include "runner/page/page_commands.h"

namespace tav::runner::input {

namespace asio = boost::asio;

namespace {

// How a wanted option shows in a message: quoted, or, for a secret, not at all.
std::string wanted_text(std::string_view wanted, bool secret) {
  // The placeholder carries no quotes, which sets it apart from an option whose label is literally
  // "<secret>".
  return secret ? std::string("<secret>") : text::quoted(wanted);
}

}  // namespace

// Used for comparison only; messages quote labels in their own spelling.
std::string collapse_whitespace(std::string_view text) {
  return text::to_lower(text::normalize_whitespace(text));
}

bool same_text_collapsed(std::string_view a, std::string_view b) {
  return collapse_whitespace(a) == collapse_whitespace(b);
}

std::string describe_select_options(const json::Value& labels) {
  const auto texts = api::select_option_texts(labels, kDescribedOptions);
  return texts.empty() ? std::string("none") : fmt::format("{}", fmt::join(texts, ", "));
}

asio::awaitable<api::StepResult<void>> select_options(const page::Page& page, engine::RunControl& control,
                                                      const page::ElementHandle& element,
                                                      std::string_view description,
                                                      const std::vector<std::string>& wanted, bool secret) {
  json::Value wanted_json = json::Value::array();
  for (const auto& option : wanted) wanted_json.push_back(option);
  // The list is wrapped in a second array because `call_on_element` spreads the outer one into
  // arguments. Unwrapped, the wanted texts "a" and "b" would arrive as two arguments instead of
  // one list.
  json::Value values = json::Value::array();
  values.push_back(std::move(wanted_json));
  auto answer =
      co_await internal::call_on_element(page, element, input_functions::select_options(), std::move(values));
  if (!answer) co_return answer.error();
  const json::Value& picked_answer = answer.value();
  // Members count only with the expected type. The page's answer names the option that was not
  // found, and a null stands in when it lists no options.
  if (const auto* missing = json::find_member(picked_answer, "missing"); missing && missing->is_string()) {
    const auto* options = json::find_member(picked_answer, "options");
    co_return api::StepError::fail(fmt::format("{} has no option {} (options: {})", description,
                                               wanted_text(missing->get_ref<const std::string&>(), secret),
                                               describe_select_options(options ? *options : json::Value())));
  }
  if (const auto* disabled = json::find_member(picked_answer, "disabled");
      disabled && disabled->is_string()) {
    co_return api::StepError::fail(fmt::format("option {} of {} is disabled",
                                               wanted_text(disabled->get_ref<const std::string&>(), secret),
                                               description));
  }
  // An error rather than a failure like the two cases above: the request does not fit the kind of
  // control, whichever options it has.
  if (const auto* single = json::find_member(picked_answer, "single");
      single && single->is_boolean() && single->get<bool>()) {
    co_return api::StepError::error(
        fmt::format("{} is not a multiple select: select one option", description));
  }
  // The page's own "input" and "change" handlers may reset or redraw the select, so the read-back
  // has to come after the pause to notice it.
  const api::RunGate gate = control.gate();
  if (auto paused = co_await page::page_pause(page, gate); !paused) co_return paused.error();
  auto kept = co_await internal::call_on_element(page, element, input_functions::selected_labels(),
                                                 json::Value::array());
  if (!kept) co_return kept.error();
  const auto* picked = json::find_member(picked_answer, "picked");
  // Compares whole JSON values, so the labels must agree in number, order and exact spelling. An
  // answer without "picked" also ends in the failure below.
  if (picked != nullptr && *picked == kept.value()) co_return ok();
  co_return api::StepError::fail(fmt::format("{} did not keep the selection: it has {}", description,
                                             describe_select_options(kept.value())));
}

asio::awaitable<api::StepResult<json::Value>> pick_listbox_option(const page::Page& page,
                                                                  const api::ScriptSelector& selector) {
  auto resolved = co_await page::resolve_frame(page, selector);
  // Two outcomes are kept apart: the lookup itself failing, reported through `frame_gone_error`,
  // and a lookup that worked but matched nothing, reported below as a failed step.
  if (!resolved) co_return frame_gone_error(resolved.error());
  if (!resolved.value()) co_return api::StepError::fail("no element matches " + api::selector_text(selector));
  co_return co_await internal::call_on_element(page, *resolved.value(), input_functions::listbox_options(),
                                               json::Value::array());
}

}  // namespace tav::runner::input
