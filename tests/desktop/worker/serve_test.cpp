// The worker's loop over string streams: one answer a line, blank lines ignored, unreadable lines
// answered under id 0, and an answer that cannot be written answered as a failure under its id.
#include "desktop/worker/serve.h"

#include <gtest/gtest.h>

#include <sstream>

#include "desktop/protocol/line_values.h"
#include "desktop/worker/dismiss.h"
#include "desktop/worker/worker_fakes.h"

namespace tav::desktop::worker {
namespace {

using testing::FakeWorker;

std::string serve(FakeWorker& worker, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(serve_requests(worker.context, in, out), 0);
  return out.str();
}

TEST(ServeRequests, AnswersEachLineInOrder) {
  FakeWorker worker;
  const std::string answers = serve(worker,
                                    "\n \t \n"
                                    "{\"id\":7,\"op\":\"set_dismiss_rules\",\"rules\":[]}\r\n"
                                    "{\"id\":8,\"op\":\"detach_to_console\"}\n"
                                    "{\"id\":9,\"op\":\"hello\"} x\n"
                                    "{\"id\":10,\"op\":\"Hello\"}");
  std::istringstream lines(answers);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], R"({"id":7,"ok":null})");
  EXPECT_EQ(got[1], R"({"id":8,"ok":null})");
  EXPECT_TRUE(got[2].starts_with(R"({"id":0,"err":{"kind":"error","message":"unreadable request: )"))
      << got[2];
  EXPECT_TRUE(
      got[3].starts_with(R"({"id":0,"err":{"kind":"error","message":"unreadable request: unknown variant)"))
      << got[3];
  EXPECT_TRUE(answers.ends_with("\n"));
}

TEST(ServeRequests, TheEndOfInputClosesTheOpenApp) {
  FakeWorker worker;
  worker.show_window(FakeWorker::notepad_window(10, "Notepad"));
  const std::string answers = serve(worker, "{\"id\":1,\"op\":\"open\",\"app\":\"notepad\"}\n");
  EXPECT_TRUE(answers.starts_with(R"({"id":1,"ok":{"bounds")")) << answers;
  EXPECT_FALSE(worker.context.state.app);
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{10}));
}

// An answer holding a text that is not UTF-8 (once the method text of a click, here a text read off
// the screen) once could not be
// written: the worker wrote an empty line and the runner waited for request 3 until its time ran out.
TEST(ServeRequests, AnAnswerThatCannotBeWrittenFailsUnderItsId) {
  FakeWorker worker;
  worker.show_window(FakeWorker::notepad_window(10, "Notepad"));
  worker.recognizer.add_pass(
      {platform::RecognizedLine{"in\xffvoke", {platform::RecognizedWord{"in\xffvoke", 10, 10, 40, 12}}}});
  const std::string answers = serve(worker,
                                    "{\"id\":1,\"op\":\"open\",\"app\":\"notepad\"}\n"
                                    "{\"id\":2,\"op\":\"set_dismiss_rules\",\"rules\":[]}\n"
                                    "{\"id\":3,\"op\":\"read_text\"}\n");
  EXPECT_TRUE(answers.ends_with(
      "{\"id\":3,\"err\":{\"kind\":\"error\",\"message\":\"the answer cannot be written: a text in it is not "
      "valid UTF-8\"}}\n"))
      << answers;
}

// An op that threw (a library's check, a failed allocation) ended the request loop, and with it the
// worker and every desktop run on it.
TEST(ServeRequests, AnOpThatThrowsFailsItsRequestAndTheWorkerGoesOn) {
  FakeWorker worker;
  worker.show_window(FakeWorker::notepad_window(10, "Notepad"));
  worker.recognizer.throw_on_engine("the text engine broke");
  const std::string answers = serve(worker,
                                    "{\"id\":1,\"op\":\"open\",\"app\":\"notepad\"}\n"
                                    "{\"id\":2,\"op\":\"read_text\"}\n"
                                    "{\"id\":3,\"op\":\"read_text\"}\n");
  EXPECT_NE(
      answers.find("{\"id\":2,\"err\":{\"kind\":\"error\",\"message\":\"the worker failed at read_text: "
                   "the text engine broke\"}}\n{\"id\":3,\"ok\":"),
      std::string::npos)
      << answers;
}

// Records become JSON with their invalid bytes replaced, so a window title that is not UTF-8 is
// answered, not refused.
TEST(ServeRequests, ATitleThatIsNotUtf8IsAnsweredReplaced) {
  FakeWorker worker;
  worker.show_window(FakeWorker::notepad_window(10, "Bad \xff title"));
  const std::string answers = serve(worker, "{\"id\":1,\"op\":\"open\",\"app\":\"notepad\"}\n");
  EXPECT_NE(answers.find("\"title\":\"Bad \xEF\xBF\xBD title\""), std::string::npos) << answers;
}

