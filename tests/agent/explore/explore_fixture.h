// What the exploration tests share: the service tests' scripted engines, a fake server, a runtime,
// the captured log, and an exploration context whose waits are recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/explore/explore_context.h"
#include "agent/service/service_fixture.h"

namespace tav::agent::explore_testing {

using service_testing::ScriptedEngines;

// Waits that are written down and, up to a limit, skipped; past the limit they wait out a long
// timer (so that a loop stops where the test wants it and can still be cancelled).
class RecordedWaits {
 public:
  explicit RecordedWaits(std::size_t skipped = 1000) : skipped_(skipped) {}
  ExploreSleep sleeper() {
    return [this](std::chrono::steady_clock::duration duration) -> boost::asio::awaitable<void> {
      bool hold = false;
      {
        std::lock_guard guard(mutex_);
        waits_.push_back(duration);
        hold = waits_.size() > skipped_;
      }
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      hold ? std::chrono::hours(1) : std::chrono::milliseconds(1));
      (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    };
  }
  std::vector<std::chrono::steady_clock::duration> waits() const {
    std::lock_guard guard(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::duration> waits_;
  std::size_t skipped_;
};

// Scripted engines whose browser comes only once the test lets it (bounded by 30 s).
class GatedEngines final : public Engines {
 public:
  explicit GatedEngines(std::shared_ptr<ScriptedEngines> inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override {
    for (int i = 0; i < 3000 && !open.load(); ++i) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                      std::chrono::milliseconds(10));
      (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    co_return co_await inner_->probe_browser_engine();
  }
  boost::asio::awaitable<runner::api::RunResult> run_test(runner::run::RunEngine engine,
                                                          const runner::run::RunInput& input,
                                                          const runner::run::RunOptions& options) override {
    return inner_->run_test(std::move(engine), input, options);
  }
  BrowserStatus browser_status() const override { return inner_->browser_status(); }
  DesktopStatus desktop_status() const override { return inner_->desktop_status(); }
  void set_drained_note(std::optional<std::string> note) override {
    inner_->set_drained_note(std::move(note));
  }
  bool desktop_lists_no_app() const override { return inner_->desktop_lists_no_app(); }
  boost::asio::awaitable<DesktopHold> hold_desktop(RunRef holder) override {
    return inner_->hold_desktop(holder);
  }
  std::optional<RunRef> desktop_holder() const override { return inner_->desktop_holder(); }
  boost::asio::awaitable<Result<runner::run::DesktopEngine>> ensure_desktop_worker() override {
    return inner_->ensure_desktop_worker();
  }
  boost::asio::awaitable<Result<std::string>> admit_desktop_test(const runner::run::DesktopEngine& worker,
                                                                 std::string app) override {
    return inner_->admit_desktop_test(worker, std::move(app));
  }
  boost::asio::awaitable<Result<std::vector<std::string>>> prepare_desktop_for_run() override {
    return inner_->prepare_desktop_for_run();
  }
  boost::asio::awaitable<std::vector<std::string>> finish_desktop_run() override {
    return inner_->finish_desktop_run();
  }

  std::atomic<bool> open{false};

 private:
  std::shared_ptr<ScriptedEngines> inner_;
};

class ExploreTest : public service_testing::ServiceTest {
 protected:
  // Tasks that outlive a test's body (views, loops, request tasks) stop with the runtime here,
  // before the members they write to go.
  void TearDown() override {
    runtime_.stop();
    ServiceTest::TearDown();
  }

  std::shared_ptr<ExploreContext> context(ExploreContextOptions options = {}) {
    if (!options.sleep) options.sleep = waits_.sleeper();
    if (!options.clock) options.clock = clock_;
    return std::make_shared<ExploreContext>(runtime_.executor(), client(), "tvr_token", engines_, nullptr,
                                            std::move(options));
  }
  static ExploreRequest request(std::string op, json::Value body = {}, std::optional<Uuid> session = {}) {
    return ExploreRequest{Uuid::new_v4(), session.value_or(Uuid::new_v4()), std::move(op), std::move(body)};
  }
  json::Value answer(const std::shared_ptr<ExploreContext>& context, const ExploreRequest& request) {
    return runtime_.run(explore_answer_for(context, request)).value();
  }
  static std::string error_of(const json::Value& answer) {
    return answer.is_object() && answer.contains("error") ? answer.at("error").get<std::string>()
                                                          : "<no error>";
  }

  RecordedWaits waits_;
};

}  // namespace tav::agent::explore_testing
