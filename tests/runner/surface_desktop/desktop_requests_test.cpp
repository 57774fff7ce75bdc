/*
 * Runs the desktop request functions against a scripted fake worker and checks both ends: what the
 * caller gets and which JSON requests the worker read. In a script, `read` takes one request and
 * the line after it is the reply, either `ok` with JSON or `fail` with a kind and a message. The
 * calls in a test must therefore come in the order of its script. `sent()` reads the request file
 * of the worker path set last, so a test checks it before starting another worker.
 */
#include "runner/surface/desktop_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop_fake_run.h"

namespace tav::runner::surface {
namespace {

using desktop_side_testing::FakeDesktopRun;
using desktop_side_testing::json_of;
using desktop_side_testing::save_button;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

// The id 7 ties the requests together: `kReadySent` expects the same number, taken from this
// answer to `find`.
constexpr std::string_view kElement =
    R"({"id":7,"role":"button","name":"Save","visible":true,"enabled":true,"bounds":{"x":0,"y":0,"width":10,"height":10},"window":"Main"})";
// Has no request id, because `sent()` removes it before the comparison.
constexpr std::string_view kFindSent = R"({"op":"find","query":{"role":"button","name":"Save"}})";
constexpr std::string_view kRequestTarget = R"({ role: "button", name: "Save" })";

// Ends in a line feed so that the next script command can be appended directly.
std::string answer_element() { return "ok " + std::string(kElement) + "\n"; }

// Parses the expected requests so that they are compared as JSON values, not as text; spacing does
// not matter. A literal that does not parse is reported by `json_of`.
std::vector<json::Value> values(std::initializer_list<std::string_view> texts) {
  std::vector<json::Value> list;
  for (const std::string_view text : texts) list.push_back(json_of(text));
  return list;
}

// Tests the kind and the prefix and leaves the rest of the message open, so the tests do not
// depend on the decoder's exact words.
bool is_unexpected_answer(const api::StepError& error) {
  return error.kind() == api::StepError::Kind::Error &&
         error.message().starts_with("desktop: unexpected answer: ");
}

using DesktopRequestsTest = FakeDesktopRun;

TEST_F(DesktopRequestsTest, AnInputRequestGoesOutAsBuiltAndItsAnswerComesBackUnread) {
  // The reply is an arbitrary object: `desktop_request` hands it back as parsed JSON and leaves
  // decoding to the more specific functions.
  auto run = run_on("read\nok {\"w\":1}\n");
  const auto answer = run_task(desktop_request(*run, desktop::protocol::op::Click{3, 2}));
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ(answer.value(), json_of(R"({"w":1})"));
  EXPECT_EQ(sent(), values({R"({"op":"click","element":3,"count":2})"}));
}

TEST_F(DesktopRequestsTest, WorkerFailuresKeepTheirKindAndAnEndedWorkerIsAnError) {
  // The second word of a `fail` line is the kind and the rest is the message. One worker serves
  // both requests, so a failed request does not end the connection.
  auto refusing = run_on("read\nfail fail the window is gone\nread\nfail error bad request\n");
  EXPECT_EQ(run_task(desktop_request(*refusing, desktop::protocol::op::Hover{1})).error(),
            api::StepError::fail("the window is gone"));
  EXPECT_EQ(run_task(desktop_request(*refusing, desktop::protocol::op::Hover{1})).error(),
            api::StepError::error("bad request"));

  auto ended = run_on("serve\n");
  // The worker is ended before the request, so the error must come from the client's side rather
  // than from a reply.
  desktop::client::end_worker(*ended->client);
  EXPECT_EQ(run_task(desktop_request(*ended, desktop::protocol::op::Hover{1})).error(),
            api::StepError::error("desktop: the worker has stopped"));
}

TEST_F(DesktopRequestsTest, FindAnswersTheElementOrNone) {
  // Three replies for three calls: an element, null for no match, and an object whose id is a
  // string and so cannot be decoded.
  auto run = run_on("read\n" + answer_element() + "read\nok null\nread\nok {\"id\":\"seven\"}\n");
  const auto found = run_task(desktop_find(*run, save_button()));
  ASSERT_TRUE(found.has_value() && found.value().has_value());
  EXPECT_EQ(found.value()->id, 7u);
  EXPECT_EQ(found.value()->window, "Main");
  const auto none = run_task(desktop_find(*run, save_button()));
  ASSERT_TRUE(none.has_value());
  // No match is a successful result holding an empty optional; a caller has to test both layers
  // before using the element.
  EXPECT_FALSE(none.value().has_value());
  const auto odd = run_task(desktop_find(*run, save_button()));
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(is_unexpected_answer(odd.error())) << odd.error().message();
  EXPECT_EQ(sent(), values({kFindSent, kFindSent, kFindSent}));
}

TEST_F(DesktopRequestsTest, ASelectorWithoutADesktopLocatorFailsBeforeAnythingIsSent) {
  auto run = run_on("serve\n");
  const api::ScriptSelector css{api::ByCss{"#save"}};
  const auto found = run_task(desktop_find(*run, css));
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), api::StepError::Kind::Error);
  // The expected text is taken from `to_desktop_query` itself, so a rewording there does not break
  // this test.
  EXPECT_EQ(found.error().message(), api::to_desktop_query(css).error().text());
  const auto table = run_task(desktop_read_table(*run, css));
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(), found.error());
  // The selector is converted before the request is written, so neither call reaches the worker.
  EXPECT_TRUE(sent().empty());
}

