/*
 * Drives run_checkpoint with the expect operations against a surface whose answers are scripted
 * per attempt, and compares the outcome as one string. For each call the fixture builds a new
 * RunState from its input, options and control. Most tests run the coroutine to its end on real
 * time; the time-out test polls it and moves a manual clock instead. The surface counts its calls,
 * and that count picks the next answer, so a surface used twice carries on where it stopped. After
 * a call, state_ shows the output and details of that last call.
 */
#include "runner/checkpoints/checkpoint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/sleep.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "checkpoint_outcome.h"
#include "runner/engine/run_control.h"
#include "runner/surface_ops/fake_surface.h"

namespace tav::runner::checkpoints {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;

// A 4x4 PNG of one opaque colour (200, 10, 10).
constexpr std::string_view kRedPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAEklEQVR4nGM4wcX1HxkzkC4AAOypHbHz0AwxAAAAAElFTkSuQmCC";

// Text that does not parse is recorded as a test failure, and the call goes on with a default
// value, so the cause appears next to the wrong outcome.
json::Value args_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? value.value() : json::Value();
}

// With red at 200 and a size of 4x4 this equals the decoded kRedPng, so it serves as the matching
// picture. Another shade or size gives a mismatch.
image::RgbaImage solid_image(std::uint32_t width, std::uint32_t height, std::uint8_t red) {
  image::RgbaImage image;
  image.width = width;
  image.height = height;
  for (std::uint32_t pixel = 0; pixel < width * height; ++pixel) {
    // Four bytes per pixel in the order red, green, blue, alpha: 4x4 makes 64 bytes, and pixels[0]
    // is the red sample of the first pixel.
    for (const std::uint8_t sample : {red, std::uint8_t{10}, std::uint8_t{10}, std::uint8_t{255}}) {
      image.pixels.push_back(sample);
    }
  }
  return image;
}

// A surface whose answers the test scripts per attempt: `looks[css]` holds one answer per attempt
// (the last one repeats); an absent entry finds nothing.
struct ScriptedSurface : testing::FakeSurface {
  using Look = std::optional<surface::Located>;
  // An empty entry inside a list is an attempt that finds nothing. {hidden(), nullopt} is hidden
  // at the first look and gone from the second one on.
  std::map<std::string, std::vector<Look>> looks;
  // A selector without an entry answers with a failure, which lets the checkpoint go on to its
  // next candidate.
  std::map<std::string, std::vector<api::StepResult<surface::ReadTable>>> tables;
  // Must hold at least one answer before a test lets the checkpoint take a picture; the same goes
  // for `values` before a value is read.
  std::vector<api::StepResult<image::RgbaImage>> pictures;
  // Contains the value of the TOKEN secret, so the default address also shows whether a checkpoint
  // masks what it reports.
  std::vector<std::string> urls{"https://shop.test/cart?token=s3cr3t"};
  std::vector<api::StepResult<surface::ValueReading>> values;
  // The answers of `element_info` in turn; none: the element's selector.
  std::vector<api::StepResult<surface::ElementInfo>> infos;
  // Mutable because the surface's operations are const. Reading with [] adds an entry of zero, so
  // tests that expect no call use count() or empty().
  mutable std::map<std::string, int> calls;  // per operation and selector
  // The first `lost_pictures` pictures, and the first `lost_looks` looks of each selector, never come: each
  // waits on `clock` until it is cancelled, as a command that the browser never answers does.
  const time::Clock* clock = nullptr;
  // A count above zero needs `clock` to be set, since the wait dereferences it.
  int lost_pictures = 0;
  int lost_looks = 0;

  // The handle has no object_id yet; locate fills in the selector under which it was found.
  static Look visible(std::optional<std::string> frame = std::nullopt) {
    page::ElementHandle element;
    element.visible = true;
    element.frame_label = std::move(frame);
    return element;
  }
  // Relies on a default handle being not visible: the element exists, but a look does not see it.
  static Look hidden() { return page::ElementHandle{}; }

  // Calls count from zero and stop at the last answer: with three addresses, the calls 0, 1, 2, 3
  // give the entries 0, 1, 2, 2. An empty list makes at() throw, so a forgotten answer shows as an
  // exception.
  template <typename T>
  static const T& pick(const std::vector<T>& answers, int call) {
    return answers.at(std::min<std::size_t>(static_cast<std::size_t>(call), answers.size() - 1));
  }

