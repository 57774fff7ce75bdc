/*
 * Runs one test on trial for an exploration session and returns its result as JSON. `run_trial`
 * reads and checks the test, registers it for live viewing, then runs it in the browser or, when
 * the described input has a desktop part, on the desktop under a hold that it must first obtain. A
 * refusal at any of these steps becomes an object with an `error` text in place of a result. The
 * live registration and the desktop hold are local objects, so early returns end them too.
 */
#include <utility>

#include "agent/explore/explore_context.h"
#include "agent/live/live_run.h"
#include "agent/runs/desktop_run.h"
#include "agent/runs/run_input.h"
#include "base/async/timeout.h"
#include "base/log/output.h"
#include "runner/explore/trial_answer.h"
#include "runner/run/trial_run.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

spdlog::logger& trial_log() { return log::logger("tavolin_agent::explore"); }

json::Value trial_error(std::string text) {
  json::Value answer = json::Value::object();
  answer["error"] = std::move(text);
  return answer;
}

// A member of the body that is an object of strings; anything else counts as empty.
std::map<std::string, std::string> trial_string_table(const json::Value& body, std::string_view name) {
  std::map<std::string, std::string> table;
  const auto found = body.find(std::string(name));
  if (found == body.end() || !found->is_object()) return table;
  for (auto it = found->begin(); it != found->end(); ++it) {
    // One value that is not a string discards the whole table: {"a": "x", "b": 1} gives an empty
    // table, not one with `a`.
    if (!it.value().is_string()) return {};
    table[it.key()] = it.value().get<std::string>();
  }
  return table;
}

std::string_view outcome_log_name(runner::api::RunOutcome outcome) {
  switch (outcome) {
    case runner::api::RunOutcome::Passed:
      return "Passed";
    case runner::api::RunOutcome::Failed:
      return "Failed";
    case runner::api::RunOutcome::Error:
      return "Error";
  }
  // Reached only by a value outside the enumerators; without a `default`, a compiler can warn when
  // one is added.
  return "Error";
}

}  // namespace

asio::awaitable<json::Value> run_trial(std::shared_ptr<ExploreContext> context,
                                       const wire::ExploreRequest& request) {
  const json::Value& body = request.body;
  // The member is checked first because `at` throws on a missing one.
  if (!body.is_object() || !body.contains("test")) co_return trial_error("the request has no test");
  auto test = json::read_value<spec::TavolinAgentTest>(body.at("test"));
  if (!test) co_return trial_error("invalid test: " + test.error().text());
  // A trial answers no monitor: its run input names none. A secret that the body neither gives nor
  // withholds is withheld without a reason.
  const runs::SecretGrant secrets{.values = trial_string_table(body, "secrets"),
                                  .withheld = trial_string_table(body, "secrets_withheld"),
                                  .unlisted = runs::SecretGrant::Unlisted::Withheld};
  auto prepared = runs::describe_test(test.value(), test.value().timeout, 0, secrets, std::nullopt,
                                      runner::run::RunLimits{});
  if (!prepared) co_return trial_error("invalid test: " + prepared.error().text());
  runner::run::RunInput input = std::move(prepared).value();
  const bool desktop = input.desktop.has_value();
  // Registered before an engine is obtained, so a view can already attach while the trial waits
  // for the desktop; without a registration the board passed on is null.
  std::optional<live::LiveRegistration> live = live::register_live_run(
      context->hub.get(), live::LiveKey::for_session(request.session), input, runner::live::RunKind::Trial);
  auto board = live ? live->board() : nullptr;
  runner::api::RunResult result;
  if (!desktop) {
    auto browser = co_await context->engines->probe_browser_engine();
    if (!browser) co_return trial_error("browser: " + browser.error().text());
    result = co_await runner::run::run_trial(std::move(browser).value(), input, board);
  } else {
    runs::Engines& engines = *context->engines;
    if (!context->options.desktop) {
      co_return trial_error(
          "this runner explores with its browser only: desktop exploration needs explore_desktop = true, "
          "which "
          "makes its desktop untrusted (docs/tests.md §4.2)");
    }
    if (engines.desktop_lists_no_app()) co_return trial_error("desktop_apps of this runner lists no app");
    wire::RunRef holder{wire::RunKind::Trial, input.name, std::nullopt, request.session, std::nullopt};
    auto taking = [](runs::Engines& target,
                     wire::RunRef who) -> asio::awaitable<std::shared_ptr<runs::DesktopHold>> {
      co_return std::make_shared<runs::DesktopHold>(co_await target.hold_desktop(std::move(who)));
    };
    // The wait is bounded, so a busy desktop ends in an answer to the session rather than in a
    // trial that hangs.
    auto held = co_await async::with_timeout(*context->options.clock, taking(engines, holder),
                                             context->options.trial_desktop_wait);
    // A timeout and a null hold get the same answer.
    if (!held || !held.value()) {
      std::string message = "the desktop of this runner stayed busy";
      // Asked after the wait, so it names the holder of that moment; if the desktop was freed just
      // then, the message has no label.
      if (auto current = engines.desktop_holder())
        message += " (" + wire::desktop_holder_label(*current) + ")";
      co_return trial_error(std::move(message));
    }
    std::shared_ptr<runs::DesktopHold> hold = std::move(held).value();
    // Captures `board` by reference, which works because this frame waits below until the bracket
    // has finished.
    const runs::DesktopTestRun run =
        [&board](runner::run::DesktopEngine worker,
                 runner::run::RunInput resolved) -> asio::awaitable<runner::api::RunResult> {
      co_return co_await runner::run::run_trial(std::move(worker), resolved, board);
    };
    auto outcome = co_await runs::run_with_desktop_bracket(engines, input, run, *context->options.clock);
    // Released before the outcome is read, so refusals and results alike free the desktop first.
    hold.reset();
    if (const auto* refusal = std::get_if<runs::DesktopRefusal>(&outcome)) {
      // Only a refusal at the worker step gets the prefix; the text of other refusals goes out as
      // it is.
      if (refusal->step == runs::DesktopRefusal::Step::Worker)
        co_return trial_error("desktop: " + refusal->text);
      co_return trial_error(refusal->text);
    }
    result = std::move(std::get<runner::api::RunResult>(outcome));
  }
  trial_log().info("trial run finished test={} result={}", input.name, outcome_log_name(result.result));
  json::Value answer = runner::explore::trial_result_json(result);
  // Ends the registration before the answer is handed back, rather than when the frame is
  // destroyed; `LiveRegistration::end` marks a started, unfinished board as ended.
  live.reset();
  co_return answer;
}

}  // namespace tav::agent::explore
