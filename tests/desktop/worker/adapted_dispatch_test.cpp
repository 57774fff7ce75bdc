// The op dispatcher over the real layer adapters and the platform fakes: each op reaches its
// library (element search and actions, SAP GUI scripting, capture and recognition, synthetic input,
// the cleanup with the app's job) and answers what the library does.
#include <gtest/gtest.h>

#include "desktop/protocol/answer.h"
#include "desktop/sap/sap_scenario.h"
#include "desktop/worker/adapted_worker.h"
#include "desktop/worker/dispatch.h"
#include "testing/json_members.h"

namespace tav::desktop::worker {
namespace {

using tav::testing::member_at;
using testing::AdaptedWorker;

// Dispatches an op that must succeed. A failure is recorded with its message and answered as a
// null value, so the test goes on to its next checks. EXPECT is used because gtest's ASSERT macros
// return without a value and do not compile in a function that returns one.
json::Value run(AdaptedWorker& worker, protocol::Op op) {
  auto answer = dispatch_op(worker.context, op);
  EXPECT_TRUE(answer) << answer.error().message;
  return answer ? answer.value() : json::Value();
}

// The mirror of `run`, for an op that must fail. An unexpected success is recorded and gives a
// default failure, so the caller's comparison of the message still runs without touching an error
// that is not there.
protocol::Failure refusal(AdaptedWorker& worker, protocol::Op op) {
  auto answer = dispatch_op(worker.context, op);
  EXPECT_FALSE(answer);
  return answer ? protocol::Failure{} : answer.error();
}

// Opens the app through the StartApp op itself, so the later ops work on the state that op leaves.
// With `sap` the request brings its own profile with SAP scripting on; without it no profile is
// sent. The ASSERT leaves this helper only: the calling test runs on after a failed start.
void open_notepad(AdaptedWorker& worker, bool sap = false) {
  std::optional<protocol::AppProfile> profile;
  if (sap) profile = protocol::AppProfile{.app = testing::FakeWorker::kNotepad, .sap_scripting = true};
  auto opened = dispatch_op(worker.context, protocol::op::StartApp{"notepad", "a test", profile, {}});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened.value()["title"], "Untitled - Notepad");
}

// Gives the handle of the element found, or 0 when the answer holds no unsigned id, so a search
// that finds nothing shows up in the op that is then given 0.
std::uint32_t find(AdaptedWorker& worker, protocol::Query query) {
  const json::Value found = run(worker, protocol::op::Find{std::move(query)});
  const auto& id = member_at(found, "/id");
  return id.is_number_unsigned() ? id.get<std::uint32_t>() : 0;
}

TEST(AdaptedDispatch, ElementOpsReachTheElementTree) {
  AdaptedWorker worker;
  open_notepad(worker);
  // Opening the app starts it exactly once through the fake jobs.
  EXPECT_EQ(worker.jobs.started().size(), 1u);

  const json::Value save = run(worker, protocol::op::Find{protocol::Query{.role = "button", .name = "Save"}});
  EXPECT_EQ(member_at(save, "/role"), "button");
  EXPECT_EQ(member_at(save, "/name"), "Save");
  EXPECT_EQ(member_at(save, "/window"), "Untitled - Notepad");
  const auto save_id = member_at(save, "/id").get<std::uint32_t>();
  // Element handles and SAP handles are plain numbers passed to the same ops, and `is_sap_handle`
  // tells them apart by the number. This one must fall on the element side.
  EXPECT_FALSE(protocol::is_sap_handle(save_id));

  struct Case {
    const char* what;
    protocol::Op op;
    json::Value answer;
  };
  const std::uint32_t edit_id = find(worker, protocol::Query{.role = "edit"});
  const std::uint32_t wrap_id = find(worker, protocol::Query{.name = "Word wrap"});
  // The method in each answer follows from what the fixture's node offers: Save has the invoke
  // pattern, and the edit field holds a value. The handles were taken before the loop and must
  // stay valid from one op to the next.
  const Case cases[] = {
      {"click", protocol::op::Click{save_id, 1}, json::Value::parse(R"({"method":"invoke"})")},
      {"fill", protocol::op::Fill{edit_id, "hello"}, json::Value::parse(R"({"method":"value"})")},
      {"ready", protocol::op::Ready{save_id, protocol::Need{}}, json::Value::parse(R"({"state":"ready"})")},
  };
  for (const Case& each : cases) EXPECT_EQ(run(worker, each.op), each.answer) << each.what;
  // The answers alone would not prove that the elements were acted on, so the fake nodes are read
  // as well: one invoke, and the filled text as the field's value.
  EXPECT_EQ(worker.save->invokes, 1);
  EXPECT_EQ(uia::as_text(*worker.edit->get(uia::property::kValue)), "hello");

  // A check box is clicked as a person would: at the centre of its visible rectangle.
  const json::Value checked = run(worker, protocol::op::Check{wrap_id, true, true});
  EXPECT_EQ(member_at(checked, "/method"), "click") << checked.dump();
  const auto& log = worker.device.log();
  // The box lies at (600, 180) and is 120 wide and 20 high, so its centre is 600 + 60 = 660 and
  // 180 + 10 = 190. The move is searched for in the whole log, as a click records other steps too.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      platform::FakeInputDevice::Step(platform::FakeInputDevice::CursorMove{660, 190})),
            log.end());

