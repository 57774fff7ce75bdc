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

  std::shared_ptr<explore::ExploreContext> context(explore::ExploreContextOptions options = {}) {
    if (!options.clock) options.clock = clock_;
    return std::make_shared<explore::ExploreContext>(agent_strand_, client(), "tvr_token", engines_, nullptr,
                                                     std::move(options));
  }
  static wire::ExploreRequest request(std::string op, json::Value body = {},
                                      std::optional<Uuid> session = {}) {
    return wire::ExploreRequest{Uuid::new_v4(), session.value_or(Uuid::new_v4()), std::move(op),
                                std::move(body)};
  }
  json::Value answer(const std::shared_ptr<explore::ExploreContext>& context,
                     const wire::ExploreRequest& request) {
    return on_agent(explore::explore_answer_for(context, request)).value();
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
