/*
 * Keeps one browser page or desktop app open and runs scripts on it, one step at a time. Opening
 * builds the shared State, opens the target, runs an empty first script and reads the surface for
 * the first reply; each later step goes through the script check, run_step_script and reply in
 * that order. The public coroutines only move the work onto the session's strand, which the run
 * control carries as its executor. A script's failure is reported in the reply and leaves the
 * session open, while a failure to open the target ends the open without a session.
 */
#include "runner/explore/explore_session.h"

#include <algorithm>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/timeout.h"
#include "base/encoding.h"
#include "base/uuid.h"
#include "runner/api/evidence_text.h"
#include "runner/check/checker.h"
#include "runner/explore/snapshot_text.h"
#include "runner/live/live_board.h"
#include "runner/page/run_pages.h"
#include "runner/run/internal/run_bounds.h"
#include "runner/run/internal/run_target.h"
#include "runner/run/run_script.h"

namespace tav::runner::explore {

namespace asio = boost::asio;

struct ExploreSession::State {
  run::RunInput test;
  // The session's secrets, masked with this one mask in every step and reply.
  api::SecretMask mask;
  run::RunOptions options;
  run::internal::OpenTarget target;
  // The outer pointer is a cell that exists before the target does: the opener receives it while
  // the inner pointer is still null, and each step reads the inner one afresh.
  std::shared_ptr<std::shared_ptr<proxy::GuardProxy>> proxy;
  std::shared_ptr<engine::RunControl> control;
  std::shared_ptr<live::LiveBoard> live;
  std::shared_ptr<const time::Clock> clock;
  ExploreTimes times;
};

namespace {

// Gives an empty text for a missing or non-string member and for a location that is no object,
// which is what a timed-out location read leaves behind.
std::string explore_member_text(const json::Value& location, std::string_view name) {
  if (!location.is_object()) return {};
  const auto found = location.find(std::string(name));
  return found != location.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A pause on the session's run clock.
asio::awaitable<void> explore_pause(const engine::RunControl& control,
                                    std::chrono::steady_clock::duration duration) {
  co_await async::sleep_for(*control.clock(), duration);
}

}  // namespace

Result<OpenOptions> read_open_options(const json::Value& body) {
  auto read = json::read_value<OpenOptions>(body);
  if (!read) return Error(read.error().text());
  return std::move(read).value();
}

// Four downloads of the largest allowed size (8 MiB) already use up the 32 MiB total, so the count
// of ten is reached only by smaller ones. The 60 s here is separate from the test's own timeout,
// which is set to the step budget.
run::RunLimits explore_run_limits() {
  run::RunLimits limits;
  limits.timeout = std::chrono::seconds(60);
  limits.max_wait = std::chrono::seconds(10);
  limits.cleanup = std::chrono::seconds(10);
  limits.max_output = 65'536;
  limits.max_evidence = 2'097'152;
  limits.max_pages = 4;
  limits.max_downloads = 10;
  limits.max_download_bytes = 8'388'608;
  limits.max_download_total = 33'554'432;
  limits.max_actions = 512;
  limits.cleanup_actions = 128;
  return limits;
}

std::optional<std::string> explore_output_with_advice(std::optional<std::string> output) {
  // The advice hangs on this exact phrase in the output: if the guard's wording changes, this must
  // change with it. An absent output stays absent.
  if (output && output->find("host guard blocked requests to:") != std::string::npos) {
    *output += kHostGuardAdvice;
  }
  return output;
}

ExploreSession::ExploreSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

ExploreSession::~ExploreSession() = default;

asio::awaitable<Result<ExploreSession::Opened, std::string>> ExploreSession::open(
    run::RunEngine engine, OpenOptions options, std::shared_ptr<live::LiveBoard> live,
    std::shared_ptr<const time::Clock> clock, ExploreTimes times) {
  const auto strand = async::task_strand(co_await asio::this_coro::executor);
  // An awaitable does not start until it is awaited, so none of the opening runs before on_strand
  // takes it. The arguments are moved into its parameters and live as long as it does.
  auto opening =
      open_on_strand(std::move(engine), std::move(options), std::move(live), std::move(clock), times);
  co_return co_await async::on_strand(strand, std::move(opening));
}

asio::awaitable<Result<ExploreSession::Opened, std::string>> ExploreSession::open_on_strand(
    run::RunEngine engine, OpenOptions options, std::shared_ptr<live::LiveBoard> live,
    std::shared_ptr<const time::Clock> clock, ExploreTimes times) {
  if (!clock) clock = std::make_shared<const time::SystemClock>();
  auto state = std::make_unique<State>();
  state->clock = clock;
  state->times = times;
  // This is already the session's strand. The control keeps it, and step and close later get it
  // back from there.
  const auto strand = co_await asio::this_coro::executor;
  // The steps' waits run on the system's clock: the session's own clock measures only how long the
  // session has been open and idle.
  state->control = engine::run_control_new(kExploreStepBudget, nullptr, strand);
  state->proxy = std::make_shared<std::shared_ptr<proxy::GuardProxy>>();
  for (const auto& [name, text] : options.secrets_withheld) state->test.withheld_secrets[name] = text;

  const bool desktop = options.app.has_value();
  // Both sides must agree: an app needs the desktop engine, and no app needs another one. The
  // std::get calls below rely on this, and nothing has been opened yet that would need closing.
  if (desktop != std::holds_alternative<run::DesktopEngine>(engine)) {
    co_return std::string("runner: the session's target does not match the engine");
  }
  run::RunInput& test = state->test;
  test.name = "explore";
  test.timeout = kExploreStepBudget;
  test.limits = explore_run_limits();
  test.secrets = options.secret_values;
  // Built from the secrets that came with values, and before the browser opens, because the opener
  // takes the mask too.
  state->mask = api::SecretMask(test.secrets);
  const auto started = state->control->clock()->monotonic_now();
  if (!desktop) {
    spec::Browser settings;
    if (options.browser) {
      settings = *options.browser;
    } else {
      settings.start_url = options.start_url;
      settings.allow_hosts = options.allow_hosts;
      settings.viewport = options.viewport;
    }
    // The password field holds the name of a secret, not its text. When no value came for that
    // name it is listed as withheld without a text; try_emplace leaves an entry from
    // `secrets_withheld` as it is. This has to come before `settings` is moved away.
    if (settings.http_auth && !test.secrets.contains(settings.http_auth->password)) {
      test.withheld_secrets.try_emplace(settings.http_auth->password, std::nullopt);
    }
    test.browser = std::move(settings);
    run::internal::RunBounds bounds;
    // Only the opening gets a bound of its own; the steps later run with default bounds.
    bounds.open = times.open_page;
    auto opened =
        co_await run::internal::open_browser(std::get<run::BrowserEngine>(engine), test, state->options,
                                             state->control, started, state->proxy, bounds, state->mask);
    if (!opened) co_return std::move(opened).error();
    state->target = std::move(opened).value();
  } else {
    test.desktop = spec::Desktop{*options.app, options.args, options.allow_hosts};
    // The app gets its own 45 s to open; every step after has 30 s.
    state->control->reset(times.open_app);
    auto opened = co_await run::internal::open_desktop(std::get<run::DesktopEngine>(engine), test,
                                                       state->options, state->control, state->proxy);
    if (!opened) {
      std::string message = std::move(opened).error().message;
      // The opener words a timeout in terms of a run, which a session's user never started, so the
      // text is replaced by one naming the app and the wait. Other failures pass through
      // unchanged. The ending compared here must match the opener's text.
      if (message.ends_with(" did not open within the run's timeout")) {
        message = "start: " + *options.app + " did not open within 45s";
      }
      co_return message;
    }
    state->target = std::move(opened).value();
  }

  // A failed open has returned by now, so the board is begun only for a session that exists.
  state->live = std::move(live);
  state->options.live = state->live;
  // The constructor is private, which rules out make_shared. From here on `state` is empty, and
  // its contents are reached through `session->state_`.
  auto session = std::shared_ptr<ExploreSession>(new ExploreSession(std::move(state)));
  session->opened_at_ = clock->monotonic_now();
  session->last_used_ = session->opened_at_;
  // Begun before the opening step, so that step already runs with a board that has its start, mask
  // and surface.
  if (session->state_->live) {
    session->state_->live->begin(Uuid::new_v7(), clock->now(), session->state_->mask);
    session->state_->live->set_surface(session->state_->target.surface);
  }
  // The empty script runs with `opening` set. If this step fails the open still succeeds, and the
  // caller learns of it from the reply's result and message.
  auto first = co_await session->run_step_script(std::string(), true);
  auto reply = co_await session->reply(first, options.screenshot);
  co_return Opened{std::move(session), std::move(reply)};
}

// Gives every script a fresh budget and a fresh run id while the target and options carry over.
// The result starts as an error with an empty message and is then handed to the run to be filled
// in. The stored outcome is what close reports to the live board.
asio::awaitable<api::RunResult> ExploreSession::run_step_script(std::string script, bool opening) {
  State& state = *state_;
  state.control->reset(kExploreStepBudget);
  state.test.script = std::move(script);
  api::RunResult result;
  result.run_id = Uuid::new_v7();
  result.test = state.test.name;
  result.started_at = state.clock->now();
  result.result = api::RunOutcome::Error;
  result.message = std::string();
  // The browser handle points into the State, so it is valid only while the session lives; a
  // desktop session passes null.
  run::TargetHandles handles{.browser = state.target.browser ? &*state.target.browser : nullptr,
                             .guard_proxy = *state.proxy};
  result = co_await run::internal::run_script_within(
      std::move(result), state.control->clock()->monotonic_now(), state.target.surface, std::move(handles),
      state.control, state.test, state.options, opening, run::internal::RunBounds{}, state.mask);
  outcome_ = result.result;
  co_return result;
}

// Has its own budget, so a step that spent its whole time can still be described. Each read may
// fail alone: without a location the address and title are empty, without a tree the fixed
// no-snapshot text stays, and without an image the screenshot is left unset.
asio::awaitable<api::StepReply> ExploreSession::reply(const api::RunResult& result, bool screenshot) {
  State& state = *state_;
  state.control->reset(kExploreReplyBudget);
  if (state.target.browser) co_await focus_page(*state.target.browser);
  const auto& surface = state.target.surface;

  json::Value location;
  const time::Clock& clock = *state.control->clock();
  if (auto read = co_await async::with_timeout(clock, surface->location(), state.times.read))
    location = read.value();
  api::StepReply reply;
  // The address and title can carry a secret (a token in a query, a name in a title) like any
  // other text the session shows.
  reply.url = state.mask.mask(explore_member_text(location, "url"));
  const bool browser = static_cast<bool>(state.target.browser);
  // A page's title comes cut by the page: a secret across the cut leaves its head at the end.
  const std::string title = explore_member_text(location, "title");
  reply.title = api::clip_text(state.mask.mask(
      title, browser ? api::end_at_limit(title, surface::kTitleReadChars) : api::TextEnd::Whole));
  if (location.is_object()) {
    if (auto app = location.find("app"); app != location.end() && app->is_string()) {
      reply.app = app->get<std::string>();
    }
  }

  reply.snapshot = std::string(kNoSnapshotText);
  // Two things can be missing: the outer value when the read ran out of time, the inner one when
  // the surface gave no tree.
  if (auto tree = co_await async::with_timeout(clock, surface->snapshot(page::SnapshotFor::Keeping),
                                               state.times.read);
      tree && tree.value()) {
    // Masked before the lines cut and quote the names and titles: a secret across a cut would leave
    // its head where no mask finds it, and a quoted one its escapes. A page's titles and the
    // accessibility tree's texts come cut by the page or the browser already.
    json::Value shown_tree = std::move(tree.value().value());
    json::Value shown_location = location;
    if (browser) {
      state.mask.mask_accessibility_tree(shown_tree, api::SecretMask::MemberNames::Kept);
      state.mask.mask_page_location(shown_location, surface::kTitleReadChars,
                                    api::SecretMask::MemberNames::Kept);
    } else {
      state.mask.mask_value(shown_tree, api::SecretMask::MemberNames::Kept);
      state.mask.mask_value(shown_location, api::SecretMask::MemberNames::Kept);
    }
    // A location without a page list adds nothing here, and the text is then the outline alone.
    reply.snapshot = page_list_text(shown_location) + ax_tree_roots(shown_tree);
  }
  if (screenshot) {
    co_await explore_pause(*state.control, state.times.before_screenshot);
    auto image = co_await async::with_timeout(clock, surface->screenshot(surface::ScreenshotFormat::png()),
                                              state.times.read);
    if (image && image.value()) {
      const auto& bytes = image.value().value();
      reply.screenshot = base64_encode(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    }
  }
  for (auto step = result.steps.rbegin(); step != result.steps.rend(); ++step) {
    if (step->line) {
      reply.line = step->line;
      break;
    }
  }
  reply.output = explore_output_with_advice(result.output);
  reply.result = result.result;
  reply.message = result.message;
  co_return reply;
}

asio::awaitable<api::StepReply> ExploreSession::step(std::string script, bool screenshot) {
  // The coroutine works on `this`, so the caller must keep the session alive until the await
  // returns.
  auto stepping = step_on_strand(std::move(script), screenshot);
  co_return co_await async::on_strand(state_->control->executor(), std::move(stepping));
}

asio::awaitable<api::StepReply> ExploreSession::step_on_strand(std::string script, bool screenshot) {
  // Taken from the same clock as the opening instant, since expires_at compares the two. A script
  // that the check refuses also counts as use and puts off the idle limit.
  last_used_ = state_->clock->monotonic_now();
  if (closed_) {
    api::StepReply reply;
    reply.result = api::RunOutcome::Error;
    reply.message = "the session is closed";
    co_return reply;
  }
  api::RunResult result;
  // Findings are joined into one message, such as "script check: a; b". The script does not run,
  // so `outcome_` keeps the value of the last one that did, but the reply still reads the surface
  // as it stands.
  if (const auto findings = check::check_script(script, is_desktop()); !findings.empty()) {
    std::string message = "script check: ";
    for (std::size_t i = 0; i < findings.size(); ++i) message += (i == 0 ? "" : "; ") + findings[i];
    result.run_id = Uuid::new_v7();
    result.test = state_->test.name;
    result.started_at = state_->clock->now();
    result.result = api::RunOutcome::Error;
    result.message = std::move(message);
  } else {
    result = co_await run_step_script(std::move(script), false);
  }
  co_return co_await reply(result, screenshot);
}

asio::awaitable<void> ExploreSession::close() {
  auto closing = close_on_strand();
  co_await async::on_strand(state_->control->executor(), std::move(closing));
}

asio::awaitable<void> ExploreSession::close_on_strand() {
  if (closed_) co_return;
  // Set before the first await, so a second close finds it and returns even while the target is
  // still closing.
  closed_ = true;
  State& state = *state_;
  if (state.live) state.live->finish(outcome_, std::string_view("the session ended"));
  // close_target takes a result to work on; a session has no run left to report it in, so it is
  // dropped.
  api::RunResult ignored;
  const time::Clock& clock = *state.control->clock();
  co_await run::internal::close_target(state.target, ignored, clock, clock.monotonic_now());
}

time::MonotonicInstant ExploreSession::expires_at() const {
  // Opened at 0 s and last used at 100 s, the session expires at 700 s; last used at 1500 s, it
  // expires at 1800 s, because use does not extend the age limit.
  return std::min(last_used_ + kExploreIdleLimit, opened_at_ + kExploreAgeLimit);
}

// Once closed, the first test answers and the surface is no longer asked.
bool ExploreSession::gone() const { return closed_ || state_->target.surface->gone(); }

bool ExploreSession::is_desktop() const { return state_->test.desktop.has_value(); }

}  // namespace tav::runner::explore
