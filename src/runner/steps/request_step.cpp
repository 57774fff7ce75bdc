#include "runner/steps/request_step.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runner/api/evidence_text.h"
#include "runner/calls/call_args.h"
#include "runner/calls/request_args.h"
#include "runner/engine/run_control.h"
#include "runner/http/http_request.h"
#include "runner/page/page.h"
#include "runner/page/page_capture.h"
#include "runner/page/page_commands.h"
#include "runner/proxy/host_policy.h"
#include "runner/steps/internal/step_surface.h"

namespace tav::runner::steps {

namespace asio = boost::asio;

namespace {

// How the step's record shows a URL: the resolved URL when it resolves, else the script's text,
// masked and clipped either way.
std::string display_url(const calls::RunState& state, std::string_view base, std::string_view url) {
  auto resolved = http::parse_request_url(base, url);
  return api::clip_text(mask_text(state, resolved ? std::string_view(resolved.value().href()) : url));
}

json::Value step_arguments(std::string_view method, std::string url) {
  return json::Value{{"method", method}, {"url", std::move(url)}};
}

// The run fails with the host guard's refusal; the call itself ends like every call of a run that
// has stopped.
api::StepError refuse_host(calls::RunState& state, std::string message) {
  // An earlier failure stays the run's; the call ends the same either way.
  static_cast<void>(state.control->fail(
      engine::RunFailure{.message = std::move(message), .outcome = api::RunOutcome::Error}));
  return api::StepError::stopped();
}

void record_exchange(const page::Page* page, capture::RequestStep step) {
  if (page != nullptr) record_script_request(*page, std::move(step));
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> request_step(calls::RunState& state, const json::Value& args) {
  auto parsed = calls::parse_request_options(calls::json_arg(args, 0), calls::json_arg(args, 1),
                                             calls::json_arg(args, 2));
  if (!parsed) co_return std::move(parsed).error();
  http::HttpRequest request = std::move(parsed).value();
  const std::string method(http::http_method_name(request.method));

  http::HttpStepRun run;
  run.deadline = state.control->deadline();
  run.secrets = state.secret_mask().reading();
  std::shared_ptr<page::Page> page;
  if (is_desktop(state)) {
    auto resolved = http::parse_request_url("", request.url);
    if (!resolved) co_return api::StepError::error(resolved.error().text());
    state.details.arg = step_arguments(method, display_url(state, "", request.url));
    if (!state.guard_proxy) {
      co_return refuse_host(state, "host guard: request to " + proxy::url_host(resolved.value().href()) +
                                       " is outside allowHosts");
    }
  } else {
    auto current = step_page(state);
    if (!current) co_return std::move(current).error();
    page = std::move(current).value();
    // Without the page's address a relative URL cannot resolve; the engine then says so.
    if (auto location = co_await page::page_url(*page)) run.base_url = std::move(location).value();
    state.details.arg = step_arguments(method, display_url(state, run.base_url, request.url));
    run.page = page.get();
  }
  if (!state.guard_proxy) co_return api::StepError::error("request: the run has no guard proxy");
  run.guard_proxy = *state.guard_proxy;
  run.url_allowed = [hosts = state.allowed_hosts](std::string_view url) {
    return proxy::url_allowed(hosts, url);
  };

  auto answer = co_await http::run_http_request(std::move(request), std::move(run));
  if (answer) {
    const http::HttpResponse& response = answer.value();
    // Masked before the clip, as every URL of the step's record: a secret across the cut would leave
    // its head where no later mask finds it.
    const std::string url = api::clip_text(mask_text(state, response.url));
    record_exchange(page.get(), capture::RequestStep{.method = response.method,
                                                     .url = url,
                                                     .status = response.status,
                                                     .duration_ms = response.duration_ms,
                                                     .encoded_bytes = response.received_bytes});
    state.details.arg = step_arguments(method, url);
    state.details.result = json::Value{{"durationMs", response.duration_ms}, {"status", response.status}};
    // The server may echo what the script sent with a secret; the script sees only its name.
    co_return mask_json(state, http::http_response_json(response));
  }
  auto failure = std::move(answer).error();
  if (auto* blocked = std::get_if<http::HttpBlocked>(&failure)) {
    record_exchange(page.get(), capture::RequestStep{.method = method,
                                                     .url = api::clip_text(mask_text(state, blocked->url)),
                                                     .failure = "blocked by the host guard",
                                                     .blocked = true});
    co_return refuse_host(
        state, blocked->redirected
                   ? "host guard: request redirected to " + blocked->host + " which is outside allowHosts"
                   : "host guard: request to " + blocked->host + " is outside allowHosts");
  }
  if (auto* invalid = std::get_if<http::HttpInvalid>(&failure))
    co_return api::StepError::error(std::move(invalid->message));
  auto& failed = std::get<http::HttpFailed>(failure);
  const std::string url = api::clip_text(mask_text(state, failed.url));
  record_exchange(
      page.get(),
      capture::RequestStep{
          .method = method, .url = url, .duration_ms = failed.elapsed_ms, .failure = failed.message});
  co_return api::StepError::fail(method + " " + url + ": " + failed.message);
}

}  // namespace tav::runner::steps
