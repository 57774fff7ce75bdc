// The surface operations on a desktop run, against the desktop client's scripted fake worker: the
// waits and their states, tables, the location, and the run's stop ending an image-template wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "desktop/client/worker_client.h"
#include "desktop/client/worker_test_support.h"
#include "runner/engine/run_control.h"
#include "runner/surface/element_step.h"
#include "runner/surface/run_surfaces.h"
#include "testing/temp_dir.h"

namespace tav::runner::surface {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The handshake's part of a script: the worker reads one line and answers it. surface_on puts it
// in front, so the scripts in the tests begin with the first real request.
constexpr std::string_view kGreeting = "read\nhello 5\n";

// An element answer in which only the visible member varies. It has no line break at its end, so
// the scripts add one.
std::string element(bool visible) {
  return std::string(R"({"id":7,"role":"button","name":"Save","automationId":"","className":"","visible":)") +
         (visible ? "true" : "false") +
         R"(,"enabled":true,"bounds":{"x":0,"y":0,"width":10,"height":10},"window":"Main"})";
}

// The worker answers from its script whatever the query says. The role and name matter for the
// error messages, which print the selector.
api::ScriptSelector save_selector() {
  desktop::protocol::Query query;
  query.role = "button";
  query.name = "Save";
  return api::ScriptSelector{api::DesktopQuery{std::move(query)}};
}

class SurfaceDesktopTest : public ::testing::Test {
 protected:
  // A desktop surface on a worker that follows `script` after the handshake, its run an hour long.
  std::shared_ptr<RunSurface> surface_on(std::string_view script) {
    const auto path = desktop::testing::fake_worker(temp_, std::string(kGreeting) + std::string(script));
    // The result has two layers: the outer one tells whether the runtime finished the task, the
    // inner one whether the worker started.
    auto started = runtime_.run(desktop::client::start_worker(path, false, {.handshake = 5s, .request = 5s}));
    EXPECT_TRUE(started.has_value() && started.value().has_value());
    // The run is filled in by hand instead of being prepared, so no start_app request is sent and
    // scripts need no answer for one. The surface shares it with the fixture, which lets a test
    // cancel its control later.
    run_ = std::make_shared<DesktopRun>();
    run_->app = "notepad";
    run_->client = started.value().value();
    run_->control = engine::run_control_new(1h);
    return desktop_surface(DesktopParts{run_->client, run_});
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    // Unwraps only the runtime's layer. The operation's own result, success or step error, goes
    // back to the test.
    auto done = runtime_.run(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(done).value();
  }

  // Declared first and so destroyed last, after the run and the temporary folder.
  async::Runtime runtime_{2};
  tav::testing::TempDir temp_{"surface-ops"};
  std::shared_ptr<DesktopRun> run_;
  TestFiles files_;
};

TEST_F(SurfaceDesktopTest, WaitsEndByTheirStates) {
  // One read and one answer for each of the three waits, so each has to be settled by a single
  // look. The first and third answers are the same invisible element: it meets Present and fails
  // Visible.
  auto surface =
      surface_on("read\nok " + element(false) + "\nread\nok null\nread\nok " + element(false) + "\n");
  // Present is met by an element that is not visible, and answers it.
  auto present = run(surface->wait_state(Clock::now() + 5s, save_selector(), WantedState::Present, files_));
  ASSERT_TRUE(present.has_value()) << present.error().message();
  ASSERT_TRUE(present.value().has_value());
  EXPECT_FALSE(std::get<desktop::protocol::Element>(*present.value()).visible);
  // Hidden is met at once by nothing found.
  auto hidden = run(surface->wait_state(Clock::now() + 5s, save_selector(), WantedState::Hidden, files_));
  ASSERT_TRUE(hidden.has_value());
  // Success with no element in it: a Hidden wait that is met has nothing to hand back.
  EXPECT_EQ(hidden.value(), std::nullopt);
  // A deadline in the past looks once, then fails naming the state and the time that the look took
  // (a tenth of a second or more on a loaded machine).
  auto visible = run(surface->wait_state(Clock::now() - 1s, save_selector(), WantedState::Visible, files_));
  ASSERT_FALSE(visible.has_value());
  EXPECT_EQ(visible.error().kind(), api::StepError::Kind::Fail);
  EXPECT_THAT(visible.error().message(),
              ::testing::StartsWith("{ role: \"button\", name: \"Save\" } did not become visible within "));
}

TEST_F(SurfaceDesktopTest, AStoppedRunEndsWaitsBeforeTheyLook) {
  // The script is empty after the handshake, so a wait that asked the worker would get no answer
  // to work with.
  auto surface = surface_on("");
  // The file exists, so the wait below cannot end for want of it, and its text is no picture, so
  // it cannot end by a match either.
  files_["logo.png"] = spec::FileContent{spec::FileEncoding::Text, "not a picture"};
  // Cancelled before either wait starts, with both deadlines still five seconds off, so only the
  // stop can end them.
  run_->control->cancel("cancelled");
  EXPECT_EQ(
      run(surface->wait_state(Clock::now() + 5s, save_selector(), WantedState::Visible, files_)).error(),
      api::StepError::stopped());
  // The image-template wait asks the run's control on every pass as well: no screenshot is taken.
  const api::ScriptSelector image{api::ImageTemplate{"logo.png", 0.9}};
  EXPECT_EQ(run(surface->wait_state(Clock::now() + 5s, image, WantedState::Visible, files_)).error(),
            api::StepError::stopped());
}

TEST_F(SurfaceDesktopTest, ReadsTablesAndRefusesOtherAnswers) {
  // The first table has one header and a row of two cells, and the row is kept whole instead of
  // being cut to the header's width. The second answer, 5, is valid JSON but no table.
  auto surface = surface_on("read\nok {\"headers\":[\"a\"],\"rows\":[[\"1\",\"2\"]]}\nread\nok 5\n");
  // A deadline of now still allows one request, which is all that the script answers.
  auto table = run(surface->read_table(Clock::now(), save_selector()));
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(table.value().table.headers, std::vector<std::string>{"a"});
  EXPECT_EQ(table.value().table.rows, (std::vector<std::vector<std::string>>{{"1", "2"}}));
  EXPECT_EQ(table.value().frame, std::nullopt);
  auto odd = run(surface->read_table(Clock::now(), save_selector()));
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(odd.error().message().starts_with("desktop: unexpected answer: ")) << odd.error().message();
}

TEST_F(SurfaceDesktopTest, TellsWhereItStandsAndRefusesWhatIsForBrowsers) {
  // The title stays empty both when the worker lists no windows and when it fails, since the
  // location is a plain value that cannot carry an error.
  auto surface = surface_on("read\nok []\nread\nfail error no windows\n");
  EXPECT_EQ(run(surface->location()), (json::Value{{"app", "notepad"}, {"title", ""}}));
  EXPECT_EQ(run(surface->location()), (json::Value{{"app", "notepad"}, {"title", ""}}));
  // The script's two answers are used up by now, so the refusals from here on cannot rest on an
  // answer from the worker.
  EXPECT_EQ(run(surface->navigate("https://example.com/")).error(),
            api::StepError::error("app.navigate is for browser tests"));
  // A located element can belong to a page, a desktop or an image match. This one is a page's
  // handle, which the desktop surface turns down by its type.
  EXPECT_EQ(run(surface->read_text(Located(page::ElementHandle{}))).error(),
            api::StepError::error("element of another target"));
  EXPECT_EQ(run(surface->element_info(Located(page::ElementHandle{}), save_selector())).error(),
            api::StepError::error("element of another target"));
  const api::ScriptSelector css{api::ByCss{"#a"}};
  // A selector of the wrong kind is an error, not an element that was not found.
  EXPECT_EQ(run(surface->locate(css, files_)).error().kind(), api::StepError::Kind::Error);
}

TEST_F(SurfaceDesktopTest, ImageTemplatesTakeOnlyClicksAndHoversAndNeverAreDragTargets) {
  auto surface = surface_on("");
  const api::ScriptSelector image{api::ImageTemplate{"logo.png", 0.9}};
  const input::ElementAction drag{input::ElementAction::Drag{image}};
  // The source is an ordinary query and the target is the image. The empty script has no answer
  // for a look at the source, so the refusal has to come from the selectors alone.
  EXPECT_EQ(run(surface->element_action(Clock::now(), save_selector(), drag, files_)).error(),
            api::StepError::error(
                "{ image: \"logo.png\" } is an image template selector and cannot be a drag target"));
  // The click point of a match is its centre divided by the device scale.
  const auto point = match_click_point(ImageMatch{"logo.png", 1, 100, 40, 20, 10, 2});
  // The match starts at (100, 40), is 20 by 10 and has a scale of 2: (100 + 20 / 2) / 2 is 55 and
  // (40 + 10 / 2) / 2 is 22.5. The half is kept, not rounded.
  EXPECT_EQ(point.x, 55);
  EXPECT_EQ(point.y, 22.5);
}

TEST_F(SurfaceDesktopTest, ActionsNeedWhatTheirInputNeeds) {
  using desktop::protocol::PointerNeed;
  struct Case {
    input::ElementAction action;
    desktop::protocol::Need need;
  };
  // Only a single left click gets PointerNeed::Click; a second press or the right button raises it
  // to Always. Fill and Clear alone set the second flag, while Hover and Scroll alone leave the
  // first one unset.
  const std::vector<Case> cases = {
      {{input::ElementAction::Click{1, api::MouseButton::Left}}, {true, false, PointerNeed::Click}},
      // A count of 0 is taken as one press.
      {{input::ElementAction::Click{0, api::MouseButton::Left}}, {true, false, PointerNeed::Click}},
      {{input::ElementAction::Click{2, api::MouseButton::Left}}, {true, false, PointerNeed::Always}},
      {{input::ElementAction::Click{1, api::MouseButton::Right}}, {true, false, PointerNeed::Always}},
      {{input::ElementAction::Hover{}}, {false, false, PointerNeed::Always}},
      {{input::ElementAction::Fill{"x", false}}, {true, true, PointerNeed::No}},
      {{input::ElementAction::Clear{}}, {true, true, PointerNeed::No}},
      {{input::ElementAction::Check{true}}, {true, false, PointerNeed::No}},
      {{input::ElementAction::Select{{"a"}}}, {true, false, PointerNeed::No}},
      {{input::ElementAction::Scroll{0, 400}}, {false, false, PointerNeed::Wheel}},
      {{input::ElementAction::Drag{save_selector()}}, {true, false, PointerNeed::Always}},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    // The actions have no name to print, so a failure shows the row's index from 0: 4 is the
    // hover.
    SCOPED_TRACE(at);
    EXPECT_EQ(action_need(cases[at].action), cases[at].need);
  }
}

}  // namespace
}  // namespace tav::runner::surface