// A request line was parsed whatever it held: a 20 MiB line of tiny values took the worker to
// 1.2 GB. A line over the bound is answered as unreadable without being parsed, and the next line
// is served.
TEST(ServeRequests, ALineOfTooManyValuesIsRefusedBeforeItIsParsed) {
  FakeWorker worker;
  // Ten values before the list: each value but the first follows a ",", "[" or ":".
  std::string many = R"({"id":1,"op":"set_dismiss_rules","rules":[],"extra":[)";
  for (std::size_t index = 0; index + 10 < protocol::kMaxLineValues; ++index) many += "0,";
  // Up to the bound the line is read; one value more and it is refused.
  const std::string at_bound = many + "0]}";
  const std::string over = many + "0,0]}";
  const std::string answers =
      serve(worker, at_bound + "\n" + over + "\n" + R"({"id":3,"op":"detach_to_console"})" + "\n");
  EXPECT_EQ(answers,
            R"({"id":1,"ok":null})"
            "\n"
            R"({"id":0,"err":{"kind":"error","message":"unreadable request: the line holds more than )"
            R"(1000000 JSON values, the limit of one request"}})"
            "\n"
            R"({"id":3,"ok":null})"
            "\n");
}

TEST(ServeRequests, ALineThatIsNotUtf8EndsTheInput) {
  FakeWorker worker;
  EXPECT_EQ(serve(worker, "\xff\n{\"id\":1,\"op\":\"hello\"}\n"), "");
}

TEST(FindDismissRule, TrimsLowerCasesAndSkipsBlankRules) {
  const std::vector<protocol::DismissRule> rules = {protocol::DismissRule{.window = "   "},
                                                    protocol::DismissRule{.window = " SAVE CHANGES "}};
  EXPECT_EQ(find_dismiss_rule(rules, ""), nullptr);
  EXPECT_EQ(find_dismiss_rule(rules, "save changes to file?"), &rules[1]);
  EXPECT_EQ(find_dismiss_rule(rules, "Notepad"), nullptr);
}

TEST(Dismiss, OnlyTheFirstCandidateAndNeverTheMainWindow) {
  FakeWorker worker;
  worker.desktop.add_window(FakeWorker::notepad_window(10, "Reminder main"));
  worker.desktop.add_window(FakeWorker::other_window(21, "Reminder A"));
  worker.desktop.add_window(FakeWorker::other_window(22, "Reminder B"), {.refuses_close = true});
  worker.desktop.set_foreground_window(22);
  worker.context.state.main_window = 10;
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = "reminder"}};
  const time::MonotonicInstant before = worker.clock.monotonic_now();
  EXPECT_TRUE(dismiss_unexpected_window(worker.context, std::nullopt));
  // The foreground window came first; it refused, and the wait gave up after 1.5 s.
  EXPECT_EQ(worker.desktop.close_requests(), (std::vector<platform::WindowId>{22}));
  EXPECT_EQ(worker.clock.monotonic_now() - before, std::chrono::milliseconds(1500));
}

TEST(Dismiss, AFailedPressTriesTheNextWindowAndAClickRuleOnlyClicks) {
  FakeWorker worker;
  const auto tip_a = worker.show_window(FakeWorker::other_window(21, "Tip A"));
  const auto tip_b = worker.show_window(FakeWorker::other_window(22, "Tip B"));
  // A chord that cannot be pressed.
  worker.context.state.dismiss_rules = {protocol::DismissRule{.window = "tip", .press = "f+5"}};
  EXPECT_FALSE(dismiss_unexpected_window(worker.context, std::nullopt));
  worker.context.state.dismiss_rules = {
      protocol::DismissRule{.window = "tip", .click = protocol::Query{.name = "OK"}, .press = "Esc"}};
  EXPECT_TRUE(dismiss_unexpected_window(worker.context, std::nullopt));
  EXPECT_TRUE(worker.device.events().empty());
  // The failed press brought window 22 to the front last, so it is the first candidate now.
  const auto ok_button = [](const uia::FakeNodeRef& root) { return root->child(0)->child(1); };
  EXPECT_EQ(ok_button(tip_b)->invokes, 1);
  EXPECT_EQ(ok_button(tip_a)->invokes, 0);
}

}  // namespace
}  // namespace tav::desktop::worker
