/*
 * Runs one pairing from enrolment to unpairing. `run_paired` puts `serve_paired` on a strand of
 * its own; that coroutine checks the engines, enrols for a token and spawns the exploration poll,
 * the case task and the check-in loop. The last two share `ready`: a successful check-in notifies
 * it, and the case loop waits for that. Meanwhile `serve_paired` waits for the person's stop or
 * the tray, whichever comes first, then cancels the three tasks and gives the token back.
 */
#include "agent/explore/paired.h"

#include <utility>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "agent/cases/case_dispatch.h"
#include "agent/spool/spool.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/task_set.h"
#include "base/log/output.h"

namespace tav::agent::explore {

namespace asio = boost::asio;

namespace {

spdlog::logger& paired_log() { return log::logger("tavolin_agent::paired"); }

}  // namespace

wire::CheckinRequest paired_checkin_body(const runs::Engines& engines, std::uint32_t sessions, bool desktop,
                                         std::optional<std::string> spool_note) {
  wire::CheckinRequest body;
  // The desktop status is sent only when the engines report it enabled; the `desktop` flag goes
  // into the exploration capacity on its own.
  if (auto status = engines.desktop_status(); status.enabled) body.desktop = std::move(status);
  body.browser = engines.browser_status();
  body.applied_artifact = std::nullopt;
  // The test is on the optional, not on its text: a note that is present but empty also means
  // degraded.
  body.health = spool_note ? wire::Health::Degraded : wire::Health::Healthy;
  body.message = std::move(spool_note);
  body.results_dropped = 0;
  body.explore = wire::ExploreCapacity{sessions, desktop};
  body.test_api = 1;
  body.live = true;
  return body;
}

asio::awaitable<void> paired_checkin_loop(client::AgentClient client, std::string token,
                                          std::shared_ptr<runs::Engines> engines,
                                          std::shared_ptr<cases::CasesState> cases,
                                          std::shared_ptr<async::Notify> ready, std::uint32_t sessions,
                                          bool desktop, std::chrono::steady_clock::duration period,
                                          std::shared_ptr<const time::Clock> clock) {
  for (;;) {
    // Built anew in each cycle, so that the engine status and the spool's problems are those of
    // the moment.
    wire::CheckinRequest body = paired_checkin_body(*engines, sessions, desktop, cases::spool_notes(*cases));
    auto posting = client.post_checkin(token, std::move(body));
    auto answer = co_await std::move(posting);
    if (answer) {
      ready->notify();
    } else {
      // A failure ends nothing: the next try comes after the ordinary period, so with 60 s about a
      // minute later.
      paired_log().warn("checkin: {}", answer.error().text());
    }
    if (!co_await async::sleep_unless_stopped(*clock, period)) co_return;
  }
}

asio::awaitable<void> paired_case_task(std::shared_ptr<async::Notify> ready, PairedCaseLoop case_loop) {
  if (!co_await ready->wait()) co_return;
  // The callable is a by-value parameter and so lives in this coroutine's frame while its
  // awaitable runs; a lambda coroutine needs that, since it reads its captures from the closure.
  auto running = case_loop();
  co_await std::move(running);
}

asio::awaitable<void> paired_tray_stop(std::shared_ptr<runs::Engines> engines, bool desktop,
                                       std::chrono::steady_clock::duration period,
                                       std::shared_ptr<const time::Clock> clock) {
  // Without a desktop there is no worker and no tray: only the interrupt ends the pairing. Each
  // await stands alone: g++ 12 mishandles an await inside a condition.
  const std::chrono::steady_clock::duration pause = desktop ? period : std::chrono::hours(24);
  // The tray is asked before the first pause, so a request already made ends the pairing at once;
  // a later one is noticed after about one period at most, 500 ms by default.
  for (;;) {
    if (desktop) {
      const bool requested = co_await engines->stop_sharing_requested();
      if (requested) co_return;
    }
    const bool waited = co_await async::sleep_unless_stopped(*clock, pause);
    if (!waited) co_return;
  }
}

namespace {

asio::awaitable<Result<void>> serve_paired(PairedSettings settings, std::shared_ptr<runs::Engines> engines,
                                           PairedStop stop, PairedConsole console, PairedExtras extras) {
  auto built = client::build_agent_client(settings.server_url,
                                          client::TlsFiles{std::nullopt, std::nullopt, settings.ca_cert});
  if (!built) co_return built.error();
  client::AgentClient client = std::move(built).value();

  // Engines come before the enrolment: a browser or desktop worker that cannot start ends the
  // pairing while the one-time code is still unsent.
  if (auto browser = co_await engines->probe_browser_engine(); !browser) co_return browser.error();
  if (settings.desktop) {
    if (auto worker = co_await engines->ensure_desktop_worker(); !worker)
      co_return make_error("desktop: {}", worker.error().text());
  }
  wire::EnrollRequest body =
      wire::build_enroll_request(settings.hostname, engines->browser_status(), engines->desktop_status());
  auto enrolled = co_await client.post_enroll(settings.pair, std::move(body));
  if (!enrolled) {
    // Null when the error carries no HTTP status; such an error, like a status other than 401,
    // keeps the client's own text.
    const auto* status = enrolled.error().status();
    if (status && status->status == 401) co_return Error(std::string(kPairingCodeRefused));
    co_return Error(enrolled.error().text());
  }
  const std::string token = enrolled.value().token;
  console.out(fmt::format("Paired: this computer is your exploration runner ({} sessions at once, {}).\n",
                          settings.sessions, settings.desktop ? "pages and apps" : "pages"));
  console.out("The assistant and `tavolinctl test explore` use it now. Stop with Ctrl-C.\n");

  // `run_paired` makes this the pairing's strand; the hub, the context and the task set all get
  // it.
  const auto executor = co_await asio::this_coro::executor;
  auto hub = live::LiveHub::create(executor, true, live::live_poster(client, token),
                                   runs::engines_desktop_note(engines));
  const live::LiveViewsCloser closer(hub);
  ExploreContextOptions options = extras.explore;
  options.sessions = settings.sessions;
  options.desktop = settings.desktop;
  options.manual_run = nullptr;
  auto context = std::make_shared<ExploreContext>(executor, client, token, engines, hub, options);
  if (extras.on_context) extras.on_context(context);
  auto cases = cases::new_cases_state(client, token, engines, settings.sessions, spool::Spool::in_memory(),
                                      context->options.clock);
  cases->live = hub;
  PairedCaseLoop case_loop = extras.case_loop;
  if (!case_loop) case_loop = [cases] { return cases::run_cases(cases); };
  auto ready = std::make_shared<async::Notify>();

  // The three tasks end by the set's cancellation, at their next wait, like the service's own; the
  // request and case tasks that they started go on to their answers and results.
  auto tasks = std::make_unique<async::TaskSet>(executor);
  tasks->spawn("exploration poll", explore_poll_loop(context));
  tasks->spawn("paired cases", paired_case_task(ready, std::move(case_loop)));
  tasks->spawn("paired check-in",
               paired_checkin_loop(client, token, engines, cases, ready, settings.sessions, settings.desktop,
                                   extras.checkin_period, context->options.clock));

  auto interrupted = stop();
  auto tray = paired_tray_stop(engines, settings.desktop, extras.tray_period, context->options.clock);
  auto stopped = co_await async::race(std::move(interrupted), std::move(tray));
  // Cancelled before the unpairing, so that the loops do not go on asking with a token that is
  // being given up.
  tasks->abort_all();
  tasks.reset();
  // Index 0 is the person's stop, which may carry an error; index 1 is the tray, which carries no
  // value.
  if (stopped.index() == 0) {
    if (!std::get<0>(stopped)) co_return std::get<0>(stopped).error();
  } else {
    console.out(kSharingStoppedFromTray);
  }
  console.out("Unpairing\u2026\n");
  // A failed unpairing is reported but does not change the result, as the pairing has ended by
  // then.
  if (auto unpaired = co_await client.post_unpair(token); !unpaired) {
    console.err(fmt::format("unpairing failed ({}); the server removes the runner after an hour\n",
                            unpaired.error().text()));
  }
  co_return ok();
}

}  // namespace

asio::awaitable<Result<void>> run_paired(PairedSettings settings, std::shared_ptr<runs::Engines> engines,
                                         PairedStop stop, PairedConsole console, PairedExtras extras) {
  // On a strand of its own, whoever calls it: the agent strand of the pairing, which owns the
  // exploration's registry, the live hub and the cases' state; every task of the pairing runs on it
  // or on a strand nested in it.
  const auto executor = co_await asio::this_coro::executor;
  // This creates the coroutine without starting it; it first runs when `on_strand` awaits it, and
  // its by-value parameters keep the arguments alive until then.
  auto served = serve_paired(std::move(settings), std::move(engines), std::move(stop), std::move(console),
                             std::move(extras));
  co_return co_await async::on_strand(asio::make_strand(executor), std::move(served));
}

}  // namespace tav::agent::explore
