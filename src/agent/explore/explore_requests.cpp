#include "agent/explore/explore_context.h"

#include <exception>
#include <utility>

#include "base/log/output.h"
#include "runner/api/step_reply.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

spdlog::logger& requests_log() { return log::logger("tavolin_agent::explore"); }

constexpr std::string_view kNotEnabled = "exploration is not enabled on this runner";
constexpr std::string_view kNotHeld =
    "this runner does not hold the session (it restarted, or the session expired)";
constexpr std::string_view kSurfaceGone =
    "the page crashed, the browser stopped or the app's worker ended; open a new session";
constexpr std::string_view kNoMonitors = "this runner runs no monitors";
constexpr std::string_view kBrowserOnly =
    "this runner explores with its browser only: desktop exploration needs explore_desktop = true, which "
    "makes "
    "its desktop untrusted (docs/tests.md §4.2)";
constexpr std::string_view kNoDesktopApps = "desktop_apps of this runner lists no app";

json::Value explore_error(std::string_view text) {
  json::Value answer = json::Value::object();
  answer["error"] = std::string(text);
  return answer;
}

json::Value explore_reply_value(const runner::api::StepReply& reply) {
  return runner::api::step_reply_to_value(reply);
}

// Closes a session that left the registry: its lock first (an op still in it finishes), then the
// target, then the desktop, then the live view.
asio::awaitable<void> end_explore_entry(std::shared_ptr<ExploreContext> context, ExploreEntry entry) {
  {
    auto permit = co_await entry.session->lock.lock();
    co_await entry.session->session->close();
  }
  co_await release_explore_desktop(*context, std::move(entry.hold));
  entry.live.reset();
}

void spawn_end_explore_entry(const std::shared_ptr<ExploreContext>& context, ExploreEntry entry) {
  context->requests.spawn("exploration session end", end_explore_entry(context, std::move(entry)));
}

asio::awaitable<json::Value> open_explore_session(std::shared_ptr<ExploreContext> context,
                                                  const wire::ExploreRequest& request) {
  auto read = runner::explore::read_open_options(request.body);
  if (!read) co_return explore_error("invalid open request: " + read.error().text());
  runner::explore::OpenOptions options = std::move(read).value();

  std::optional<live::LiveRegistration> live;
  std::unique_ptr<runs::DesktopHold> hold;
  runner::run::RunEngine engine;
  if (!options.app) {
    auto browser = co_await context->engines->probe_browser_engine();
    if (!browser) co_return explore_error("browser: " + browser.error().text());
    live = context->hub ? context->hub->register_run(live::LiveKey::for_session(request.session),
                                                     options.start_url, runner::live::RunKind::Session,
                                                     runner::api::EngineKind::Browser, request.session)
                        : std::nullopt;
    engine = std::move(browser).value();
  } else {
    if (!context->options.desktop) co_return explore_error(kBrowserOnly);
    if (context->engines->desktop_lists_no_app()) co_return explore_error(kNoDesktopApps);
    wire::RunRef holder{wire::RunKind::Session, *options.app, std::nullopt, request.session, std::nullopt};
    auto taken = context->engines->try_hold_desktop(holder);
    if (!taken) {
      std::string message = "the desktop of this runner is busy";
      if (auto current = context->engines->desktop_holder())
        message += ": " + wire::desktop_holder_label(*current);
      message += "; try again shortly";
      co_return explore_error(message);
    }
    hold = std::make_unique<runs::DesktopHold>(std::move(*taken));
    auto worker = co_await context->engines->ensure_desktop_worker();
    if (!worker) co_return explore_error("desktop: " + worker.error().text());
    auto admitted = co_await context->engines->admit_desktop_test(worker.value(), *options.app);
    if (!admitted) co_return explore_error(admitted.error().text());
    auto prepared = co_await context->engines->prepare_desktop_for_run();
    if (!prepared) co_return explore_error("desktop: " + prepared.error().text());
    live = context->hub ? context->hub->register_run(live::LiveKey::for_session(request.session),
                                                     *options.app, runner::live::RunKind::Session,
                                                     runner::api::EngineKind::Desktop, request.session)
                        : std::nullopt;
    options.app = std::move(admitted).value();
    engine = std::move(worker).value();
  }
  const std::string start_url = options.start_url;
  const std::string app = hold ? *options.app : std::string();
  auto board = live ? live->board() : nullptr;
  auto opened =
      co_await runner::explore::ExploreSession::open(std::move(engine), std::move(options), std::move(board),
                                                     context->options.clock, context->options.times);
  if (!opened) co_return explore_error(opened.error());
  requests_log().info("exploration session opened session={} start_url={} app={}",
                      request.session.to_string(), start_url, app);
  auto reply = explore_reply_value(opened.value().reply);
  ExploreEntry entry{std::make_shared<LockedSession>(std::move(opened.value().session)), std::move(hold),
                     std::move(live)};
  std::optional<ExploreEntry> replaced;
  if (auto found = context->registry.find(request.session); found != context->registry.end()) {
    replaced.emplace(std::move(found->second));
    found->second = std::move(entry);
  } else {
    context->registry.emplace(request.session, std::move(entry));
  }
  // A session replaced under the same id still holds a page or the desktop: it is ended like any
  // other, in a task of its own, rather than dropped with its target left open.
  if (replaced) spawn_end_explore_entry(context, std::move(*replaced));
  co_return reply;
}

