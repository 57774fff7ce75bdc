// `waitFor` on an element whose document goes away between the wait and its answer: a page that
// navigates, or the previous page's navigation committing late, replaces the element under it.
#include "runner/steps/page_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/json/value.h"
#include "runner/engine/run_control.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::steps {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Finds a visible element at every wait; its descriptions are the test's, in turn.
struct ReplacedElement : testing::FakeSurface {
  // Mutable because the surface's methods are const. A test puts in at least one entry before the
  // call, since `element_info` takes the front without checking for an empty queue.
  mutable std::deque<api::StepResult<surface::ElementInfo>> infos;
  // Tells a repeated wait from a single one, which the answer alone cannot show.
  mutable int waits = 0;

  Op<std::optional<surface::Located>> wait_state(Deadline, const api::ScriptSelector&, surface::WantedState,
                                                 const surface::TestFiles&) const override {
    ++waits;
    page::ElementHandle element;
    element.visible = true;
    co_return surface::Located(element);
  }
  Op<surface::ElementInfo> element_info(const surface::Located&, const api::ScriptSelector&) const override {
    auto next = std::move(infos.front());
    // The last entry stays, moved from, so that `front()` still has an element to refer to on a
    // later call.
    if (infos.size() > 1) infos.pop_front();
    co_return next;
  }
};

api::StepResult<json::Value> wait_for(ReplacedElement& scripted) {
  run::RunInput input;
  run::RunOptions options;
  // Shares no ownership: `scripted` stays the caller's, which reads its `waits` after the run
  // state is gone.
  std::shared_ptr<surface::RunSurface> surface(std::shared_ptr<void>(), &scripted);
  calls::RunState state(input, options, std::move(surface), engine::run_control_new(60s),
                        std::chrono::steady_clock::now());
  const json::Value args = json::parse(R"(["#total", {"timeout": 30000}])").value();
  std::optional<api::StepResult<json::Value>> answer;
  // The closure needs a name that outlives `io.run()`, as the coroutine reaches its captures
  // through it.
  auto call = [&]() -> asio::awaitable<void> { answer.emplace(co_await wait_for_step(state, args)); };
  asio::io_context io;
  asio::co_spawn(io, call(), asio::detached);
  io.run();
  // `io.run()` also returns when no work is left, so a step still suspended then leaves `answer`
  // empty.
  if (!answer) return api::StepError::error("the wait did not end");
  return std::move(*answer);
}

surface::ElementInfo described(std::string tag) {
  return surface::ElementInfo{.description = json::Value{{"tag", std::move(tag)}}};
}

TEST(WaitForElement, WaitsAgainWhenTheElementsDocumentWentAwayAndEndsOnOtherErrors) {
  ReplacedElement replaced;
  // The first wait meets the gone element, the second gets "p": two waits in all.
  replaced.infos = {api::StepError::element_gone(), described("p")};
  const auto found = wait_for(replaced);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found.value(), (json::Value{{"tag", "p"}}));
  EXPECT_EQ(replaced.waits, 2);

  ReplacedElement broken;
  // The "p" behind the error would turn a mistaken second try into a success.
  broken.infos = {api::StepError::error("page script: boom"), described("p")};
  const auto failed = wait_for(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), api::StepError::error("page script: boom"));
  EXPECT_EQ(broken.waits, 1);
}

}  // namespace
}  // namespace tav::runner::steps
