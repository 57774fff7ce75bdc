#include "runner/page/test_context.h"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/spawn.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "base/path_text.h"
#include "runner/cdp/timeline.h"
#include "runner/page/close_target.h"
#include "runner/page/page_event_loop.h"
#include "runner/proxy/host_policy.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::string_view kGrantable[] = {"geolocation", "notifications", "clipboard-write"};
constexpr std::string_view kDenied[] = {"camera", "microphone", "clipboard-read"};

void dispose_context(const std::shared_ptr<cdp::CdpConnection>& connection, const std::string& id) {
  connection->send_nowait(std::nullopt, "Target.disposeBrowserContext", {{"browserContextId", id}});
}

// The outcome of work done by a task of its own (on the run's strand, as its waiter), so that
// whoever waits for it may give up without losing what the browser answers.
template <typename T>
struct TaskOutcome {
  std::optional<T> outcome;
  bool abandoned = false;
  bool taken = false;
  async::Notify done;
};
using CommandOutcome = TaskOutcome<cdp::CdpResult<json::Value>>;

// "Target.createBrowserContext" in a task of its own: when the opening is given up before the
// answer comes, the context the browser then makes is disposed at once.
asio::awaitable<void> create_context_task(std::shared_ptr<cdp::CdpConnection> connection, json::Value params,
                                          std::shared_ptr<CommandOutcome> shared) {
  auto answer =
      co_await cdp::send_command(connection, std::nullopt, "Target.createBrowserContext", std::move(params));
  if (shared->abandoned) {
    if (answer) dispose_context(connection, json::text_or_empty(answer.value(), "browserContextId"));
    co_return;
  }
  shared->outcome = std::move(answer);
  shared->done.notify();
}

// Marks the creation as given up when the opening ends before it took the context over.
struct AbandonCreation {
  std::shared_ptr<CommandOutcome> shared;
  std::shared_ptr<cdp::CdpConnection> connection;
  ~AbandonCreation() {
    shared->abandoned = true;
    if (!shared->taken && shared->outcome && shared->outcome->has_value()) {
      dispose_context(connection, json::text_or_empty(shared->outcome->value(), "browserContextId"));
    }
  }
};

// A browser-level command in a task of its own, so that the opening can go on with what does not
// need its answer and take the answer where it does.
asio::awaitable<void> browser_command_task(std::shared_ptr<cdp::CdpConnection> connection, std::string method,
                                           json::Value params, std::shared_ptr<CommandOutcome> shared) {
  auto answer = co_await cdp::send_command(connection, std::nullopt, std::move(method), std::move(params));
  shared->outcome = std::move(answer);
  shared->done.notify();
}

// The outcome of a task's work once it is there; none when the wait was cancelled.
template <typename T>
asio::awaitable<std::optional<T>> await_outcome(std::shared_ptr<TaskOutcome<T>> shared) {
  while (!shared->outcome) {
    auto waiting = shared->done.wait();
    if (!co_await std::move(waiting)) co_return std::nullopt;
  }
  co_return *shared->outcome;
}

// The page-creation outcome as the set-up sees it.
asio::awaitable<api::StepResult<void>> await_page_creation(std::shared_ptr<CommandOutcome> shared) {
  auto outcome = co_await await_outcome(std::move(shared));
  if (!outcome) co_return api::StepError::error("browser: the page creation was cancelled");
  if (!outcome->has_value()) co_return api::StepError::error("browser: " + outcome->error().text());
  co_return ok();
}

// The context's permissions, cookies and download behaviour, sent as one group and awaited together:
// they are independent of each other, and the page that is created next is held at its start until
// its own set-up lets it run. The first failure in command order is the one reported; a refused
// denial is not a failure.
asio::awaitable<Result<void>> apply_context_state(std::shared_ptr<const SessionSettings> shared_settings,
                                                  std::shared_ptr<cdp::CdpConnection> connection,
                                                  std::string context_id, std::string downloads) {
  const SessionSettings& settings = *shared_settings;
  const auto permissions = context_permissions(settings.permissions);
  std::vector<cdp::CdpCommand> commands;
  for (const auto& [name, granted] : permissions) {
    json::Value params{{"permission", {{"name", name}}},
                       {"setting", granted ? "granted" : "denied"},
                       {"browserContextId", context_id}};
    commands.push_back({"Browser.setPermission", std::move(params)});
  }
  if (!settings.cookies.empty()) {
    json::Value params{{"cookies", cookie_params(settings, settings.cookies)},
                       {"browserContextId", context_id}};
    commands.push_back({"Storage.setCookies", std::move(params)});
  }
  json::Value behaviour_params{{"behavior", "allowAndName"},
                               {"browserContextId", context_id},
                               {"downloadPath", downloads},
                               {"eventsEnabled", true}};
  commands.push_back({"Browser.setDownloadBehavior", std::move(behaviour_params)});
  auto sending = cdp::send_commands(connection, std::nullopt, std::move(commands));
  const auto outcomes = co_await std::move(sending);
  for (std::size_t i = 0; i < permissions.size(); ++i) {
    const auto& [name, granted] = permissions[i];
    if (!outcomes[i] && granted)
      co_return make_error("browser: granting permission {}: {}", name, outcomes[i].error().text());
  }
  if (!settings.cookies.empty()) {
    if (const auto& answer = outcomes[permissions.size()]; !answer)
      co_return make_error("browser: setting the test's cookies: {}", answer.error().text());
  }
  if (const auto& behaviour = outcomes.back(); !behaviour)
    co_return Error("browser: " + behaviour.error().text());
  co_return ok();
}