  // An option the list does not have is refused without a click.
  const json::Value refused =
      run(worker, protocol::op::Select{find(worker, protocol::Query{.name = "Fonts"}), {"Times"}});
  // This refusal is part of a successful answer, not a failure of the op: `run` would have
  // recorded a failure. A caller has to look at `refused` to notice it.
  EXPECT_EQ(member_at(refused, "/method"), "none") << refused.dump();
  EXPECT_TRUE(refused.contains("refused")) << refused.dump();

  const json::Value table = run(worker, protocol::op::ReadTable{protocol::Query{.role = "grid"}});
  // The fixture's second header is " Customer  name "; the answer has its outer spaces trimmed and
  // the inner run made one space.
  EXPECT_EQ(table,
            json::Value::parse(
                R"({"headers":["Order","Customer name"],"rows":[["4711","ACME"],["4712","Globex"]]})"));

  const json::Value snapshot = run(worker, protocol::op::Snapshot{});
  // The snapshot is named by the app's title, "Notepad", not by the window's, "Untitled -
  // Notepad".
  EXPECT_EQ(member_at(snapshot, "/name"), "Notepad") << snapshot.dump();
  EXPECT_NE(snapshot.dump().find("Word wrap"), std::string::npos);

  // A handle of the table that close empties is unknown afterwards.
  (void)run(worker, protocol::op::Close{});
  EXPECT_EQ(refusal(worker, protocol::op::Click{save_id, 1}).message, "unknown element; find it again");
}