  Op<std::optional<surface::Located>> locate(const api::ScriptSelector& selector,
                                             const surface::TestFiles&) const override {
    const std::string css = std::get<api::ByCss>(selector.form).css;
    // The number is taken before any wait, so a look that gets cancelled is used up and the next
    // try gets the following answer.
    const int call = calls["probe " + css]++;
    if (call < lost_looks) co_await never_answered();
    const auto found = looks.find(css);
    // An unknown selector is a look that found nothing, not an error, so the other candidates
    // still get their turn.
    if (found == looks.end()) co_return Look();
    Look look = pick(found->second, call);
    // Marks the element with its selector, by which element_info can later tell which candidate
    // was taken. An image match has no handle and stays as it is.
    if (auto* element = look ? std::get_if<page::ElementHandle>(&*look) : nullptr) element->object_id = css;
    co_return look;
  }
  Op<surface::ElementInfo> element_info(const surface::Located& located,
                                        const api::ScriptSelector&) const override {
    // Scripted answers come first, so a test can let the element vanish between being located and
    // being described.
    if (!infos.empty()) co_return pick(infos, calls["info"]++);
    json::Value info = json::Value::object();
    // Holds for page elements; std::get throws if the located thing is an image match.
    info["selector"] = std::get<page::ElementHandle>(located).object_id;
    co_return surface::ElementInfo{.description = std::move(info)};
  }
  Op<surface::ReadTable> read_table(Deadline, const api::ScriptSelector& selector) const override {
    const std::string css = std::get<api::ByCss>(selector.form).css;
    const int call = calls["table " + css]++;
    const auto found = tables.find(css);
    if (found == tables.end()) co_return api::StepError::fail("no visible element matches " + css);
    co_return pick(found->second, call);
  }
  // Takes no notice of the element: a picture of one element and a picture of the whole surface
  // draw on the same list and the same count.
  Op<image::RgbaImage> element_screenshot(const std::optional<surface::Located>&) const override {
    const int call = calls["screenshot"]++;
    if (call < lost_pictures) co_await never_answered();
    co_return pick(pictures, call);
  }
  asio::awaitable<void> never_answered() const {
    // An hour lies far beyond the run's 60 seconds, so in these tests the wait ends by
    // cancellation and not by the clock.
    co_await async::sleep_until(*clock, clock->monotonic_now() + std::chrono::hours(1));
  }
  Op<std::string> current_url() const override { co_return pick(urls, calls["url"]++); }
  Op<surface::ValueReading> read_value(const surface::Located&,
                                       const surface::ExpectedValue&) const override {
    co_return pick(values, calls["value"]++);
  }
};

class CheckpointTest : public ::testing::Test {
 protected:
  // The secret's value recurs in the addresses, table cells and field values below, where it must
  // come out as <secret:TOKEN>. Of the two files one is a real PNG and the other plain text, for
  // the case of a baseline that cannot be decoded.
  CheckpointTest() {
    input_.secrets = {{"TOKEN", "s3cr3t"}};
    input_.files["red.png"] = spec::FileContent{spec::FileEncoding::Base64, std::string(kRedPng)};
    input_.files["notes.txt"] = spec::FileContent{spec::FileEncoding::Text, "plain words"};
  }

  // The run's surface is `scripted`, borrowed for the call.
  calls::RunState& state(ScriptedSurface& scripted, bool browser = true) {
    // Set on each call, so one surface can serve as browser or desktop depending on the argument.
    scripted.kind = browser ? api::EngineKind::Browser : api::EngineKind::Desktop;
    // Built on an empty owner, the shared pointer points at the surface without owning it. Nothing
    // deletes the test's local object, which therefore has to outlive every use through state_.
    std::shared_ptr<surface::RunSurface> surface(std::shared_ptr<void>(), &scripted);
    // Replaces the state of the previous call, so output, details and the frame note start afresh.
    state_.emplace(input_, options_, std::move(surface), control_, std::chrono::steady_clock::now());
    return *state_;
  }

  // Runs the checkpoint to its end; "not a checkpoint" when it declined the call.
  std::optional<api::StepResult<json::Value>> check(ScriptedSurface& scripted, std::string_view op,
                                                    std::string_view args, bool browser = true) {
    calls::RunState& run = state(scripted, browser);
    // A named local, so the arguments stay alive while the coroutine is suspended between
    // attempts.
    const json::Value call_args = args_json(args);
    asio::io_context io;
    auto done = asio::co_spawn(io, run_checkpoint(run, op, call_args), asio::use_future);
    io.run();
    // The future also passes on an exception thrown inside the coroutine, which then fails the
    // test at this call.
    return done.get();
  }

  // `check` on a run whose clock is `clock`, moved on in steps of 10 ms whenever the checkpoint
  // sleeps on it, up to the run's deadline; none when the checkpoint had not ended by then.
  std::optional<std::string> outcome_on(time::ManualClock& clock, ScriptedSurface& scripted,
                                        std::string_view op, std::string_view args) {
    calls::RunState& run = state(scripted);
    const json::Value call_args = args_json(args);
    std::optional<std::string> answer;
    // The closure needs a name: the coroutine reaches its captures through it, and a temporary
    // closure would be gone after the first suspension.
    auto call = [&]() -> asio::awaitable<void> {
      answer = testing::checkpoint_outcome(co_await run_checkpoint(run, op, call_args));
    };
    asio::io_context io;
    asio::co_spawn(io, call(), asio::detached);
    // The deadline is read from the same manual clock, so a checkpoint that does not end stops the
    // loop after 60 simulated seconds instead of hanging the test.
    while (!answer && clock.monotonic_now() < control_->deadline()) {
      // poll returns how many handlers it ran. Zero means that nothing can go on until time
      // passes, so the clock moves just then, and work that is ready costs no simulated time.
      if (io.poll() == 0) clock.advance(std::chrono::milliseconds(10));
    }
    return answer;
  }