// The context state's outcome, kept for the opening to examine once its first page has attached.
using StateOutcome = TaskOutcome<Result<void>>;

asio::awaitable<void> context_state_task(std::shared_ptr<const SessionSettings> settings,
                                         std::shared_ptr<cdp::CdpConnection> connection,
                                         std::string context_id, std::string downloads,
                                         std::shared_ptr<StateOutcome> shared) {
  shared->outcome = co_await apply_context_state(std::move(settings), std::move(connection),
                                                 std::move(context_id), std::move(downloads));
  shared->done.notify();
}

}  // namespace

TestContext::TestContext(std::string browser_context_id, GuardProxyHandle guard_proxy,
                         std::shared_ptr<cdp::CdpConnection> connection)
    : browser_context_id_(std::move(browser_context_id)),
      guard_proxy_(std::move(guard_proxy)),
      connection_(std::move(connection)) {}

TestContext::~TestContext() {
  if (closed.load()) return;
  if (event_loop) event_loop->cancel();
  connection_->unroute_context(browser_context_id_);
  dispose_context(connection_, browser_context_id_);
}

std::vector<std::pair<std::string, bool>> context_permissions(const std::vector<std::string>& requested) {
  std::vector<std::pair<std::string, bool>> settings;
  for (const auto name : kGrantable) {
    const bool asked = std::find(requested.begin(), requested.end(), name) != requested.end();
    settings.emplace_back(std::string(name), asked);
  }
  for (const auto name : kDenied) settings.emplace_back(std::string(name), false);
  return settings;
}

