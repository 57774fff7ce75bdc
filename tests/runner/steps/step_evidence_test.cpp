// The evidence at the end of a step, against a scripted surface on a manual clock: what does not
// come within its bound, fails, or does not fit the budget is named by a note line, and a failure's
// screenshot and snapshot are taken side by side within one bound.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/sleep.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/calls/run_records.h"
#include "runner/engine/run_control.h"
#include "runner/steps/step_loop.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::steps {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// How the scripted surface answers a capture.
enum class CaptureAnswer { Comes, Hangs, Fails, Closes };

// Answers a screenshot (a PNG of `png_bytes`, a JPEG of 10 bytes) and a snapshot as each case says;
// a capture that hangs waits on the clock until it is given up.
struct ScriptedCaptures : testing::FakeSurface {
  ScriptedCaptures(const time::Clock& clock, api::EngineKind kind) : FakeSurface(kind), clock(clock) {}

  const time::Clock& clock;
  CaptureAnswer picture = CaptureAnswer::Comes;
  CaptureAnswer tree = CaptureAnswer::Comes;
  std::size_t png_bytes = 100;
  mutable bool closed = false;

  // Waits when `answer` hangs; the failure that `answer` gives, or none.
  asio::awaitable<std::optional<api::StepError>> answer_as(CaptureAnswer answer, const char* what) const {
    if (answer == CaptureAnswer::Hangs) co_await async::sleep_until(clock, clock.monotonic_now() + 1h);
    if (answer == CaptureAnswer::Fails)
      co_return api::StepError::error(std::string("browser: ") + what + " broke");
    if (answer == CaptureAnswer::Closes) {
      closed = true;
      co_return api::StepError::error("browser: the target closed");
    }
    co_return std::nullopt;
  }

  Op<std::vector<std::uint8_t>> screenshot(surface::ScreenshotFormat format) const override {
    auto failed = co_await answer_as(picture, "the picture");
    if (failed) co_return std::move(*failed);
    co_return std::vector<std::uint8_t>(format.jpeg_quality ? 10 : png_bytes, 7);
  }
  Op<json::Value> snapshot(page::SnapshotFor /*use*/) const override {
    auto failed = co_await answer_as(tree, "the tree");
    if (failed) co_return std::move(*failed);
    json::Value document = json::Value::object();
    document["role"] = "RootWebArea";
    document["name"] = "Site map";
    co_return document;
  }
  bool gone() const override { return closed; }
};

// A run of one step, "open the site map", on a manual clock that the test moves on in steps of 10 ms
// whenever the run waits on it.
struct StepEvidenceRun {
  explicit StepEvidenceRun(api::EngineKind kind = api::EngineKind::Browser, std::chrono::seconds budget = 60s)
      : clock(std::make_shared<time::ManualClock>(time::Timestamp{})),
        surface(std::make_shared<ScriptedCaptures>(*clock, kind)),
        control(engine::run_control_new(budget, clock)),
        state(input, options, surface, control, clock->monotonic_now()) {
    input.evidence = spec::EvidenceMode::Always;
    calls::start_step(state, "open the site map");
  }

  // Runs `work` to its end; how long it took on the run's clock.
  std::chrono::milliseconds drive(asio::awaitable<void> work) {
    bool done = false;
    auto wrapped = [&]() -> asio::awaitable<void> {
      co_await std::move(work);
      done = true;
    };
    const auto start = clock->monotonic_now();
    asio::io_context io;
    asio::co_spawn(io, wrapped(), asio::detached);
    while (!done && clock->monotonic_now() - start < 1h) {
      if (io.poll() == 0) clock->advance(10ms);
    }
    EXPECT_TRUE(done) << "the step's evidence was still being taken after an hour";
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock->monotonic_now() - start);
  }

  std::chrono::milliseconds finish(api::StepOutcome outcome) {
    return drive(finish_step(state, outcome, std::nullopt, std::nullopt));
  }

  std::vector<std::string> kept() const {
    std::vector<std::string> kinds;
    for (const auto& part : state.evidence) kinds.push_back(part.media_type);
    return kinds;
  }

  run::RunInput input;
  run::RunOptions options;
  std::shared_ptr<time::ManualClock> clock;
  std::shared_ptr<ScriptedCaptures> surface;
  std::shared_ptr<engine::RunControl> control;
  calls::RunState state;
};

constexpr std::string_view kScreenshotNote = "[the screenshot of step 1 \"open the site map\" was not ";
constexpr std::string_view kSnapshotNote = "[the snapshot of step 1 \"open the site map\" was not ";

std::string screenshot_note(std::string_view end) { return std::string(kScreenshotNote) + std::string(end); }
std::string snapshot_note(std::string_view end) { return std::string(kSnapshotNote) + std::string(end); }

