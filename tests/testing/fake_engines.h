// Engines that the agent's tests script: a browser that runs no browser (or the test's own), runs
// that end as the test says, a desktop with one real permit and its holder, a gate that holds browser
// probes until the test opens it, and statuses the test sets.
//
//   auto engines = std::make_shared<tav::testing::FakeEngines>();
//   engines->browser_error = "chromium not found";  // probes fail, the browser is unavailable
//   engines->enable_desktop();                      // desktop tests run (app "notepad")
//   engines->gate_probes();  ...  engines->open_probes();
//
// The plain members are set before the engines are used; the statuses through their setters at any
// time. Each run counts in `runs`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/runs/engines.h"
#include "base/async/notify.h"
#include "base/async/semaphore.h"
#include "base/time/clock.h"
#include "base/uuid.h"

namespace tav::testing {

class FakeEngines final : public agent::runs::Engines {
 public:
  using RunFunction = std::function<boost::asio::awaitable<runner::api::RunResult>(
      runner::run::RunEngine, const runner::run::RunInput&, const runner::run::RunOptions&)>;

  // --- the browser ---
  // Set: probes fail with it and the browser status is unavailable with it as its message.
  std::optional<std::string> browser_error;
  // The engine a probe gives; none: an empty one (scripted runs need no browser).
  std::function<Result<runner::run::BrowserEngine>()> browser_engine;

  // --- runs ---
  // Runs the test itself (a real run on `browser_engine`); none: the scripted run below.
  RunFunction run;
  // A scripted run passes at once with these evidence parts; with `runs_hold` it waits until it is
  // cancelled, as a real run's waits do. A watched run shows its start and its end on its live board
  // and, in between, awaits `while_watched` with the run's id.
  std::vector<runner::api::Evidence> evidence;
  bool runs_hold = false;
  std::function<boost::asio::awaitable<void>(Uuid)> while_watched;
  std::atomic<int> runs{0};

  // --- the desktop ---
  // Set: the desktop worker, the admission of a desktop test and the check before its run fail with
  // it. None: all three succeed (the app as asked, no notes).
  std::optional<std::string> desktop_error = std::string("no desktop here");
  // The tray's "Stop sharing this desktop", and how often it was read.
  std::atomic<bool> stop_sharing{false};
  std::atomic<int> stop_sharing_asked{0};
  std::atomic<int> notices_resent{0};
  std::optional<std::string> admin_note;
  // What the care of the desktop before each check-in reports as its failure.
  std::optional<std::string> upkeep_failure;

  // --- exceptions ---
  // The next this many browser statuses, and cares of the desktop before a check-in, throw
  // std::runtime_error (a library's check that failed, say).
  mutable std::atomic<int> browser_statuses_that_throw{0};
  std::atomic<int> upkeeps_that_throw{0};
  // The same for the service's care of the desktop between runs, and how often it came.
  std::atomic<int> desktop_upkeeps_that_throw{0};
  std::atomic<int> desktop_upkeeps{0};

  // Probes that came to the gate (`gate_probes`).
  std::atomic<int> probes_held{0};
  // Probes wait, after `free` more have passed, until `open_probes` (or until they are cancelled).
  void gate_probes(int free = 0) {
    free_probes_ = free;
    gated_ = true;
  }
  void open_probes() { gate_.notify(); }

  // The desktop status, as the desktop engine keeps it; `desktop_lists_no_app` follows its apps.
  void set_desktop(agent::wire::DesktopStatus status) {
    const std::lock_guard guard(mutex_);
    desktop_ = std::move(status);
  }
  // A desktop that is on, free and lists the app "notepad", whose tests run.
  void enable_desktop() {
    agent::wire::DesktopStatus status;
    status.enabled = true;
    status.available = true;
    status.state = agent::wire::SessionState::Active;
    status.apps = {"notepad"};
    set_desktop(std::move(status));
    desktop_error.reset();
  }
  // The drained notes set so far, in order.
  std::vector<std::optional<std::string>> drained_notes() const {
    const std::lock_guard guard(mutex_);
    return drained_notes_;
  }

  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override {
    if (gated_ && free_probes_.fetch_sub(1) <= 0) {
      ++probes_held;
      // Handed on, so that the gate stays open for every later probe.
      (void)co_await gate_.wait();
      gate_.notify();
    }
    if (browser_error) co_return make_error("{}", *browser_error);
    if (browser_engine) co_return browser_engine();
    co_return runner::run::BrowserEngine{};
  }

  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine engine,
                                                          const runner::run::RunInput& input,
                                                          const runner::run::RunOptions& options) override {
    ++runs;
    if (run) co_return co_await run(std::move(engine), input, options);
    if (runs_hold) {
      // Throws once the run is cancelled, as a real run's waits do; never fires by itself (and goes
      // with the runtime when nobody cancels it).
      boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
      co_await forever.async_wait(boost::asio::use_awaitable);
    }
    runner::api::RunResult result;
    result.run_id = Uuid::new_v7();
    result.test = input.name;
    result.monitor = input.monitor;
    result.revision = input.revision;
    result.skipped_since_last = options.skipped_since_last;
    result.result = runner::api::RunOutcome::Passed;
    result.evidence = evidence;
    if (options.live) {
      options.live->begin(result.run_id, time::system_clock().now(), runner::api::SecretMask());
      if (while_watched) {
        auto watched = while_watched(result.run_id);
        co_await std::move(watched);
      }
      options.live->finish(result.result, std::nullopt);
    }
    co_return result;
  }