asio::awaitable<json::Value> step_explore_session(std::shared_ptr<ExploreContext> context,
                                                  const wire::ExploreRequest& request, bool observe) {
  std::shared_ptr<LockedSession> locked;
  if (auto found = context->registry.find(request.session); found != context->registry.end())
    locked = found->second.session;
  if (!locked) co_return explore_error(kNotHeld);
  auto permit = co_await locked->lock.lock();
  bool screenshot = false;
  std::string script;
  if (request.body.is_object()) {
    if (auto flag = request.body.find("screenshot"); flag != request.body.end() && flag->is_boolean())
      screenshot = flag->get<bool>();
    if (auto text = request.body.find("script"); !observe && text != request.body.end() && text->is_string())
      script = text->get<std::string>();
  }
  auto reply = co_await locked->session->step(std::move(script), screenshot);
  if (locked->session->gone()) {
    if (permit) permit.value().release();
    // Only this session: an open may have put a new one under the same id meanwhile.
    auto removed = take_explore_entry_if(*context, request.session, locked);
    if (removed) spawn_end_explore_entry(context, std::move(*removed));
    co_return explore_error(kSurfaceGone);
  }
  co_return explore_reply_value(reply);
}

asio::awaitable<json::Value> close_explore_session(std::shared_ptr<ExploreContext> context,
                                                   const wire::ExploreRequest& request) {
  std::optional<ExploreEntry> removed;
  if (auto found = context->registry.find(request.session); found != context->registry.end()) {
    removed.emplace(std::move(found->second));
    context->registry.erase(found);
  }
  if (!removed) co_return json::Value::object();
  {
    auto permit = co_await removed->session->lock.lock();
    co_await removed->session->session->close();
  }
  requests_log().info("exploration session stopped session={}", request.session.to_string());
  co_await release_explore_desktop(*context, std::move(removed->hold));
  removed->live.reset();
  co_return json::Value::object();
}

}  // namespace

asio::awaitable<json::Value> explore_answer_for(std::shared_ptr<ExploreContext> context,
                                                const wire::ExploreRequest& request) {
  auto op = wire::explore_op_from_name(request.op);
  if (!op) co_return wire::unknown_request_answer(request.op);
  switch (op.value()) {
    case wire::ExploreOp::Open:
      if (context->options.sessions == 0) co_return explore_error(kNotEnabled);
      co_return co_await open_explore_session(context, request);
    case wire::ExploreOp::Do:
      co_return co_await step_explore_session(context, request, false);
    case wire::ExploreOp::Observe:
      co_return co_await step_explore_session(context, request, true);
    case wire::ExploreOp::Close:
      co_return co_await close_explore_session(context, request);
    case wire::ExploreOp::Try:
      if (context->options.sessions == 0) co_return explore_error(kNotEnabled);
      co_return co_await run_trial(context, request);
    case wire::ExploreOp::Run:
      if (!context->options.manual_run) co_return explore_error(kNoMonitors);
      {
        auto running = context->options.manual_run(request);
        co_return co_await std::move(running);
      }
  }
  co_return explore_error(kNotEnabled);
}

asio::awaitable<void> serve_explore_request(std::shared_ptr<ExploreContext> context,
                                            wire::ExploreRequest request) {
  json::Value answer = co_await explore_answer_for(context, request);
  context->pending.erase(request.session);
  co_await post_explore_answer(*context, request.id, std::move(answer));
}

}  // namespace tav::agent::explore