asio::awaitable<Result<OpenedContext>> open_test_context(SessionSettings settings,
                                                         std::vector<std::string> allowed_hosts,
                                                         std::optional<fs::path> keep_downloads_to,
                                                         std::shared_ptr<capture::Capture> capture,
                                                         ContextBrowser browser,
                                                         std::shared_ptr<const api::RunGate> gate,
                                                         ContextBounds bounds, api::SecretMask secrets) {
  const auto& connection = browser.connection;
  const auto executor = co_await asio::this_coro::executor;
  // The version goes out first and the context right behind it: its user agent is needed only by the
  // page's set-up, so its answer is taken once the context is there, one round trip fewer.
  auto version_query = std::make_shared<CommandOutcome>();
  async::spawn_logged(
      executor, browser_command_task(connection, "Browser.getVersion", json::Value::object(), version_query),
      "browser version query");

  const auto hosts =
      std::make_shared<const proxy::AllowedHosts>(runner::proxy::allowed_hosts(allowed_hosts, std::nullopt));
  auto proxy = browser.bind_guard_proxy(hosts);
  if (!proxy) co_return Error("guard proxy: " + proxy.error().text());

  auto creation = std::make_shared<CommandOutcome>();
  AbandonCreation abandon{creation, connection};
  json::Value context_params{{"disposeOnDetach", true},
                             {"proxyServer", "http://" + proxy.value().local_address},
                             {"proxyBypassList", "<-loopback>"}};
  async::spawn_logged(executor, create_context_task(connection, std::move(context_params), creation),
                      "browser context creation");
  if (!co_await creation->done.wait()) co_return Error("browser: opening the context was cancelled");
  if (!creation->outcome->has_value()) co_return Error("browser: " + creation->outcome->error().text());
  creation->taken = true;
  auto context =
      std::make_unique<TestContext>(json::text_or_empty(creation->outcome->value(), "browserContextId"),
                                    std::move(proxy).value(), connection);
  cdp::timeline_mark("context", "created");
  // From here on the guard owns the context: every way out below disposes it.
  const std::string& context_id = context->browser_context_id();
  auto version = co_await await_outcome(version_query);
  if (!version) co_return Error("browser: opening the context was cancelled");
  if (!version->has_value()) co_return Error("browser: " + version->error().text());
  settings.user_agent = json::text_or_empty(version->value(), "userAgent");

  auto files = create_run_files(
      browser.files_root, std::move(keep_downloads_to),
      DownloadBounds{
          .count = bounds.downloads, .bytes = bounds.download_bytes, .total = bounds.download_total},
      executor);
  if (!files) co_return Error("the run's directory: " + files.error().text());
  context->files = files.value();
  const auto downloads = path_to_utf8(downloads_dir(*files.value()));

  const auto shared_settings = std::make_shared<const SessionSettings>(std::move(settings));
  auto [sender, receiver] = cdp::make_event_channel();
  // Console events serve the capture alone: it closes the shed once its console list is full, and
  // without a capture the connection skips them from the start.
  if (capture) {
    capture->lock()->set_console_shed(sender.console_shed());
  } else {
    sender.console_shed()->close();
  }
  connection->route_context(context_id, sender);

  auto loop = std::make_shared<PageLoop>();
  loop->executor = executor;
  loop->context_id = context_id;
  loop->connection = connection;
  loop->pages = std::make_shared<RunPages>(bounds.pages);
  loop->events = std::make_shared<PageEvents>();
  loop->first_state = new_page_state(0, std::nullopt, std::move(capture), std::move(secrets));
  loop->settings = shared_settings;
  loop->allowed_hosts = hosts;
  loop->gate = gate;
  loop->files = files.value();
  loop->first_page = std::make_shared<FirstPageSlot>();
  loop->sender = sender;
  async::CancellationToken abort;
  context->event_loop = abort;
  async::spawn_logged(executor, page_event_loop(loop, std::move(receiver), abort), "page event loop");

  // The context's state and its first page go out together: the browser handles its commands in the
  // order they come, so the permissions, cookies and download behaviour are in force before the
  // page exists, and the page is held at its start until its own set-up lets it run. The state's
  // outcome is examined once the page has attached; a failure then ends the opening as before (the
  // context, and the page with it, is disposed).
  auto state = std::make_shared<StateOutcome>();
  async::spawn_logged(executor, context_state_task(shared_settings, connection, context_id, downloads, state),
                      "browser context state");
  auto page_creation = std::make_shared<CommandOutcome>();
  json::Value target_params{{"url", "about:blank"},
                            {"browserContextId", context_id},
                            {"width", shared_settings->viewport.width},
                            {"height", shared_settings->viewport.height}};
  async::spawn_logged(
      executor,
      browser_command_task(connection, "Target.createTarget", std::move(target_params), page_creation),
      "first page creation");
  std::optional<FirstPageSlot::Target> attached;
  bool creation_ended = false;
  while (!attached) {
    if (creation_ended) {
      attached = co_await loop->first_page->take();
      if (!attached) co_return Error("browser: the page was not attached");
      break;
    }
    auto taking = loop->first_page->take();
    auto creating = await_page_creation(page_creation);
    auto first = co_await async::race(std::move(taking), std::move(creating));
    if (first.index() == 0) {
      attached = std::move(std::get<0>(first));
      if (!attached) co_return Error("browser: the page was not attached");
    } else {
      auto created = std::move(std::get<1>(first));
      if (!created) {
        // The state went out first: its failure, already answered, is the one to report.
        if (state->outcome && !*state->outcome) co_return std::move(*state->outcome).error();
        co_return Error(created.error().message());
      }
      creation_ended = true;
    }
  }

  cdp::timeline_mark("page", "attached");
  auto applied = co_await await_outcome(state);
  if (!applied) co_return Error("browser: opening the context was cancelled");
  if (!*applied) co_return std::move(*applied).error();
  auto page =
      std::make_shared<Page>(Page{attached->session_id, attached->target_id, connection, loop->first_state});
  loop->pages->lock()->pages.push_back(page);
  OpenedContext opened{.context = std::move(context),
                       .page = page,
                       .pages = loop->pages,
                       .events = loop->events,
                       .event_sender = sender,
                       .files = files.value(),
                       .viewport = shared_settings->viewport,
                       .gate = gate,
                       .seen_pages = 0};
  AwaitCreation await_creation;
  if (!creation_ended) await_creation = [page_creation] { return await_page_creation(page_creation); };
  auto prepared = co_await prepare_page_session(*page, *shared_settings, std::move(await_creation));
  if (!prepared) {
    co_await close_test_context(opened);
    co_return Error(prepared.error().message());
  }
  page->state->ready.store(true);
  co_return opened;
}

asio::awaitable<void> close_test_context(OpenedContext& opened) { co_await close_run_target(opened); }

}  // namespace tav::runner::page