  agent::wire::BrowserStatus browser_status() const override {
    if (browser_statuses_that_throw.fetch_sub(1) > 0) throw std::runtime_error("the browser status broke");
    agent::wire::BrowserStatus status;
    status.available = !browser_error.has_value();
    status.concurrency = 2;
    status.message = browser_error;
    return status;
  }
  agent::wire::DesktopStatus desktop_status() const override {
    const std::lock_guard guard(mutex_);
    return desktop_;
  }
  void set_drained_note(std::optional<std::string> note) override {
    const std::lock_guard guard(mutex_);
    drained_notes_.push_back(std::move(note));
  }
  std::optional<std::string> desktop_admin_note() const override { return admin_note; }
  boost::asio::awaitable<void> desktop_upkeep() override {
    ++desktop_upkeeps;
    if (desktop_upkeeps_that_throw.fetch_sub(1) > 0) throw std::runtime_error("the desktop's care broke");
    co_return;
  }
  boost::asio::awaitable<std::optional<std::string>> checkin_desktop_upkeep() override {
    if (upkeeps_that_throw.fetch_sub(1) > 0) throw std::runtime_error("the desktop's upkeep broke");
    co_return upkeep_failure;
  }
  boost::asio::awaitable<void> resend_desktop_notice() override {
    ++notices_resent;
    co_return;
  }
  boost::asio::awaitable<bool> stop_sharing_requested() override {
    ++stop_sharing_asked;
    co_return stop_sharing.load();
  }

  bool desktop_lists_no_app() const override {
    const std::lock_guard guard(mutex_);
    return desktop_.apps.empty();
  }
  boost::asio::awaitable<agent::runs::DesktopHold> hold_desktop(agent::wire::RunRef holder) override {
    auto permit = co_await desktop_permit_.acquire();
    if (!permit) co_return agent::runs::DesktopHold();
    co_return held(std::move(permit).value(), std::move(holder));
  }
  std::optional<agent::runs::DesktopHold> try_hold_desktop(agent::wire::RunRef holder) override {
    auto permit = desktop_permit_.try_acquire();
    if (!permit) return std::nullopt;
    return held(std::move(*permit), std::move(holder));
  }
  std::optional<agent::wire::RunRef> desktop_holder() const override {
    const std::lock_guard guard(mutex_);
    return holder_;
  }
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override {
    if (desktop_error) co_return make_error("{}", *desktop_error);
    co_return runner::run::DesktopEngine{};
  }
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine& /*worker*/,
                                                                 std::string app) override {
    if (desktop_error) co_return make_error("{}", *desktop_error);
    co_return app;
  }
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override {
    if (desktop_error) co_return make_error("{}", *desktop_error);
    co_return std::vector<std::string>{};
  }
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override {
    co_return std::vector<std::string>{};
  }

 private:
  agent::runs::DesktopHold held(async::Permit permit, agent::wire::RunRef holder) {
    {
      const std::lock_guard guard(mutex_);
      holder_ = std::move(holder);
    }
    return agent::runs::DesktopHold(std::move(permit), [this] {
      const std::lock_guard guard(mutex_);
      holder_.reset();
    });
  }

  std::atomic<bool> gated_{false};
  std::atomic<int> free_probes_{0};
  async::Notify gate_;
  async::Semaphore desktop_permit_{1};
  mutable std::mutex mutex_;
  agent::wire::DesktopStatus desktop_;                     // guarded by mutex_
  std::optional<agent::wire::RunRef> holder_;              // guarded by mutex_
  std::vector<std::optional<std::string>> drained_notes_;  // guarded by mutex_
};

}  // namespace tav::testing
