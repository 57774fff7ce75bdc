/*
 * Pins the messages of the live view: the wish to watch something, the frame that is sent and the
 * acknowledgement that is read. A wish and an acknowledgement are read from object and array
 * forms, and broken ones are refused with a fragment of the error. Frames are compared as complete
 * text, first nearly empty and then filled, which shows which members are left out and which are
 * written even when empty or zero.
 */
#include "agent/wire/live.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "base/time/rfc3339.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::expect_round_trip;
using ::tav::agent::testing::uuid;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::Eq;
using ::testing::HasSubstr;

constexpr std::string_view kView = "0190a7b2-0000-7000-8000-000000000001";
constexpr std::string_view kCase = "0190a7b2-0000-7000-8000-000000000002";

TEST(LiveWatch, ReadsTargetsAndCountsThem) {
  // All three texts below must read to this one record. A target that is null therefore equals one
  // that is missing, and an unknown member changes nothing. The array form gives view, case,
  // session, monitor and frames by position.
  const LiveWatch case_view{.view = uuid(kView), .case_id = uuid(kCase)};
  for (
      const char* text :
      {R"({"view":"0190a7b2-0000-7000-8000-000000000001","case":"0190a7b2-0000-7000-8000-000000000002","frames":false})",
       R"({"view":"0190a7b2-0000-7000-8000-000000000001","case":"0190a7b2-0000-7000-8000-000000000002",)"
       R"("session":null,"monitor":null,"frames":false,"x":[]})",
       R"(["0190a7b2-0000-7000-8000-000000000001","0190a7b2-0000-7000-8000-000000000002",null,null,false])"}) {
    SCOPED_TRACE(text);
    EXPECT_THAT(read_live_watch(text), HasValue(Eq(case_view)));
  }
  // Exactly one target has to be set: a case alone passes, no target fails, and a case together
  // with a monitor fails because that makes two.
  EXPECT_TRUE(has_single_target(case_view));
  EXPECT_FALSE(has_single_target(LiveWatch{.view = uuid(kView)}));
  EXPECT_FALSE(has_single_target(LiveWatch{.view = uuid(kView), .case_id = uuid(kCase), .monitor = "m"}));
  expect_round_trip(LiveWatch{.view = uuid(kView), .monitor = "login", .frames = true});

  // In code, frames may be left out and is then false, but in a text that is read it has to be
  // present.
  EXPECT_THAT(read_live_watch(R"({"view":"0190a7b2-0000-7000-8000-000000000001","case":null})"),
              FailsWith(HasSubstr("missing field `frames`")));
  EXPECT_THAT(read_live_watch(R"({"frames":true})"), FailsWith(HasSubstr("missing field `view`")));
  // A repeated key is refused even when both values are the same.
  EXPECT_THAT(
      read_live_watch(R"({"view":"0190a7b2-0000-7000-8000-000000000001","frames":true,"frames":true})"),
      FailsWith(HasSubstr("duplicate field `frames`")));
}

TEST(LiveFrame, WritesOnlyWhatIsThere) {
  EXPECT_EQ(write_live_frame(LiveFrame{.seq = 17}), R"({"seq":17})");

  // kView only lends its digits as a run id here; the run and the view have nothing to do with
  // each other.
  LiveRunState state{.run_id = uuid(kView),
                     .test = "notepad",
                     .kind = RunKind::Manual,
                     .engine = EngineKind::Desktop,
                     .started_at = time::parse_rfc3339("2026-03-01T10:00:00Z").value()};
  // The lists and counters steps, steps_more, output and output_dropped are written even when
  // empty or 0, while unset members such as action, page, note and ended are left out.
  EXPECT_EQ(
      write_live_frame(LiveFrame{.seq = 1, .state = state}),
      R"({"seq":1,"state":{"run_id":"0190a7b2-0000-7000-8000-000000000001","test":"notepad","kind":"manual",)"
      R"("engine":"desktop","started_at":"2026-03-01T10:00:00Z","steps":[],"steps_more":0,"output":[],)"
      R"("output_dropped":0}})");

  // The same state is filled further, so its id, test, kind and start time stay as set above. The
  // second step has no result yet, and its text has only the name and the duration.
  state.engine = EngineKind::Browser;
  state.steps = {LiveStep{.name = "open", .result = runner::api::StepOutcome::Passed, .duration_ms = 120},
                 LiveStep{.name = "click", .duration_ms = 7}};
  state.steps_more = 3;
  state.action =
      LiveAction{.op = "click", .selector = json::Value{{"css", "#go"}}, .line = 12, .since_ms = 5};
  state.output = {"hello"};
  state.output_dropped = 2;
  state.location = "https://example.com/";
  // Page 0 is a set value and must appear in the text: being set decides, not being different from
  // zero.
  state.page = 0;
  state.pages = 1;
  state.note = "no picture: the run has no page or app open";
  state.ended = LiveEnd{.result = runner::api::RunOutcome::Failed, .message = "boom"};
  const LiveFrame frame{
      .seq = 2,
      .state = state,
      .frame = LiveImage{.media_type = "image/jpeg", .width = 640, .height = 480, .data = "/9j/"}};
  // The image data is expected exactly as given, with its slashes not escaped.
  EXPECT_EQ(
      write_live_frame(frame),
      R"({"seq":2,"state":{"run_id":"0190a7b2-0000-7000-8000-000000000001","test":"notepad","kind":"manual",)"
      R"("engine":"browser","started_at":"2026-03-01T10:00:00Z","steps":[{"name":"open","result":"passed",)"
      R"("duration_ms":120},{"name":"click","duration_ms":7}],"steps_more":3,"action":{"op":"click",)"
      R"("selector":{"css":"#go"},"line":12,"since_ms":5},"output":["hello"],"output_dropped":2,)"
      R"("location":"https://example.com/","page":0,"pages":1,)"
      R"("note":"no picture: the run has no page or app open","ended":{"result":"failed","message":"boom"}},)"
      R"("frame":{"media_type":"image/jpeg","width":640,"height":480,"data":"/9j/"}})");
  // The filled frame is the one sent round, so the optional members of the state take part.
  expect_round_trip(frame);
}

TEST(LiveAck, ReadsWatchingAndRefusesAnEmptyAnswer) {
  EXPECT_THAT(read_live_ack(R"({"watching":false,"extra":null})"), HasValue(Eq(LiveAck{.watching = false})));
  EXPECT_THAT(read_live_ack("[true]"), HasValue(Eq(LiveAck{.watching = true})));
  expect_round_trip(LiveAck{.watching = true});
  // An empty object is an error and not a silent false, so an answer without the member cannot
  // pass for "nobody is watching".
  EXPECT_THAT(read_live_ack("{}"), FailsWith(HasSubstr("missing field `watching`")));
  EXPECT_THAT(read_live_ack(R"({"watching":true,"watching":true})"), FailsWith(HasSubstr("duplicate field")));
  // The text "yes" is not turned into a boolean.
  EXPECT_THAT(read_live_ack(R"({"watching":"yes"})"), FailsWith(HasSubstr("invalid type: string")));
}

}  // namespace
}  // namespace tav::agent::wire