  // "ok <json>", "fail: <message>", "error: <message>" or "stopped".
  std::string outcome(ScriptedSurface& scripted, std::string_view op, std::string_view args,
                      bool browser = true) {
    return testing::checkpoint_outcome(check(scripted, op, args, browser));
  }

  run::RunInput input_;
  run::RunOptions options_;
  // state() hands over whatever is here at that moment, so a test has to cancel or replace it
  // before it makes the call.
  std::shared_ptr<engine::RunControl> control_ = engine::run_control_new(std::chrono::seconds(60));
  // Outlives the call so that tests can look at notes and details afterwards; empty until the
  // first call.
  std::optional<calls::RunState> state_;
};

// The arguments would be invalid for a checkpoint, yet no argument error comes back: the
// operation's name is judged first, and the surface is not touched.
TEST_F(CheckpointTest, LeavesOtherCallsToTheDispatcherWithoutReadingThem) {
  ScriptedSurface scripted;
  EXPECT_EQ(outcome(scripted, "expectText", "[1, 2, 3]"), "not a checkpoint");
  EXPECT_EQ(outcome(scripted, "click", "[]"), "not a checkpoint");
  EXPECT_TRUE(scripted.calls.empty());
}

TEST_F(CheckpointTest, UrlComparesTheMaskedAddress) {
  struct Case {
    const char* args;
    bool browser;
    std::string outcome;
  };
  // The first case shows the order of the checks: on a desktop run the operation is refused before
  // its bad argument matters. A null option counts as not given, and the empty string is contained
  // in any address. token=s3cr3t does occur in the real address but not in the masked one, so it
  // fails, with a note that the expectation holds a secret.
  const Case cases[] = {
      {"[1]", false, "error: app.expectUrl is for browser tests"},
      {R"([{"secret": "TOKEN"}])", true,
       "error: expectUrl expected URL must be a plain string, never a secret"},
      {"[42]", true, "error: expectUrl needs an expected string"},
      {R"(["/cart", {"exact": "yes"}])", true, "error: expectUrl: exact must be true or false"},
      {R"(["/cart", {"timeout": -1}])", true,
       "error: expectUrl: timeout must be a non-negative number of milliseconds"},
      {R"(["/cart", {"exact": null}])", true, R"(ok "https://shop.test/cart?token=<secret:TOKEN>")"},
      {R"([""])", true, R"(ok "https://shop.test/cart?token=<secret:TOKEN>")"},
      {R"(["token=s3cr3t", {"timeout": 0}])", true,
       "fail: expected URL containing token=<secret:TOKEN>, got https://shop.test/cart?token=<secret:TOKEN>" +
           std::string(api::kExpectedHoldsSecretNote)},
      {R"(["/cart", {"timeout": 0, "exact": true}])", true,
       "fail: expected URL equal to /cart, got https://shop.test/cart?token=<secret:TOKEN>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // A new surface per case, so the counts and with them the answers start at the beginning.
    ScriptedSurface scripted;
    EXPECT_EQ(outcome(scripted, "expectUrl", c.args, c.browser), c.outcome);
  }
}

// The first surface keeps its one default address, so more attempts would not change the outcome;
// the count alone shows that a time-out of 0 stops after one.
TEST_F(CheckpointTest, UrlMakesOneAttemptWithATimeoutOfZeroAndPollsOtherwise) {
  ScriptedSurface once;
  EXPECT_THAT(outcome(once, "expectUrl", R"(["/done", {"timeout": 0}])"), HasSubstr("fail: "));
  EXPECT_EQ(once.calls["url"], 1);

  ScriptedSurface later;
  // The match is the third answer, so a count of 3 shows both that the checkpoint went on after
  // two mismatches and that it stopped at the first match.
  later.urls = {"https://shop.test/cart", "https://shop.test/cart", "https://shop.test/done"};
  EXPECT_EQ(outcome(later, "expectUrl", R"(["/done", {"timeout": 5000}])"), R"(ok "https://shop.test/done")");
  EXPECT_EQ(later.calls["url"], 3);
}

// With a time-out of 0 there is one attempt, so both candidates have to be looked at within it.
TEST_F(CheckpointTest, VisibleTakesTheFirstVisibleCandidateAndNotesTheFallback) {
  ScriptedSurface scripted;
  scripted.looks["#a"] = {ScriptedSurface::hidden()};
  scripted.looks["#b"] = {ScriptedSurface::visible("frame \"pay\"")};
  EXPECT_EQ(outcome(scripted, "expectVisible", R"([["#a", "#b"], {"timeout": 0}])"),
            R"(ok {"selector":"#b"})");
  EXPECT_THAT(state_->output, HasSubstr("selector fallback: matched #2"));
  ASSERT_TRUE(state_->details.fallback.has_value());
  // The stored index counts from zero, while the note in the output counts from one: index 1 is
  // "matched #2".
  EXPECT_EQ(state_->details.fallback->index, 1U);
  // The frame belongs to the element that was taken, not to the first candidate.
  EXPECT_EQ(state_->take_frame_note(), "frame \"pay\"");
}

// The first look finds a hidden element and the later ones find nothing, yet the message says
// "remained hidden": one sighting during the wait is enough for that wording. The elapsed time is
// matched loosely because this test runs on the real clock.
TEST_F(CheckpointTest, VisibleFailureSaysWhetherAnElementWasEverSeen) {
  ScriptedSurface hidden_then_gone;
  hidden_then_gone.looks["#a"] = {ScriptedSurface::hidden(), std::nullopt};
  EXPECT_THAT(outcome(hidden_then_gone, "expectVisible", R"(["#a", {"timeout": 250}])"),
              ::testing::MatchesRegex(
                  R"(fail: expected \{ css: "#a" \} to be visible within 0\..s, but it remained hidden)"));
  // At least two looks are needed to reach the answer where the element is gone; otherwise the
  // wording would prove nothing.
  EXPECT_GE(hidden_then_gone.calls["probe #a"], 2);

  ScriptedSurface nothing;
  EXPECT_THAT(outcome(nothing, "expectVisible", R"([["#a", "#b"], {"timeout": 0}])"),
              HasSubstr(R"(, but no matching element was found)"));
}

// An element that exists but is hidden and one that does not exist both count as hidden. The
// success carries no element, hence null, and no fallback note although two candidates were given.
TEST_F(CheckpointTest, HiddenPassesWhenNothingIsVisibleAndNamesTheVisibleCandidate) {
  ScriptedSurface gone;
  gone.looks["#a"] = {ScriptedSurface::hidden()};
  EXPECT_EQ(outcome(gone, "expectHidden", R"([["#a", "#b"]])"), "ok null");
  EXPECT_TRUE(state_->output.empty());

  ScriptedSurface shown;
  shown.looks["#b"] = {ScriptedSurface::visible()};
  // The message names #b, the candidate that was seen, and not the whole list.
  EXPECT_THAT(outcome(shown, "expectHidden", R"([["#a", "#b"], {"timeout": 0}])"),
              ::testing::MatchesRegex(
                  R"(fail: expected \{ css: "#b" \} to be hidden within 0\..s, but it remained visible)"));
}

TEST_F(CheckpointTest, TableComparesTheFirstTableReadAndMasksItsCells) {
  // The code cell holds the secret, so masking shows both in a mismatch message and in a returned
  // table. Rows count from zero without the header: row 0 col 1 is the cell under "Code".
  const surface::ReadTable cart{{{"Item", "Code"}, {{"Pen", "s3cr3t"}}}, std::string("frame \"cart\"")};
  ScriptedSurface scripted;
  scripted.tables["#a"] = {api::StepResult<surface::ReadTable>(cart)};
  scripted.tables["#b"] = {api::StepResult<surface::ReadTable>(cart)};
  EXPECT_EQ(
      outcome(scripted, "expectTable", R"([["#a", "#b"], {"rows": [["Pen", "x"]]}, {"timeout": 0}])"),
      R"(fail: table [{ css: "#a" }, { css: "#b" }] did not match: row 0 col 1 ("Code"): expected "x", got "<secret:TOKEN>")");
  // A mismatch does not lead to the next candidate; that happens when a candidate has no table at
  // all.
  EXPECT_EQ(scripted.calls.count("table #b"), 0U)
      << "the second candidate is not read once the first gave a table";

  ScriptedSurface fallback;
  fallback.tables["#b"] = {api::StepResult<surface::ReadTable>(cart)};
  // The expected row is written with the placeholder, because cells are compared after masking.
  EXPECT_EQ(outcome(fallback, "expectTable", R"([["#a", "#b"], {"containsRow": ["Pen", "<secret:TOKEN>"]}])"),
            R"(ok {"headers":["Item","Code"],"rows":[["Pen","<secret:TOKEN>"]]})");
  // The stored details hold just the counts, while the script receives the full table.
  EXPECT_EQ(json::write_compact(*state_->details.result), R"({"headers":2,"rows":1})");
  EXPECT_EQ(state_->take_frame_note(), "frame \"cart\"");
  EXPECT_THAT(state_->output, HasSubstr("selector fallback: matched #2"));
}

TEST_F(CheckpointTest, TableFailuresAndArgumentErrors) {
  // Even minRows of 0 needs a table: finding none is a failure, not a table with zero rows.
  ScriptedSurface none;
  EXPECT_EQ(outcome(none, "expectTable", R"(["#a", {"minRows": 0}, {"timeout": 0}])"),
            R"(fail: no visible table matches { css: "#a" })");
  ScriptedSurface broken;
  // A failure is tried again until the time-out; an error from the surface ends the checkpoint
  // with its text unchanged.
  broken.tables["#a"] = {
      api::StepResult<surface::ReadTable>(api::StepError::error("browser: the frame went away"))};
  EXPECT_EQ(outcome(broken, "expectTable", R"(["#a", {"minRows": 0}])"),
            "error: browser: the frame went away");
  EXPECT_EQ(outcome(none, "expectTable", R"(["#a", null])"),
            "error: expectTable needs an expectation object such as { headers, rows, minRows, containsRow }");
  EXPECT_EQ(outcome(none, "expectTable", R"(["#a", {"minRows": 0}, "fast"])"),
            R"(error: options must be an object such as { timeout: … }, not "fast")");
}

TEST_F(CheckpointTest, ImageRefusesBadBaselinesAndOptionsBeforeAnyPicture) {
  struct Case {
    const char* args;
    const char* outcome;
  };
  // The leading null means no selector, so the picture is of the whole surface. A name of blanks
  // counts as missing, but a name with a leading blank is looked up as it stands and not trimmed.
  const Case cases[] = {
      {R"([null, "  "])", "error: expectImage needs a baseline PNG file name from [spec.files]"},
      {R"([null, 3])", "error: expectImage needs a baseline PNG file name from [spec.files]"},
      {R"([null, " red.png"])", "error:  red.png is not one of the test's files"},
      {R"([null, "notes.txt"])", "error: notes.txt: invalid PNG: missing PNG signature"},
      {R"([null, "red.png", {"threshold": 1.5}])",
       "error: expectImage: threshold must be a number in [0, 1]"},
      {R"([null, "red.png", {"threshold": -0.1}])",
       "error: expectImage: threshold must be a number in [0, 1]"},
      {R"([null, "red.png", {"threshold": "0.1"}])",
       "error: expectImage: threshold must be a number in [0, 1]"},
      {R"([null, "red.png", {"ignoreRegions": {}}])",
       "error: expectImage: ignoreRegions must be an array of { x, y, width, height } objects"},
      {R"([null, "red.png", {"zoom": 2}])",
       R"(error: unknown option "zoom" (known: threshold, ignoreRegions, timeout))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScriptedSurface scripted;
    // This picture would match the baseline, so a refusal can come from the arguments alone.
    scripted.pictures = {api::StepResult<image::RgbaImage>(solid_image(4, 4, 200))};
    EXPECT_EQ(outcome(scripted, "expectImage", c.args), c.outcome);
    // The arguments and the baseline are checked before the first picture, so a bad call costs no
    // screenshot.
    EXPECT_EQ(scripted.calls.count("screenshot"), 0U);
  }
}

TEST_F(CheckpointTest, ImageComparesAgainstTheBaselineWithinTheThreshold) {
  image::RgbaImage one_off = solid_image(4, 4, 200);
  // 1 of 16 pixels is 0.0625, which lies above the default threshold of 0.0100 and below the 0.1
  // of the second call.
  one_off.pixels[0] = 0;  // one pixel of sixteen differs
  ScriptedSurface scripted;
  scripted.pictures = {api::StepResult<image::RgbaImage>(one_off)};
  EXPECT_EQ(outcome(scripted, "expectImage", R"([null, "red.png", {"timeout": 0}])"),
            "fail: image mismatch against red.png: 0.0625 (1/16 pixels) exceeds threshold 0.0100");
  // The same surface again: its single picture repeats, so the threshold is what turns the failure
  // into a success.
  EXPECT_EQ(outcome(scripted, "expectImage", R"([null, "red.png", {"threshold": 0.1}])"),
            R"(ok {"mismatchRatio":0.0625,"mismatchedPixels":1,"totalPixels":16})");
  EXPECT_EQ(json::write_compact(*state_->details.result),
            R"({"mismatchRatio":0.0625,"mismatchedPixels":1,"totalPixels":16})");
  EXPECT_TRUE(state_->output.empty()) << "no selector, no fallback note";

  ScriptedSurface wrong_size;
  // A picture of another size cannot be compared pixel by pixel. That is a failure and not an
  // error, as the surface may still change to the right size.
  wrong_size.pictures = {api::StepResult<image::RgbaImage>(solid_image(2, 4, 200))};
  EXPECT_THAT(outcome(wrong_size, "expectImage", R"([null, "red.png", {"timeout": 0}])"),
              HasSubstr("fail: image comparison against red.png failed: "));
}

TEST_F(CheckpointTest, ImageOfAnElementNamesTheElementThatWentAway) {
  ScriptedSurface scripted;
  // The first attempt finds #c and compares a picture that does not match; from the second on the
  // element is gone. The final message tells of the latest state, the missing element, rather than
  // of the earlier mismatch.
  scripted.looks["#c"] = {ScriptedSurface::visible(), std::nullopt};
  scripted.pictures = {api::StepResult<image::RgbaImage>(solid_image(4, 4, 0))};
  EXPECT_EQ(outcome(scripted, "expectImage", R"([["#a", "#b", "#c"], "red.png", {"timeout": 200}])"),
            R"(fail: no visible element matches [{ css: "#a" }, { css: "#b" }, { css: "#c" }])");
  // One picture in all: the attempts that find no element take none.
  EXPECT_EQ(scripted.calls["screenshot"], 1);

  ScriptedSurface fallback;
  fallback.looks["#c"] = {ScriptedSurface::visible()};
  fallback.pictures = {api::StepResult<image::RgbaImage>(solid_image(4, 4, 200))};
  // The third candidate matches, and the fallback is noted for pictures as it is for visibility.
  EXPECT_THAT(outcome(fallback, "expectImage", R"([["#a", "#b", "#c"], "red.png"])"), HasSubstr("ok "));
  EXPECT_THAT(state_->output, HasSubstr("selector fallback: matched #3"));

  ScriptedSurface unreadable;
  // An error from the screenshot ends the checkpoint at once, although no time-out was given and
  // time would be left.
  unreadable.pictures = {api::StepResult<image::RgbaImage>(api::StepError::error("screenshot: broken"))};
  EXPECT_EQ(outcome(unreadable, "expectImage", R"([null, "red.png"])"), "error: screenshot: broken");
}

// A page that reloads itself can swallow the command of a picture or a look, which the browser then
// never answers. Each try is bounded by half of what is left of the checkpoint's time-out, at least
// a second, so the checkpoint ends at its time-out, not the run's, and one lost answer gives way to
// a new try that can still see what the checkpoint waits for. A checkpoint none of whose tries was
// answered says so: it had told of a mismatch, or of an element still visible, that no answer had
// shown. The clock is a manual one: the test moves it on in small steps whenever the checkpoint
// sleeps on it. Its message names the time-out that the script gave (a time-out of 0 reads 0.0s),
// not the time its last try ran past it: "within 2.1s" told of a time-out of 2000 ms.
TEST_F(CheckpointTest, EndsAtItsOwnTimeOutAndTriesAgainWhenTheSurfaceDoesNotAnswer) {
  using std::chrono::milliseconds;
  struct Case {
    const char* op;
    const char* args;
    // 1000 is more than the tries that fit into any of these time-outs, so it stands for a surface
    // that does not answer at all; 1 loses just the first answer.
    int lost_pictures;
    int lost_looks;
    const char* outcome;
    // Simulated time from the start of the call to its end, compared exactly. It can lie past the
    // time-out, because a try gets at least a second.
    milliseconds ended;
    // The shade of the pictures: 200 matches red.png.
    std::uint8_t shade = 0;
  };
  // With a time-out of 2000 the first try ends at 1000. After a pause of 150 for images, half of
  // the remaining 850 is under a second, so the second try runs from 1150 to 2150. Visibility
  // pauses for 100, hence 2100. With 10000 the first try lasts 5000 and the second answers at
  // 5150. A threshold of 1 would accept any picture of the right size, so those failures come from
  // missing answers alone.
  const Case cases[] = {
      {"expectImage", R"([null, "red.png", {"threshold": 1, "timeout": 2000}])", 1000, 0,
       "fail: image red.png was not compared: the page did not answer within 2.0s", milliseconds(2150)},
      {"expectImage", R"([["#c"], "red.png", {"threshold": 1, "timeout": 2000}])", 1000, 0,
       "fail: image red.png was not compared: the page did not answer within 2.0s", milliseconds(2150)},
      {"expectImage", R"([null, "red.png", {"threshold": 1, "timeout": 0}])", 1000, 0,
       "fail: image red.png was not compared: the page did not answer within 0.0s", milliseconds(1000)},
      {"expectImage", R"([["#c"], "red.png", {"threshold": 1, "timeout": 2000}])", 0, 1000,
       "fail: image red.png was not compared: the page did not answer within 2.0s", milliseconds(2150)},
      {"expectVisible", R"(["#c", {"timeout": 2000}])", 0, 1000,
       "fail: expected { css: \"#c\" } to be visible within 2.0s, but the page did not answer",
       milliseconds(2100)},
      {"expectHidden", R"(["#c", {"timeout": 2000}])", 0, 1000,
       "fail: expected { css: \"#c\" } to be hidden within 2.0s, but the page did not answer",
       milliseconds(2100)},
      {"expectUrl", R"(["/cart", {"timeout": 3000}])", 0, 0,
       R"(ok "https://shop.test/cart?token=<secret:TOKEN>")", milliseconds(0)},
      // One lost answer: the next try, after the first has had half of the time-out, sees the match.
      {"expectImage", R"([null, "red.png", {"timeout": 2000}])", 1, 0,
       R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":16})", milliseconds(1150), 200},
      {"expectImage", R"([["#c"], "red.png", {"timeout": 10000}])", 1, 0,
       R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":16})", milliseconds(5150), 200},
      {"expectImage", R"([["#c"], "red.png", {"timeout": 2000}])", 0, 1,
       R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":16})", milliseconds(1150), 200},
      {"expectVisible", R"(["#c", {"timeout": 2000}])", 0, 1, R"(ok {"selector":"#c"})", milliseconds(1100)},
      {"expectHidden", R"(["#c", {"timeout": 2000}])", 0, 1,
       "fail: expected { css: \"#c\" } to be hidden within 2.0s, but it remained visible",
       milliseconds(2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    auto clock = std::make_shared<time::ManualClock>(time::Timestamp{});
    // The run is given the manual clock too, so its deadline and the checkpoint's waits are
    // measured on the same time.
    control_ = engine::run_control_new(std::chrono::seconds(60), clock);
    ScriptedSurface scripted;
    // Every answer that is not lost shows a visible element. That is why expectHidden, once its
    // second look is answered at 1100, goes on looking until 2000 and reports "remained visible".
    scripted.looks["#c"] = {ScriptedSurface::visible()};
    scripted.pictures = {api::StepResult<image::RgbaImage>(solid_image(4, 4, c.shade))};
    // Borrowed: the clock is declared before the surface in this loop body and so outlives it.
    scripted.clock = clock.get();
    scripted.lost_pictures = c.lost_pictures;
    scripted.lost_looks = c.lost_looks;
    const auto start = clock->monotonic_now();
    const auto answer = outcome_on(*clock, scripted, c.op, c.args);
    // ASSERT, because the next lines dereference the answer.
    ASSERT_TRUE(answer.has_value()) << "the checkpoint was still waiting at the run's deadline";
    EXPECT_EQ(*answer, c.outcome);
    EXPECT_EQ(clock->monotonic_now() - start, c.ended);
  }
}

TEST_F(CheckpointTest, ValueComparesTheFirstVisibleElementsValue) {
  struct Case {
    const char* args;
    std::vector<api::StepResult<surface::ValueReading>> values;
    std::string outcome;
  };
  // The text holds the secret, so one reading serves the masking, equality and contains cases.
  const std::vector<api::StepResult<surface::ValueReading>> pin{
      api::StepResult<surface::ValueReading>(surface::ValueReading(surface::TextReading{"pin s3cr3t"}))};
  // A mixed toggle does not equal true, and the message shows it as the text "mixed".
  const std::vector<api::StepResult<surface::ValueReading>> mixed{api::StepResult<surface::ValueReading>(
      surface::ValueReading(surface::CheckedReading{surface::ToggleState::Mixed}))};
  // The first cases are refused for their arguments, the rest compare. A failure while reading the
  // value is reported as no element matched, in place of its own text, whereas an error ends the
  // checkpoint and keeps its text.
  const Case cases[] = {
      {R"(["#a", {"secret": "TOKEN"}])", pin,
       "error: expectValue expected value must be a plain string or boolean, never a secret"},
      {R"(["#a", 5])", pin, "error: expectValue needs an expected string or boolean"},
      {R"(["#a", "x", {"timeout": 10, "exact": true}])", pin,
       R"(error: unknown option "exact" (known: timeout, contains))"},
      {R"(["#a", "x", {"contains": 1}])", pin, "error: expectValue: contains must be true or false"},
      {R"(["#a", true, {"contains": true}])", pin,
       "error: expectValue: contains applies to string expectations only"},
      {R"(["#a", "pin <secret:TOKEN>"])", pin, R"(ok "pin <secret:TOKEN>")"},
      {R"(["#a", "pin", {"contains": true, "timeout": 0}])", pin, R"(ok "pin <secret:TOKEN>")"},
      // The expectation is compared as the script gave it, with a note where it holds the secret,
      // which no masked text read can match.
      {R"(["#a", "pin s3cr3t", {"timeout": 0}])", pin,
       R"(fail: expected value of { css: "#a" } to be "pin <secret:TOKEN>", got "pin <secret:TOKEN>")" +
           std::string(api::kExpectedHoldsSecretNote)},
      {R"(["#a", "x", {"contains": true, "timeout": 0}])", pin,
       R"(fail: expected value of { css: "#a" } to contain "x", got "pin <secret:TOKEN>")"},
      {R"(["#a", true, {"timeout": 0}])", mixed,
       R"(fail: expected value of { css: "#a" } to be true, got "mixed")"},
      {R"(["#a", true, {"timeout": 0}])",
       {api::StepResult<surface::ValueReading>(api::StepError::fail("not yet"))},
       R"(fail: expected value of { css: "#a" } to be true, but no element matched { css: "#a" })"},
      {R"(["#a", true])",
       {api::StepResult<surface::ValueReading>(api::StepError::error("element of another target"))},
       "error: element of another target"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ScriptedSurface scripted;
    // The element is visible in every case, so the outcome depends on the arguments and the
    // reading alone.
    scripted.looks["#a"] = {ScriptedSurface::visible()};
    scripted.values = c.values;
    EXPECT_EQ(outcome(scripted, "expectValue", c.args), c.outcome);
  }
}

TEST_F(CheckpointTest, ValueFailureNamesAHiddenMatchAndRefusesImageTemplates) {
  ScriptedSurface hidden;
  // The element matches but is hidden, so no value is read, and the message says "was not visible"
  // rather than that nothing matched.
  hidden.looks["#a"] = {ScriptedSurface::hidden()};
  EXPECT_EQ(outcome(hidden, "expectValue", R"(["#a", "x", {"timeout": 0, "contains": true}])"),
            R"(fail: expected value of { css: "#a" } to be "x", but { css: "#a" } was not visible)");

  ScriptedSurface image;
  // The selector resolves to an image match, which has no value. `values` is left empty, so an
  // attempt to read one would throw; the refusal has to come before that.
  image.looks["#a"] = {surface::Located(surface::ImageMatch{})};
  EXPECT_EQ(outcome(image, "expectValue", R"(["#a", "x"])"),
            "error: expectValue cannot read a value from an image template selector");
}

// The element of a check can be replaced before its answer is read: a page that navigates, or the
// previous page's navigation that the browser commits late, takes its document away. The check
// looks again on the document that is there; any other error ends it.
TEST_F(CheckpointTest, AChecksElementWhoseDocumentWentAwayIsLookedForAgain) {
  const api::StepError gone = api::StepError::element_gone();
  ScriptedSurface visible;
  visible.looks["#a"] = {ScriptedSurface::visible()};
  using Info = api::StepResult<surface::ElementInfo>;
  // The first description fails because the element is gone, the second succeeds. The count of two
  // looks shows that the element is located anew, not that the old handle is asked again.
  visible.infos = {Info(gone), Info(surface::ElementInfo{.description = json::Value{{"tag", "p"}}})};
  EXPECT_EQ(outcome(visible, "expectVisible", R"(["#a", {"timeout": 5000}])"), R"(ok {"tag":"p"})");
  EXPECT_EQ(visible.calls["probe #a"], 2);

  ScriptedSurface value;
  value.looks["#a"] = {ScriptedSurface::visible()};
  using Reading = api::StepResult<surface::ValueReading>;
  // The same for a value: the first reading is lost and the second compared.
  value.values = {Reading(gone), Reading(surface::ValueReading(surface::TextReading{"pin"}))};
  EXPECT_EQ(outcome(value, "expectValue", R"(["#a", "pin", {"timeout": 5000}])"), R"(ok "pin")");
  EXPECT_EQ(value.calls["value"], 2);

  ScriptedSurface table;
  using Table = api::StepResult<surface::ReadTable>;
  // A table is found and read in a single operation, so trying again means reading it again.
  table.tables["#a"] = {Table(gone), Table(surface::ReadTable{{{"Item"}, {{"Pen"}}}, std::nullopt})};
  EXPECT_EQ(outcome(table, "expectTable", R"(["#a", {"minRows": 1}, {"timeout": 5000}])"),
            R"(ok {"headers":["Item"],"rows":[["Pen"]]})");
  EXPECT_EQ(table.calls["table #a"], 2);

  ScriptedSurface image;
  image.looks["#a"] = {ScriptedSurface::visible()};
  using Picture = api::StepResult<image::RgbaImage>;
  // The element stays visible throughout, and it is the first picture that fails; a second one is
  // then taken and matches.
  image.pictures = {Picture(gone), Picture(solid_image(4, 4, 200))};
  EXPECT_EQ(outcome(image, "expectImage", R"(["#a", "red.png", {"timeout": 5000}])"),
            R"(ok {"mismatchRatio":0.0,"mismatchedPixels":0,"totalPixels":16})");
  EXPECT_EQ(image.calls["screenshot"], 2);

  ScriptedSurface broken;
  broken.looks["#a"] = {ScriptedSurface::visible()};
  // The counterpart: any other error is final. One look shows that nothing was tried again,
  // despite the five seconds allowed.
  broken.infos = {Info(api::StepError::error("page script: boom"))};
  EXPECT_EQ(outcome(broken, "expectVisible", R"(["#a", {"timeout": 5000}])"), "error: page script: boom");
  EXPECT_EQ(broken.calls["probe #a"], 1);
}

TEST_F(CheckpointTest, StopsWhenTheRunStops) {
  // Cancelled before the calls, and state() passes the same control to both.
  control_->cancel("cancelled by the server");
  ScriptedSurface scripted;
  // Without the cancellation both checks would pass at once, since nothing is visible and "/"
  // occurs in the default address. "stopped" therefore shows that the stop is looked at before the
  // surface is asked.
  EXPECT_EQ(outcome(scripted, "expectHidden", R"(["#a"])"), "stopped");
  EXPECT_EQ(outcome(scripted, "expectUrl", R"(["/"])"), "stopped");
  EXPECT_TRUE(scripted.calls.empty());
}

}  // namespace
}  // namespace tav::runner::checkpoints