// A snapshot slower than its bound left its step without one, and the result without a word of it;
// so did a picture that did not come, a page that closed, and the budget.
TEST(StepEvidence, EvidenceThatIsNotKeptIsNamedWithItsStepAndWhy) {
  struct Case {
    const char* name;
    api::EngineKind kind = api::EngineKind::Browser;
    CaptureAnswer picture = CaptureAnswer::Comes;
    CaptureAnswer tree = CaptureAnswer::Comes;
    std::uint64_t max_evidence = 1'000'000;
    std::chrono::seconds budget = 60s;
    std::vector<std::string> kept;
    std::vector<std::string> notes;
    std::chrono::milliseconds took;
  };
  const Case cases[] = {
      {.name = "a snapshot past its bound",
       .tree = CaptureAnswer::Hangs,
       .kept = {"image/png"},
       .notes = {snapshot_note("taken: the page's accessibility tree took longer than 10 s]")},
       .took = 10s},
      {.name = "a picture past its bound",
       .picture = CaptureAnswer::Hangs,
       .kept = {"application/json"},
       .notes = {screenshot_note("taken: the page's screenshot took longer than 10 s]")},
       .took = 10s},
      {.name = "both past their bounds, one after the other",
       .picture = CaptureAnswer::Hangs,
       .tree = CaptureAnswer::Hangs,
       .notes = {screenshot_note("taken: the page's screenshot took longer than 10 s]"),
                 snapshot_note("taken: the page's accessibility tree took longer than 10 s]")},
       .took = 20s},
      {.name = "a picture that fails",
       .picture = CaptureAnswer::Fails,
       .kept = {"application/json"},
       .notes = {screenshot_note("taken: the page's screenshot failed: browser: the picture broke]")},
       .took = 0s},
      {.name = "a page that closed",
       .picture = CaptureAnswer::Closes,
       .tree = CaptureAnswer::Closes,
       .notes = {screenshot_note("taken: the page had closed]"),
                 snapshot_note("taken: the page had closed]")},
       .took = 0s},
      {.name = "the desktop's tree past its bound",
       .kind = api::EngineKind::Desktop,
       .tree = CaptureAnswer::Hangs,
       .kept = {"image/png"},
       .notes = {snapshot_note("taken: the desktop's element tree took longer than 10 s]")},
       .took = 10s},
      // The PNG does not fit, its JPEG does; the snapshot then does not.
      {.name = "a budget that keeps the JPEG only",
       .max_evidence = 20,
       .kept = {"image/jpeg"},
       .notes = {snapshot_note("kept: it did not fit in the run's evidence budget of 20 bytes]")},
       .took = 0s},
      {.name = "a budget that keeps nothing",
       .max_evidence = 5,
       .notes = {screenshot_note("kept: it did not fit in the run's evidence budget of 5 bytes]"),
                 snapshot_note("kept: it did not fit in the run's evidence budget of 5 bytes]")},
       .took = 0s},
      // One second of the run left, and the grace of 2 s for its last pictures.
      {.name = "the run's end",
       .tree = CaptureAnswer::Hangs,
       .budget = 1s,
       .kept = {"image/png"},
       .notes = {snapshot_note("taken: the run's time was up]")},
       .took = 3s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepEvidenceRun run(c.kind, c.budget);
    run.surface->picture = c.picture;
    run.surface->tree = c.tree;
    run.input.limits.max_evidence = c.max_evidence;
    EXPECT_EQ(run.finish(api::StepOutcome::Passed), c.took);
    EXPECT_EQ(run.kept(), c.kept);
    EXPECT_EQ(run.state.evidence_notes, c.notes);
    ASSERT_EQ(run.state.steps.size(), 1u);
    EXPECT_EQ(run.state.steps[0].evidence.size(), c.kept.size());
  }
}

// A failure on a page that no longer answers made its run 20 s longer: the screenshot waited its
// 10 s, then the snapshot its own. The failure's evidence is taken side by side, within 5 s in all,
// and what did not come is named.
TEST(StepEvidence, AFailuresEvidenceIsTakenSideBySideWithinFiveSeconds) {
  struct Case {
    const char* name;
    api::StepOutcome outcome;
    CaptureAnswer picture;
    CaptureAnswer tree;
    std::vector<std::string> kept;
    std::vector<std::string> notes;
    std::chrono::milliseconds took;
  };
  const Case cases[] = {
      {"a page that does not answer",
       api::StepOutcome::Failed,
       CaptureAnswer::Hangs,
       CaptureAnswer::Hangs,
       {},
       {screenshot_note("taken: the page's screenshot took longer than 5 s]"),
        snapshot_note("taken: the page's accessibility tree took longer than 5 s]")},
       5s},
      {"only its tree late",
       api::StepOutcome::Error,
       CaptureAnswer::Comes,
       CaptureAnswer::Hangs,
       {"image/png"},
       {snapshot_note("taken: the page's accessibility tree took longer than 5 s]")},
       5s},
      {"everything in time",
       api::StepOutcome::Failed,
       CaptureAnswer::Comes,
       CaptureAnswer::Comes,
       {"image/png", "application/json"},
       {},
       0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StepEvidenceRun run;
    run.surface->picture = c.picture;
    run.surface->tree = c.tree;
    EXPECT_EQ(run.finish(c.outcome), c.took);
    // The picture comes first, as when the captures ran in turn.
    EXPECT_EQ(run.kept(), c.kept);
    EXPECT_EQ(run.state.evidence_notes, c.notes);
  }
}

// The picture of a screenshot call that does not come is named with its label.
TEST(StepEvidence, AScreenshotCallsPictureThatDoesNotComeIsNamedWithItsLabel) {
  StepEvidenceRun run;
  run.surface->picture = CaptureAnswer::Hangs;
  const json::Value args = json::parse(R"(["after save"])").value();
  std::optional<engine::ScriptReply> reply;
  auto call = [&]() -> asio::awaitable<void> { reply = co_await run_call(run.state, "screenshot", args, 3); };
  EXPECT_EQ(run.drive(call()), 10s);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->as_value());
  EXPECT_TRUE(run.state.evidence.empty());
  EXPECT_EQ(run.state.evidence_notes,
            std::vector<std::string>{"[the screenshot \"after save\" of step 1 \"open the site map\" was not "
                                     "taken: the page's screenshot took longer than 10 s]"});
}

}  // namespace
}  // namespace tav::runner::steps