TEST_F(DesktopRequestsTest, ScreenshotsCapTheQualityAndDecodeThePicture) {
  const std::string image = R"({"data":"iVBORw==","media_type":"image/png","width":1,"height":1})";
  // The four replies are two good pictures, one whose data is not base64, and one without a media
  // type and size.
  auto run =
      run_on("read\nok " + image + "\nread\nok " + image +
             "\nread\nok {\"data\":\"not base64!\",\"media_type\":\"image/png\",\"width\":1,\"height\":1}\n"
             "read\nok {\"data\":\"iVBORw==\"}\n");
  // A quality of 250 goes out as 100, the first request expected below, while 80 is sent
  // unchanged.
  const auto jpeg = run_task(desktop_screenshot(*run, 250));
  ASSERT_TRUE(jpeg.has_value()) << jpeg.error().message();
  EXPECT_EQ(jpeg.value(), (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_TRUE(run_task(desktop_screenshot(*run, std::nullopt)).has_value());
  const auto garbled = run_task(desktop_screenshot(*run, 80));
  ASSERT_FALSE(garbled.has_value());
  EXPECT_EQ(garbled.error().kind(), api::StepError::Kind::Error);
  // This reply has the right JSON shape and fails when its data is decoded, hence the `screenshot:
  // ` prefix; the next one lacks members and counts as an unexpected answer.
  EXPECT_TRUE(garbled.error().message().starts_with("screenshot: ")) << garbled.error().message();
  const auto partial = run_task(desktop_screenshot(*run, 80));
  ASSERT_FALSE(partial.has_value());
  EXPECT_TRUE(is_unexpected_answer(partial.error())) << partial.error().message();
  // No quality asks for a PNG: the protocol writes the absent quality as null.
  EXPECT_EQ(sent(),
            values({R"({"op":"screenshot","jpeg_quality":100})", R"({"op":"screenshot","jpeg_quality":null})",
                    R"({"op":"screenshot","jpeg_quality":80})", R"({"op":"screenshot","jpeg_quality":80})"}));
}

TEST_F(DesktopRequestsTest, ReadTextNamesTheElementWhenGivenAndWantsAString) {
  auto run = run_on("read\nok \"Hello\"\nread\nok \"window text\"\nread\nok 5\n");
  // Setting the id is enough, since the request carries nothing else of the element.
  desktop::protocol::Element element;
  element.id = 7;
  EXPECT_EQ(run_task(desktop_read_text(*run, element)).value(), "Hello");
  EXPECT_EQ(run_task(desktop_read_text(*run, std::nullopt)).value(), "window text");
  // The number 5 is refused rather than turned into the text "5".
  const auto number = run_task(desktop_read_text(*run, std::nullopt));
  ASSERT_FALSE(number.has_value());
  EXPECT_TRUE(is_unexpected_answer(number.error())) << number.error().message();
  EXPECT_EQ(sent(), values({R"({"op":"read_text","element":7})", R"({"op":"read_text","element":null})",
                            R"({"op":"read_text","element":null})"}));
}

TEST_F(DesktopRequestsTest, ReadTableSendsTheQueryAndReadsHeadersAndRows) {
  // The second reply is a bare array where an object with headers and rows is wanted.
  auto run = run_on("read\nok {\"headers\":[\"Name\"],\"rows\":[[\"Ada\"],[]]}\nread\nok [\"Name\"]\n");
  const auto table = run_task(desktop_read_table(*run, save_button()));
  ASSERT_TRUE(table.has_value()) << table.error().message();
  EXPECT_EQ(table.value().headers, std::vector<std::string>{"Name"});
  // The empty second row is kept, so row positions stay as the worker sent them.
  EXPECT_EQ(table.value().rows, (std::vector<std::vector<std::string>>{{"Ada"}, {}}));
  const auto odd = run_task(desktop_read_table(*run, save_button()));
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(is_unexpected_answer(odd.error())) << odd.error().message();
  EXPECT_EQ(sent(), values({R"({"op":"read_table","query":{"role":"button","name":"Save"}})",
                            R"({"op":"read_table","query":{"role":"button","name":"Save"}})"}));
}

TEST_F(DesktopRequestsTest, WindowsMustAllBeWindows) {
  const std::string window =
      R"({"title":"Main","process_id":1,"process":"p","bounds":{"x":1,"y":2,"width":3,"height":4}})";
  // The replies are a list of one window, an empty list, a window outside a list, and a list whose
  // second entry has just a title.
  auto run = run_on("read\nok [" + window + "]\nread\nok []\nread\nok " + window + "\nread\nok [" + window +
                    ",{\"title\":\"half\"}]\n");
  const auto one = run_task(desktop_windows(*run));
  ASSERT_TRUE(one.has_value()) << one.error().message();
  ASSERT_EQ(one.value().size(), 1u);
  EXPECT_EQ(one.value()[0].title, "Main");
  // Four different numbers, so a mix-up of position and size would show.
  EXPECT_EQ(one.value()[0].bounds, (tav::Rect{1, 2, 3, 4}));
  const auto none = run_task(desktop_windows(*run));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none.value().empty());
  // Covers the last two replies; the incomplete entry fails the whole call instead of being
  // dropped from the list.
  for (int odd = 0; odd < 2; ++odd) {
    const auto wrong = run_task(desktop_windows(*run));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(is_unexpected_answer(wrong.error())) << wrong.error().message();
  }
  EXPECT_EQ(sent(), values({R"({"op":"windows"})", R"({"op":"windows"})", R"({"op":"windows"})",
                            R"({"op":"windows"})"}));
}

TEST_F(DesktopRequestsTest, AnActionAnswersWhatTheWorkerDid) {
  // A refusal travels inside an `ok` reply, so the result has a value and the caller must look at
  // `refused` to learn that the action was not done.
  auto run = run_on(
      "read\nok "
      "{\"method\":\"none\",\"refused\":{\"refused\":\"missing\",\"option\":\"Tea\",\"options\":[]}}\n"
      "read\nok {\"method\":\"toggle\",\"checked\":\"true\"}\nread\nok null\n");
  const auto refused = run_task(desktop_act(desktop::protocol::op::Select{7, {"Tea"}}, *run));
  ASSERT_TRUE(refused.has_value()) << refused.error().message();
  EXPECT_EQ(refused.value().refused,
            (std::optional<desktop::protocol::Refusal>{desktop::protocol::refusal::Missing{"Tea", {}}}));
  const auto checked = run_task(desktop_act(desktop::protocol::op::Check{7, true, false}, *run));
  ASSERT_TRUE(checked.has_value()) << checked.error().message();
  // The checked state is a string, not a boolean.
  EXPECT_EQ(checked.value().checked, "true");
  // Null, which `find` accepts as no match, is not a valid reply to an action.
  const auto odd = run_task(desktop_act(desktop::protocol::op::Scroll{std::nullopt, 0, 120}, *run));
  ASSERT_FALSE(odd.has_value());
  EXPECT_TRUE(is_unexpected_answer(odd.error())) << odd.error().message();
  // A scroll without an element leaves the member out, whereas `read_text` writes it as null. The
  // whole numbers 0 and 120 go out as 0.0 and 120.0.
  EXPECT_EQ(sent(), values({R"({"op":"select","element":7,"options":["Tea"]})",
                            R"({"op":"check","element":7,"checked":true,"click":false})",
                            R"({"op":"scroll","x":0.0,"y":120.0})"}));
}

using DesktopWaitReadyTest = FakeDesktopRun;

// A click needs an enabled element that the pointer can reach, but not an editable one.
constexpr desktop::protocol::Need kClickNeed{
    .enabled = true, .editable = false, .pointer = desktop::protocol::PointerNeed::Click};
// `editable` is false in `kClickNeed` and is left out of the request.
constexpr std::string_view kReadySent =
    R"({"op":"ready","element":7,"need":{"enabled":true,"pointer":"click"}})";

TEST_F(DesktopWaitReadyTest, APassedDeadlineStillLooksOnce) {
  struct Case {
    std::string_view readiness;  // the worker's answer to `ready`
    std::string failure;         // empty: the element is answered
  };
  const std::string target{kRequestTarget};
  const std::vector<Case> cases = {
      {R"(ok {"state":"ready"})", ""},
      {R"(ok {"state":"disabled"})", target + " is disabled"},
      {R"(ok {"state":"covered","by":"a dialog"})", target + " is covered by a dialog"},
      // The element went away between the two requests.
      {"fail fail no such element", "no element matches " + target},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.readiness);
    auto run = run_on("read\n" + answer_element() + "read\n" + std::string(c.readiness) + "\n");
    // The deadline is already reached when the wait starts, so a result at all shows that one look
    // is made before giving up.
    const auto ready = run_task(desktop_wait_ready(steady_clock::now(), *run, save_button(), kClickNeed));
    if (c.failure.empty()) {
      ASSERT_TRUE(ready.has_value()) << ready.error().message();
      EXPECT_EQ(ready.value().id, 7u);
    } else {
      ASSERT_FALSE(ready.has_value());
      // The last state seen becomes a Fail with the readiness text. For the element that went
      // away, the worker's own words are replaced by "no element matches".
      EXPECT_EQ(ready.error(), api::StepError::fail(c.failure));
    }
    // One find and one ready request, whatever the answer: no second look follows once the
    // deadline has passed.
    EXPECT_EQ(sent(), values({kFindSent, kReadySent}));
  }
}

