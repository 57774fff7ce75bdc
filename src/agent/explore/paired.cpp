#include "agent/explore/paired.h"

#include <exception>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/co_spawn.hpp>
#include "agent/runs/task_set.h"
#include "base/log/output.h"

namespace tav::agent {

namespace asio = boost::asio;

namespace {

spdlog::logger& paired_log() { return log::logger("tavolin_agent::paired"); }

}  // namespace

CheckinRequest paired_checkin_body(const Engines& engines, std::uint32_t sessions, bool desktop) {
  CheckinRequest body;
  if (auto status = engines.desktop_status(); status.enabled) body.desktop = std::move(status);
  body.browser = engines.browser_status();
  body.applied_artifact = std::nullopt;
  body.health = Health::Healthy;
  body.results_dropped = 0;
  body.explore = ExploreCapacity{sessions, desktop};
  body.test_api = 1;
  body.live = true;
  return body;
}

asio::awaitable<void> paired_checkin_loop(AgentClient client, std::string token,
                                          std::shared_ptr<Engines> engines,
                                          std::shared_ptr<async::Notify> ready, std::uint32_t sessions,
                                          bool desktop, std::chrono::steady_clock::duration period,
                                          std::shared_ptr<std::atomic<bool>> stopping) {
  while (!stopping->load()) {
    CheckinRequest body = paired_checkin_body(*engines, sessions, desktop);
    auto answer = co_await client.post_checkin(token, std::move(body));
    if (answer) {
      ready->notify();
    } else {
      paired_log().warn("checkin: {}", answer.error().text());
    }
    if (!co_await wait_for(period)) co_return;
  }
}

asio::awaitable<void> paired_case_task(std::shared_ptr<async::Notify> ready, PairedCaseLoop case_loop,
                                       std::shared_ptr<std::atomic<bool>> stopping) {
  if (!co_await ready->wait() || stopping->load()) co_return;
  if (!case_loop) co_return;
  auto running = case_loop();
  co_await std::move(running);
}

asio::awaitable<Result<void>> run_paired(PairedSettings settings, std::shared_ptr<Engines> engines,
                                         PairedStop stop, PairedConsole console, PairedCaseLoop case_loop,
                                         PairedExtras extras) {
  auto built =
      build_agent_client(settings.server_url, TlsFiles{std::nullopt, std::nullopt, settings.ca_cert});
  if (!built) co_return built.error();
  AgentClient client = std::move(built).value();

  if (auto browser = co_await engines->probe_browser_engine(); !browser) co_return browser.error();
  if (settings.desktop) {
    if (auto worker = co_await engines->ensure_desktop_worker(); !worker)
      co_return make_error("desktop: {}", worker.error().text());
  }
  EnrollRequest body =
      build_enroll_request(settings.hostname, engines->browser_status(), engines->desktop_status());
  auto enrolled = co_await client.post_enroll(settings.pair, std::move(body));
  if (!enrolled) {
    const auto* status = enrolled.error().status();
    if (status && status->status == 401) co_return Error(std::string(kPairingCodeRefused));
    co_return Error(enrolled.error().text());
  }
  const std::string token = enrolled.value().token;
  console.out(fmt::format("Paired: this computer is your exploration runner ({} sessions at once, {}).\n",
                          settings.sessions, settings.desktop ? "pages and apps" : "pages"));
  console.out("The assistant and `tavolinctl test explore` use it now. Stop with Ctrl-C.\n");

  const auto executor = co_await asio::this_coro::executor;
  auto hub = LiveHub::create(executor, true, live_poster(client, token));
  ExploreContextOptions options = extras.explore;
  options.sessions = settings.sessions;
  options.desktop = settings.desktop;
  options.manual_run = nullptr;
  auto context = std::make_shared<ExploreContext>(executor, client, token, engines, hub, std::move(options));
  if (extras.on_context) extras.on_context(context);
  auto ready = std::make_shared<async::Notify>();
  auto stopping = std::make_shared<std::atomic<bool>>(false);
  // The three tasks end at their next cycle once told to stop (see `ExploreContext::stopping`).
  const auto ended = [](const char* what) {
    return [what](const std::exception_ptr& error) {
      if (error) paired_log().debug("{} ended by an exception", what);
    };
  };
  asio::co_spawn(executor, explore_poll_loop(context), ended("exploration poll"));
  asio::co_spawn(executor, paired_case_task(ready, std::move(case_loop), stopping), ended("paired cases"));
  asio::co_spawn(executor,
                 paired_checkin_loop(client, token, engines, ready, settings.sessions, settings.desktop,
                                     extras.checkin_period, stopping),
                 ended("paired check-in"));
  auto stopped = co_await stop();
  if (!stopped) co_return stopped.error();
  context->stopping = true;
  stopping->store(true);
  ready->notify();
  hub->apply_watch({});
  console.out("Unpairing\u2026\n");
  if (auto unpaired = co_await client.post_unpair(token); !unpaired) {
    console.err(fmt::format("unpairing failed ({}); the server removes the runner after an hour\n",
                            unpaired.error().text()));
  }
  co_return ok();
}

}  // namespace tav::agent