TEST(AdaptedDispatch, SapHandlesReachTheScriptingSession) {
  AdaptedWorker worker;
  const auto scenario = testing::sap_scenario();
  // The scripting entry is in place before the app is opened, so the session is there from the
  // first op on.
  worker.sap_scripting->entry = scenario.entry;
  open_notepad(worker, true);

  const json::Value save = run(worker, protocol::op::Find{protocol::Query{.name = "Save"}});
  const auto save_id = member_at(save, "/id").get<std::uint32_t>();
  // The Notepad tree has a Save button as well. With SAP scripting on, the same name leads to the
  // SAP session's button, as the handle's kind and the window title below show.
  EXPECT_TRUE(protocol::is_sap_handle(save_id));
  EXPECT_EQ(member_at(save, "/window"), "Create Sales Order");
  const std::uint32_t user = find(worker, protocol::Query{.automation_id = "txtUSER"});
  const std::uint32_t remember = find(worker, protocol::Query{.name = "Remember me"});
  const std::uint32_t country = find(worker, protocol::Query{.role = "combobox"});

  EXPECT_EQ(run(worker, protocol::op::Click{save_id, 1}), json::Value::parse(R"({"method":"sap_press"})"));
  EXPECT_EQ(run(worker, protocol::op::Fill{user, "alice"}), json::Value::parse(R"({"method":"sap_text"})"));
  // The scenario's objects are the ones the session works on, so the filled text can be read
  // straight from the field's properties.
  EXPECT_EQ(std::get<std::string>(scenario.user_field->properties.at("Text")), "alice");
  // The state is answered as the string "true", not as a JSON boolean.
  EXPECT_EQ(run(worker, protocol::op::Check{remember, true, true})["checked"], "true");
  EXPECT_EQ(run(worker, protocol::op::Select{country, {"France"}})["selected"],
            json::Value::parse(R"(["France"])"));
  EXPECT_EQ(run(worker, protocol::op::Ready{user, protocol::Need{}}),
            json::Value::parse(R"({"state":"ready"})"));
  // Reads back what the Fill above wrote, so it depends on that step having run.
  EXPECT_EQ(run(worker, protocol::op::ReadText{user}), "alice");

  // The query is empty and names no table; the session's table is still found.
  const json::Value table = run(worker, protocol::op::ReadTable{protocol::Query{}});
  EXPECT_EQ(member_at(table, "/headers"), json::Value::parse(R"(["Order","Customer","NETWR"])"))
      << table.dump();
  EXPECT_EQ(member_at(table, "/rows/0"), json::Value::parse(R"(["4711","ACME Corp","10.00"])"));
  EXPECT_NE(run(worker, protocol::op::Snapshot{}).dump().find("Remember me"), std::string::npos);

  // Close forgets the SAP handles too.
  (void)run(worker, protocol::op::Close{});
  // The message speaks of a SAP element, so the number is still recognised as a SAP handle once
  // its entry is gone.
  EXPECT_EQ(refusal(worker, protocol::op::Click{save_id, 1}).message, "unknown SAP element; find it again");
}

TEST(AdaptedDispatch, PicturesAreTakenAndReadOfTheAppWindow) {
  AdaptedWorker worker;
  open_notepad(worker);
  worker.recognizer.add_pass({platform::RecognizedLine{
      "Ln 1, Col 1",
      {platform::RecognizedWord{"Ln", 10, 560, 20, 12}, platform::RecognizedWord{"1,", 32, 560, 10, 12}}}});

  const json::Value shot = run(worker, protocol::op::Screenshot{});
  EXPECT_EQ(member_at(shot, "/media_type"), "image/png") << shot.dump();
  EXPECT_EQ(member_at(shot, "/width"), 800);
  EXPECT_EQ(member_at(shot, "/height"), 600);
  EXPECT_EQ(worker.screen.png_requests(), 1);

  const json::Value frame = run(worker, protocol::op::Frame{400, 60});
  EXPECT_EQ(member_at(frame, "/media_type"), "image/jpeg") << frame.dump();
  // The live view's location: the pictured window's title.
  EXPECT_EQ(member_at(frame, "/title"), "Untitled - Notepad");
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(worker.screen.jpeg_requests().size(), 1u);
  // The window is 800 × 600 and the frame is asked for at 400, so both sides are halved and the
  // picture keeps its proportions: 400 × 300.
  EXPECT_EQ(worker.screen.jpeg_requests()[0].size, (Size{400, 300}));

  // The answer is the recognised line's own text. Joining the two words queued above would give
  // only "Ln 1,".
  EXPECT_EQ(run(worker, protocol::op::ReadText{std::nullopt}), "Ln 1, Col 1");
}

