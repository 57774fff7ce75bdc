#include "runner/page/session_setup.h"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/notify.h"
#include "base/async/spawn.h"
#include "base/json/value.h"
#include "runner/page/page.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;

struct EmulationCommand {
  const char* label;
  std::string method;
  json::Value params;
};

std::vector<EmulationCommand> emulation_commands(const SessionSettings& settings, bool full) {
  std::vector<EmulationCommand> commands;
  commands.push_back({"locale", "Emulation.setLocaleOverride", {{"locale", settings.locale}}});
  commands.push_back({"timezone", "Emulation.setTimezoneOverride", {{"timezoneId", settings.timezone}}});
  commands.push_back({"locale",
                      "Network.setUserAgentOverride",
                      {{"acceptLanguage", settings.locale}, {"userAgent", settings.user_agent}}});
  commands.push_back({"colorScheme",
                      "Emulation.setEmulatedMedia",
                      {{"features", json::Value::array({{{"name", "prefers-color-scheme"},
                                                         {"value", settings.color_scheme}}})}}});
  if (!full) return commands;
  const auto& viewport = settings.viewport;
  commands.push_back({"viewport",
                      "Emulation.setDeviceMetricsOverride",
                      {{"width", viewport.width},
                       {"height", viewport.height},
                       {"deviceScaleFactor", viewport.device_scale_factor},
                       {"mobile", viewport.mobile}}});
  if (viewport.mobile) {
    commands.push_back(
        {"viewport", "Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}});
  }
  if (settings.geolocation) {
    commands.push_back({"geolocation",
                        "Emulation.setGeolocationOverride",
                        {{"latitude", settings.geolocation->latitude},
                         {"longitude", settings.geolocation->longitude},
                         {"accuracy", settings.geolocation->accuracy.value_or(10.0)}}});
  }
  return commands;
}

// The commands' outcomes, in command order, once every one has answered. The commands' tasks run on
// the caller's executor, the run's strand.
struct JointWait {
  std::vector<std::optional<cdp::CdpResult<json::Value>>> outcomes;
  std::size_t remaining = 0;
  async::Notify all_answered;
};

// One emulation command, its outcome stored in its place of the joint wait.
asio::awaitable<void> answer_into(std::shared_ptr<JointWait> joint, std::size_t place,
                                  std::shared_ptr<cdp::CdpConnection> connection, std::string session_id,
                                  std::string method, json::Value params) {
  auto outcome = co_await cdp::send_command(std::move(connection), std::move(session_id), std::move(method),
                                            std::move(params));
  joint->outcomes[place] = std::move(outcome);
  if (--joint->remaining == 0) joint->all_answered.notify();
}

}  // namespace

json::Value fetch_enable_params() {
  return json::Value{{"handleAuthRequests", true},
                     {"patterns", json::Value::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}};
}

asio::awaitable<api::StepResult<void>> apply_emulation(std::shared_ptr<cdp::CdpConnection> connection,
                                                       std::string session_id,
                                                       const SessionSettings& settings, bool full) {
  auto commands = emulation_commands(settings, full);
  if (!full) {
    for (const auto& command : commands) connection->send_nowait(session_id, command.method, command.params);
    co_return ok();
  }
  auto joint = std::make_shared<JointWait>();
  joint->outcomes.resize(commands.size());
  joint->remaining = commands.size();
  const auto executor = co_await asio::this_coro::executor;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    async::spawn_logged(executor,
                        answer_into(joint, i, connection, session_id, commands[i].method, commands[i].params),
                        "page emulation command");
  }
  // Every command answers (or fails as closed when the connection ends), so this wait ends.
  [[maybe_unused]] const auto answered = co_await joint->all_answered.wait();
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const auto& outcome = joint->outcomes[i];
    if (outcome && !outcome->has_value()) {
      co_return api::StepError::error(std::string("browser: emulating ") + commands[i].label + ": " +
                                      outcome->error().text());
    }
    if (!outcome)
      co_return api::StepError::error(std::string("browser: emulating ") + commands[i].label + ": no answer");
  }
  co_return ok();
}

// The domains whose events the page event loop consumes, in the order they are switched on.
std::vector<std::pair<std::string, json::Value>> page_domains(const Page& page) {
  std::vector<std::pair<std::string, json::Value>> domains = {
      {"Page.enable", json::Value::object()},
      {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
      {"Page.setInterceptFileChooserDialog", {{"enabled", true}}},
      {"DOM.enable", json::Value::object()},
      {"Accessibility.enable", json::Value::object()},
  };
  if (page.state->capture()) {
    domains.emplace_back("Runtime.enable", json::Value::object());
    domains.emplace_back("Log.enable", json::Value::object());
  }
  domains.emplace_back("Network.enable", json::Value::object());
  return domains;
}

// The first failure of a group in list order as the set-up reports it: the emulation commands
// (from `emulation_from` on, `emulation` of them) with their label, every other one as a browser
// error. None when every command answered.
std::optional<api::StepError> first_setup_failure(const std::vector<cdp::CdpResult<json::Value>>& outcomes,
                                                  std::size_t emulation_from,
                                                  const std::vector<EmulationCommand>& emulation) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i]) continue;
    if (i >= emulation_from && i < emulation_from + emulation.size()) {
      return api::StepError::error(std::string("browser: emulating ") + emulation[i - emulation_from].label +
                                   ": " + outcomes[i].error().text());
    }
    return browser_error(outcomes[i].error());
  }
  return std::nullopt;
}

asio::awaitable<api::StepResult<void>> prepare_page_session(const Page& page, const SessionSettings& settings,
                                                            AwaitCreation await_creation) {
  // The domains, the emulation, request interception and the page's own child targets go out as one
  // group and are awaited together: the browser applies a session's commands in the order they
  // come, so the page still starts with all of them in force, after one round trip instead of one
  // per command. The first failure in command order is the one reported, as when they went one by
  // one; the page is let run only once every one of them has answered.
  std::vector<cdp::CdpCommand> commands;
  for (auto& [method, params] : page_domains(page))
    commands.push_back({std::move(method), std::move(params)});
  const std::size_t emulation_from = commands.size();
  const auto emulation = emulation_commands(settings, true);
  for (const auto& command : emulation) commands.push_back({command.method, command.params});
  commands.push_back({"Fetch.enable", fetch_enable_params()});
  commands.push_back(
      {"Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}});
  std::optional<std::string> session_id = page.session_id;
  auto setup = cdp::send_commands(page.connection, std::move(session_id), std::move(commands));
  const auto outcomes = co_await std::move(setup);
  if (auto failure = first_setup_failure(outcomes, emulation_from, emulation)) co_return std::move(*failure);
  TAV_CO_TRY(co_await page_call(page, "Runtime.runIfWaitingForDebugger", json::Value::object()));
  if (await_creation) co_return co_await await_creation();
  co_return ok();
}

}  // namespace tav::runner::page
