/*
 * Turns the script's JSON rules into the worker's rules and sends them as one request.
 * `dismiss_windows_step` reads the argument through `parse_dismiss_rules`, which hands each
 * element to `parse_dismiss_rule` and stops at the first one that fails. The surface and the key
 * chords are checked after that. Every check comes before the send, so a refused call sends no
 * part of its list.
 */
#include "runner/steps/dismiss_step.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "desktop/keys/shell_chord.h"
#include "desktop/protocol/request.h"
#include "runner/api/script_selector.h"
#include "runner/calls/call_args.h"
#include "runner/steps/internal/step_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kRulesUsage =
    "dismissWindows takes an array of rules such as [{ window: \"\u2026\", click: \u2026 }]";

// White space alone counts as blank, so a window or press of "  " is refused like an empty one.
bool is_blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace

api::StepResult<desktop::protocol::DismissRule> parse_dismiss_rule(const json::Value& rule) {
  if (!rule.is_object()) {
    return api::StepError::error("each dismissWindows rule must be an object with window and click or press");
  }
  // Objects keep their members in byte order of the names, so the first unknown one is reported.
  for (const auto& [key, value] : rule.items()) {
    if (key == "window" || key == "click" || key == "press") continue;
    return api::StepError::error("unknown dismissWindows rule field " + text::quoted(key) +
                                 " (known: window, click, press)");
  }
  desktop::protocol::DismissRule out;
  const auto window = rule.find("window");
  // The order of the tests matters: `get_ref` may be asked for a string only after the member is
  // known to exist and to be one.
  if (window == rule.end() || !window->is_string() || is_blank(window->get_ref<const std::string&>())) {
    return api::StepError::error("dismissWindows rule requires a non-empty string field window");
  }
  // The text is kept as written; trimming serves only the blank test, so " Save " keeps its
  // spaces.
  out.window = window->get_ref<const std::string&>();
  // A null `click` counts as left out: { window: "A", click: null } passes here and fails at the
  // last check unless `press` is given.
  if (const auto click = rule.find("click"); click != rule.end() && !click->is_null()) {
    auto selector = api::parse_script_selector(*click);
    if (!selector) return api::StepError::error("dismissWindows click: " + selector.error().text());
    auto query = api::to_desktop_query(selector.value());
    if (!query) return api::StepError::error("dismissWindows click: " + query.error().text());
    out.click = std::move(query).value();
  }
  if (const auto press = rule.find("press"); press != rule.end() && !press->is_null()) {
    if (!press->is_string() || is_blank(press->get_ref<const std::string&>())) {
      return api::StepError::error("dismissWindows rule field press must be a non-empty string");
    }
    out.press = press->get_ref<const std::string&>();
  }
  if (!out.click && !out.press) return api::StepError::error("dismissWindows rule requires click or press");
  return out;
}

api::StepResult<std::vector<desktop::protocol::DismissRule>> parse_dismiss_rules(const json::Value& rules) {
  if (!rules.is_array()) return api::StepError::error(std::string(kRulesUsage));
  std::vector<desktop::protocol::DismissRule> out;
  out.reserve(rules.size());
  for (const auto& rule : rules) {
    // An empty array never gets here: it is valid and yields an empty list, which is sent like any
    // other.
    TAV_TRY(auto parsed, parse_dismiss_rule(rule));
    out.push_back(std::move(parsed));
  }
  return out;
}

asio::awaitable<api::StepResult<json::Value>> dismiss_windows_step(calls::RunState& state,
                                                                   const json::Value& args) {
  auto rules = parse_dismiss_rules(calls::json_arg(args, 0));
  if (!rules) co_return std::move(rules).error();
  const auto count = rules.value().size();
  // Recorded before the surface and chord checks, so a call that either refuses still shows how
  // many rules it had.
  state.details.arg = json::Value{{"count", count}};
  if (!is_desktop(state))
    co_return api::StepError::error(api::desktop_only_error("app.dismissWindows").text());
  // The shell takes some chords before the app sees them; refuse before anything is sent, so the
  // worker keeps its earlier rules.
  for (const auto& rule : rules.value()) {
    // A rule that only clicks has no chord to check.
    if (!rule.press) continue;
    if (auto refusal = desktop::keys::shell_chord_message(*rule.press)) {
      co_return api::StepError::error("dismissWindows: press: " + *refusal);
    }
  }
  desktop::protocol::Op request(desktop::protocol::op::SetDismissRules{std::move(rules).value()});
  co_return co_await desktop_step_request(state, std::move(request));
}

}  // namespace tav::runner::steps
