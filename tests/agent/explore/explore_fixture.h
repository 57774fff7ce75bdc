// What the exploration tests share: the service tests' scripted engines, a fake server, a runtime
// with the agent strand, the captured log, and exploration contexts on that strand whose waits pass
// on the fixture's manual clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agent/explore/explore_context.h"
#include "agent/service/service_fixture.h"
#include "base/time/clock.h"
#include "testing/eventually.h"

namespace tav::agent::explore_testing {

using service_testing::ScriptedEngines;

// Scripted engines whose browser comes only once the test lets it (bounded by 30 s).
class GatedEngines final : public Engines {
 public:
  explicit GatedEngines(std::shared_ptr<ScriptedEngines> inner) : inner_(std::move(inner)) {}
  boost::asio::awaitable<Result<runner::run::BrowserEngine>> probe_browser_engine() override {
    const bool free = free_probes.fetch_sub(1) > 0;
    for (int i = 0; i < 3000 && !free && !open.load(); ++i) {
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
  // Probes that pass at once before the gate applies (a service probes at its start).
  std::atomic<int> free_probes{0};

 private:
  std::shared_ptr<ScriptedEngines> inner_;
};

// Moves `clock` over the one sleep on it of the code under test, which must last exactly `wait`:
// something sleeps on the clock and has not gone on (`woken()` is false) when all but the last
// millisecond of `wait` has passed; once that millisecond has, it goes on.
inline ::testing::AssertionResult passes_wait(time::ManualClock& clock, std::chrono::nanoseconds wait,
                                              const std::function<bool()>& woken) {
  if (!tav::testing::eventually([&] { return clock.sleepers() == 1; })) {
    return ::testing::AssertionFailure() << "nothing sleeps on the clock";
  }
  clock.advance(wait - std::chrono::milliseconds(1));
  if (clock.sleepers() != 1 || woken()) return ::testing::AssertionFailure() << "the sleep was shorter";
  clock.advance(std::chrono::milliseconds(1));
  if (!tav::testing::eventually(woken)) return ::testing::AssertionFailure() << "the sleep was longer";
  return ::testing::AssertionSuccess();
}

class ExploreTest : public service_testing::ServiceTest {
 protected:
  // Tasks that outlive a test's body (views, loops, request tasks) stop with the runtime here,
  // before the members they write to go.
  void TearDown() override {
    runtime_.stop();
    ServiceTest::TearDown();
  }

  std::shared_ptr<ExploreContext> context(ExploreContextOptions options = {}) {
    if (!options.clock) options.clock = clock_;
    return std::make_shared<ExploreContext>(agent_strand_, client(), "tvr_token", engines_, nullptr,
                                            std::move(options));
  }
  static ExploreRequest request(std::string op, json::Value body = {}, std::optional<Uuid> session = {}) {
    return ExploreRequest{Uuid::new_v4(), session.value_or(Uuid::new_v4()), std::move(op), std::move(body)};
  }
  json::Value answer(const std::shared_ptr<ExploreContext>& context, const ExploreRequest& request) {
    return on_agent(explore_answer_for(context, request)).value();
  }
  static std::string error_of(const json::Value& answer) {
    return answer.is_object() && answer.contains("error") ? answer.at("error").get<std::string>()
                                                          : "<no error>";
  }
  // `read()` called on the agent strand, which owns the exploration's and the live hub's state, from
  // a thread of the test (or of the fake server) while the agent's tasks run.
  template <typename Read>
  std::invoke_result_t<Read&> on_agent_now(Read read) {
    std::promise<std::invoke_result_t<Read&>> promise;
    auto future = promise.get_future();
    // The handler owns the promise: dropped unrun by a stopped runtime, it fails the wait.
    boost::asio::post(agent_strand_, [promise = std::move(promise), &read]() mutable {
      if constexpr (std::is_void_v<std::invoke_result_t<Read&>>) {
        read();
        promise.set_value();
      } else {
        promise.set_value(read());
      }
    });
    return future.get();
  }
};

}  // namespace tav::agent::explore_testing
