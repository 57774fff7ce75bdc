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