// Before, the element took the query's text as its name, whatever the screen showed.
TEST(AdaptedDispatch, TextFoundOnScreenIsNamedByTheRecognisedWords) {
  AdaptedWorker worker;
  open_notepad(worker);
  worker.recognizer.add_pass({platform::RecognizedLine{
      "File Save  As",
      {platform::RecognizedWord{"File", 10, 5, 30, 12}, platform::RecognizedWord{"Save", 50, 5, 30, 12},
       platform::RecognizedWord{"As", 84, 5, 16, 12}}}});
  // Case and the number of spaces do not matter to the match, and the name is the matched words
  // joined by one space. The box spans those words without "File": from x 50 to 84 + 16 = 100, so
  // 50 wide, then moved by the window's corner to (150, 105).
  const json::Value found = run(worker, protocol::op::Find{protocol::Query{.ocr = "save  as"}});
  ASSERT_TRUE(found.is_object()) << found.dump();
  EXPECT_EQ(member_at(found, "/role"), "text");
  EXPECT_EQ(member_at(found, "/name"), "Save As");
  EXPECT_EQ(member_at(found, "/window"), "Untitled - Notepad");
  // The window's picture starts at its corner (100, 100).
  EXPECT_EQ(member_at(found, "/bounds"),
            (json::Value{{"x", 150}, {"y", 105}, {"width", 50}, {"height", 12}}));
}

TEST(AdaptedDispatch, PointsKeysAndTextGoThroughTheInputDevice) {
  AdaptedWorker worker;
  open_notepad(worker);
  EXPECT_TRUE(run(worker, protocol::op::ClickAt{20, 30, 1}).is_null());
  // The device's events add up over the whole test, so each op is measured by the difference from
  // the count before it.
  const std::size_t after_click = worker.device.events().size();
  EXPECT_GE(after_click, 2u);
  EXPECT_TRUE(run(worker, protocol::op::Type{"hi\n"}).is_null());
  const std::size_t after_typing = worker.device.events().size();
  // Two characters, each down and up, and the Enter key down and up.
  EXPECT_EQ(after_typing - after_click, 6u);
  EXPECT_TRUE(run(worker, protocol::op::Press{"ctrl+s"}).is_null());
  // Two keys, ctrl and s, each down and up.
  EXPECT_EQ(worker.device.events().size() - after_typing, 4u);
  // The part before the plus has to be a modifier, and "f" is none, so the whole combination is
  // refused.
  EXPECT_EQ(refusal(worker, protocol::op::Press{"f+5"}).message, "unknown modifier f in f+5");
}

TEST(AdaptedDispatch, CleanReportsWhatEndingTheAppsJobEnded) {
  AdaptedWorker worker;
  open_notepad(worker);
  // The app is still open here: Clean does not need a Close before it.
  const json::Value cleaned = run(worker, protocol::op::Clean{std::nullopt, {}});
  // The job held the app and its helper; the app itself is the one closing the app ends.
  EXPECT_EQ(member_at(cleaned, "/ended"), json::Value::parse(R"j(["helper.exe (4001)"])j")) << cleaned.dump();
  EXPECT_FALSE(worker.jobs.has_job());
}

// A process id alone does not identify the app, since the system hands ids out again. The two
// processes here share the id but differ in name, path and start time (500 and 900).
TEST(AdaptedDispatch, ClosingTheAppNeverEndsAProcessThatReusedItsId) {
  AdaptedWorker worker;
  open_notepad(worker);
  // The app ended by itself, and another program's process now has its id.
  const auto ended = worker.processes.end_processes(
      {platform::SessionProcess{.name = "notepad.exe", .started_ms = 500, .pid = AdaptedWorker::kPid}},
      std::chrono::milliseconds(0));
  ASSERT_EQ(ended.ended.size(), 1u);
  // The worker was not told that its app ended, so its state still holds this id when Close runs.
  worker.processes.add(1, platform::SessionProcess{.name = "other.exe",
                                                   .path = "C:\\Other\\other.exe",
                                                   .started_ms = 900,
                                                   .pid = AdaptedWorker::kPid});
  (void)run(worker, protocol::op::Close{});
  // The one entry comes from the test's own call above. Had Close ended the process by its id, the
  // id would be listed twice.
  EXPECT_EQ(worker.processes.ended_pids(), (std::vector<std::uint32_t>{AdaptedWorker::kPid}));
  const auto left = worker.processes.list_session_processes(1);
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const platform::SessionProcess& process) {
    return process.name == "other.exe";
  }));
}

}  // namespace
}  // namespace tav::desktop::worker