TEST_F(DesktopWaitReadyTest, ItLooksAgainUntilTheElementIsReady) {
  // Four looks: no element, an element still moving, an element gone by the time of `ready`, and a
  // ready one. That makes four finds and three ready requests, seven in all.
  auto run = run_on("read\nok null\nread\n" + answer_element() + "read\nok {\"state\":\"moving\"}\nread\n" +
                    answer_element() + "read\nfail fail gone\nread\n" + answer_element() +
                    "read\nok {\"state\":\"ready\"}\n");
  const auto ready =
      run_task(desktop_wait_ready(steady_clock::now() + 1min, *run, save_button(), kClickNeed));
  ASSERT_TRUE(ready.has_value()) << ready.error().message();
  EXPECT_EQ(ready.value().id, 7u);
  // A find comes before each ready request, so an id from an earlier look is not relied on after
  // the element may have been replaced.
  EXPECT_EQ(sent(), values({kFindSent, kFindSent, kReadySent, kFindSent, kReadySent, kFindSent, kReadySent}));
}

TEST_F(DesktopWaitReadyTest, AnErrorEndsTheWaitAtOnce) {
  // The kind decides: `fail fail` from `ready` leads to another look, while `fail error` ends the
  // wait with the worker's message although a minute remains.
  auto run = run_on("read\n" + answer_element() + "read\nfail error the element is not a control\n");
  const auto ready =
      run_task(desktop_wait_ready(steady_clock::now() + 1min, *run, save_button(), kClickNeed));
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error(), api::StepError::error("the element is not a control"));
  EXPECT_EQ(sent(), values({kFindSent, kReadySent}));

  // An undecodable reply to `find` ends the wait in the same way. This starts a new worker, so the
  // requests of the first are checked above.
  auto odd = run_on("read\nok 5\n");
  const auto unreadable =
      run_task(desktop_wait_ready(steady_clock::now() + 1min, *odd, save_button(), kClickNeed));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_TRUE(is_unexpected_answer(unreadable.error())) << unreadable.error().message();
}

TEST_F(DesktopWaitReadyTest, AStoppedRunLooksNoMore) {
  auto run = run_on("serve\n");
  // The run is stopped before the wait begins, and that takes precedence over the one look a
  // passed deadline still gets: nothing is sent. The wait answers `stopped()`, not the "cancelled"
  // message.
  run->control->fail(engine::RunFailure{"cancelled", std::nullopt, false, api::RunOutcome::Error});
  const auto ready =
      run_task(desktop_wait_ready(steady_clock::now() + 1min, *run, save_button(), kClickNeed));
  ASSERT_FALSE(ready.has_value());
  EXPECT_EQ(ready.error(), api::StepError::stopped());
  EXPECT_TRUE(sent().empty());
}

TEST(DesktopReadyPauseTest, TheFirstTwoPausesAreShort) {
  // Pauses are counted from 1. The third takes the longer value, and the fortieth shows that it
  // has not grown by then.
  const std::vector<std::chrono::milliseconds> pauses = {desktop_ready_pause(1), desktop_ready_pause(2),
                                                         desktop_ready_pause(3), desktop_ready_pause(40)};
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{50ms, 50ms, 150ms, 150ms}));
}

}  // namespace
}  // namespace tav::runner::surface
