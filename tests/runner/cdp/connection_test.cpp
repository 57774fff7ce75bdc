/*
 * Drives a CdpConnection against a FakePeer that plays the browser at the other end of the pipes.
 * A test starts a command and gets a future, reads the written text with next_command, replies
 * with send and collects the outcome with finish. Answers are matched to commands by id, not by
 * order, and pending_commands shows which entries still wait. The tests cover the written form,
 * answers that are odd or unreadable, messages larger than a pipe, and what becomes of commands
 * and event channels when either pipe closes.
 */
#include "runner/cdp/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "base/async/timeout.h"
#include "fake_peer.h"
#include "testing/eventually.h"
#include "testing/json_members.h"

namespace tav::runner::cdp {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;
using testing::FakePeer;

// Folds success and failure into one string, so that a single comparison checks both the kind of
// outcome and its content.
std::string outcome_text(const CdpResult<json::Value>& outcome) {
  return outcome ? "ok " + json::write_compact(outcome.value()) : "error " + outcome.error().text();
}

TEST(CdpConnection, WritesCommandsWithIdsInOrderAndMembersSorted) {
  FakePeer peer;
  auto first = peer.command(std::nullopt, "Browser.getVersion");
  EXPECT_EQ(peer.next_command_text(), R"({"id":1,"method":"Browser.getVersion","params":{}})");
  // Takes its id from the same count as awaited commands, so the next one gets 3, whichever
  // session it is for.
  peer.connection()->send_nowait("S1", "Runtime.runIfWaitingForDebugger", json::Value::object());
  EXPECT_EQ(peer.next_command_text(),
            R"({"id":2,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":"S1"})");

  // Members are given unsorted at three depths, and come out sorted at each while arrays keep
  // their order. The NUL in the URL must stay escaped, since a raw one would end the frame early.
  auto second =
      peer.command("S2", "Page.navigate", R"({"url":"a\u0000b","b":{"z":1,"a":[{"y":2,"x":"é"}]}})");
  EXPECT_EQ(
      peer.next_command_text(),
      R"({"id":3,"method":"Page.navigate","params":{"b":{"a":[{"x":"é","y":2}],"z":1},"url":"a\u0000b"},)"
      R"("sessionId":"S2"})");
  // Answered in reverse, and the second answer has its id last: neither the order of frames nor
  // that of members may matter.
  peer.send(R"({"id":3,"result":{"frameId":"F"}})");
  peer.send(R"({"result":{"product":"Chrome/120"},"id":1})");
  EXPECT_EQ(outcome_text(FakePeer::finish(first)), R"(ok {"product":"Chrome/120"})");
  EXPECT_EQ(outcome_text(FakePeer::finish(second)), R"(ok {"frameId":"F"})");
}

// Built outside the coroutine: g++ 12 mishandles braced lists of literals inside them.
std::vector<CdpCommand> three_commands() {
  std::vector<CdpCommand> commands;
  commands.push_back({"Page.enable", json::Value::object()});
  commands.push_back({"DOM.enable", json::Value::object()});
  commands.push_back({"Network.enable", json::Value{{"a", 1}}});
  return commands;
}

TEST(CdpConnection, AGroupGoesOutWholeBeforeAnyAnswerAndKeepsItsOrder) {
  FakePeer peer;
  auto group = peer.start(send_commands(peer.connection(), "S1", three_commands()));
  // All three are written while none has an answer.
  EXPECT_EQ(peer.next_command_text(), R"({"id":1,"method":"Page.enable","params":{},"sessionId":"S1"})");
  EXPECT_EQ(peer.next_command_text(), R"({"id":2,"method":"DOM.enable","params":{},"sessionId":"S1"})");
  EXPECT_EQ(peer.next_command_text(),
            R"({"id":3,"method":"Network.enable","params":{"a":1},"sessionId":"S1"})");
  // Answered out of order, failed in the middle: the outcomes stay in the group's order.
  peer.send(R"({"id":3,"result":{"c":3}})");
  peer.send(R"({"id":2,"error":{"message":"not here"}})");
  peer.send(R"({"id":1,"result":{}})");
  const auto outcomes = FakePeer::finish(group);
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcome_text(outcomes[0]), "ok {}");
  // One command's failure leaves its neighbours' results intact, and its text begins with the
  // method, so it can be told apart within the group.
  EXPECT_EQ(outcome_text(outcomes[1]), "error DOM.enable: not here");
  EXPECT_EQ(outcome_text(outcomes[2]), R"(ok {"c":3})");
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

TEST(CdpConnection, AGroupOnAClosedConnectionFailsEachCommandAsClosed) {
  FakePeer peer;
  auto first = peer.command(std::nullopt, "Browser.getVersion");
  peer.close_output();
  // Waiting for this failure makes sure the connection has noticed the end of the pipe before the
  // group starts.
  EXPECT_EQ(outcome_text(FakePeer::finish(first)), "error browser connection closed");
  auto group = peer.start(send_commands(peer.connection(), std::nullopt, three_commands()));
  const auto outcomes = FakePeer::finish(group);
  ASSERT_EQ(outcomes.size(), 3u);
  for (const auto& outcome : outcomes) EXPECT_EQ(outcome_text(outcome), "error browser connection closed");
}

TEST(CdpConnection, ReadsEachFormOfAnswer) {
  struct Case {
    const char* answer;  // "#" stands for the command's id
    const char* outcome;
  };
  // An error member decides the outcome whenever it is present, even as null or next to a result.
  // Its message is used if it is a string, the empty one included; otherwise the text is just
  // "error". An answer with neither member succeeds with null.
  const Case cases[] = {
      {R"({"id":#,"result":{"a":1}})", R"(ok {"a":1})"},
      {R"({"id":#})", "ok null"},
      {R"({"id":#,"error":{"code":-32000,"message":"Not allowed"}})",
       "error Target.setAutoAttach: Not allowed"},
      {R"({"id":#,"error":{"message":""}})", "error Target.setAutoAttach: "},
      {R"({"id":#,"error":null})", "error Target.setAutoAttach: error"},
      {R"({"id":#,"error":{"message":7}})", "error Target.setAutoAttach: error"},
      {R"({"id":#,"error":"text","result":{}})", "error Target.setAutoAttach: error"},
      {R"({"id":#,"error":{"message":"gone"},"result":{}})", "error Target.setAutoAttach: gone"},
  };
  FakePeer peer;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.answer);
    auto running = peer.command(std::nullopt, "Target.setAutoAttach");
    // Ids go on counting across the cases on the shared connection, so each answer is built from
    // the id just read.
    const auto id = peer.next_command()["id"].get<std::uint64_t>();
    std::string answer = test_case.answer;
    answer.replace(answer.find('#'), 1, std::to_string(id));
    peer.send(answer);
    EXPECT_EQ(outcome_text(FakePeer::finish(running)), test_case.outcome);
  }
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

TEST(CdpConnection, AResultReadInPlaceReachesItsReaderInEachFormOfAnswer) {
  struct Case {
    const char* answer;  // "#" stands for the command's id
    const char* outcome;
    const char* read;  // the last result the reader was handed, written back as JSON
  };
  // A successful outcome is null because the result went to the reader instead. The reader can
  // also have run for a command that then fails: {"a":3} is handed over beside an error, and
  // {"a":4} before the trailing text is found. A reader must therefore not take being called as
  // success.
  const Case cases[] = {
      {R"({"id":#,"result":{"a":1}})", "ok null", R"({"a":1})"},
      // Not the browser's order of members: read whole, then handed over as a value.
      {R"({"result":{"a":2},"id":#})", "ok null", R"({"a":2})"},
      {R"({"id":#})", "ok null", ""},
      {R"({"id":#,"error":{"message":"gone"},"result":{"a":3}})", "error Accessibility.getFullAXTree: gone",
       R"({"a":3})"},
      {R"({"id":#,"error":{"code":1}})", "error Accessibility.getFullAXTree: error", ""},
      // Read again once its lone surrogate is replaced.
      {R"({"id":#,"result":{"s":"\ud800"}})", "ok null", "{\"s\":\"\uFFFD\"}"},
      {R"({"id":#,"result":{"a":4}} x)",
       "error Accessibility.getFullAXTree: the browser's answer could not be read (trailing characters at "
       "line "
       "1 column ",
       R"({"a":4})"},
  };
  FakePeer peer;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.answer);
    // Shared with the reader, which is moved into the command and may run on another thread than
    // the test's.
    auto read = std::make_shared<std::string>();
    ResultReader reader = [read](json::Input& in) {
      json::Value result;
      // Nothing is stored until the whole result was read, so an attempt that breaks off leaves
      // the earlier text in place.
      if (!in.take_any(result)) return false;
      *read = json::write_compact(result);
      return true;
    };
    auto running =
        peer.start(send_command_reading(peer.connection(), std::nullopt, "Accessibility.getFullAXTree",
                                        json::Value::object(), std::move(reader)));
    const auto id = peer.next_command()["id"].get<std::uint64_t>();
    std::string answer = test_case.answer;
    answer.replace(answer.find('#'), 1, std::to_string(id));
    peer.send(answer);
    // Compares only the beginning, because the expected parse error stops short of the column
    // number.
    EXPECT_THAT(outcome_text(FakePeer::finish(running)), ::testing::StartsWith(test_case.outcome));
    EXPECT_EQ(*read, test_case.read);
  }
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

TEST(CdpConnection, DropsWhatItCannotReadAndGoesOn) {
  using namespace std::string_literals;
  FakePeer peer;
  // This command stays open while the bad frames arrive. Those with a result carry different
  // numbers, so a frame wrongly accepted would show in the final outcome.
  auto running = peer.command(std::nullopt, "Browser.getVersion");
  EXPECT_EQ(peer.next_command()["id"], 1);
  // The s suffix keeps the NUL that ends each frame; a plain C string would stop before it.
  peer.write_raw("\0"s);                             // an empty frame
  // This frame and the next name the waiting id but are unreadable and hold no result. They are
  // dropped, and the command goes on waiting.
  peer.write_raw("{\"id\":1,\0"s);                   // not JSON
  peer.write_raw("{\"id\":1} x\0"s);                 // text after the value
  peer.write_raw("\"\xff\"\0"s);                     // not UTF-8
  peer.write_raw("{\"id\":\"1\",\"result\":1}\0"s);  // an id that is a string
  // Equal to 1 in value, but an id counts only when it is written as a plain integer.
  peer.write_raw("{\"id\":1.0,\"result\":2}\0"s);    // an id with a fraction
  peer.write_raw("{\"id\":1e0,\"result\":3}\0"s);    // an id with an exponent
  peer.write_raw("{\"id\":-1,\"result\":4}\0"s);
  peer.write_raw("{\"id\":0,\"result\":5}\0"s);   // no command has id 0
  peer.write_raw("{\"id\":99,\"result\":6}\0"s);  // nobody waits for 99
  peer.write_raw("[1,2]\0"s);
  peer.write_raw("{\"id\":1,\"result\":\"answer\"}\0"s);
  EXPECT_EQ(outcome_text(FakePeer::finish(running)), R"(ok "answer")");
}

// An answer is awaited with a bound, so that one that never comes fails the test instead of hanging it.
std::string bounded_outcome(FakePeer& peer, std::string method,
                            const std::function<void(std::uint64_t)>& answer) {
  // Two layers of result: the outer one is empty when the time ran out, and the inner one is the
  // command's own outcome.
  auto running = peer.start(async::with_timeout(
      send_command(peer.connection(), std::nullopt, std::move(method), {}), testing::kTestBound));
  // Runs once the command has been written, because its id is not known earlier.
  answer(peer.next_command()["id"].get<std::uint64_t>());
  auto outcome = FakePeer::finish(running);
  if (!outcome) return "no answer";
  return outcome_text(outcome.value());
}

TEST(CdpConnection, AnAnswerNestedTooDeepToReadFailsItsCommandAtOnce) {
  FakePeer peer;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The depth is tried as the result itself and inside a member of it. In both the id follows the
  // part that cannot be read, and must still be found for the command to fail at once.
  for (const auto& result : {deep, R"({"value":)" + deep + "}"}) {
    SCOPED_TRACE(result);
    const auto outcome = bounded_outcome(peer, "Runtime.evaluate", [&](std::uint64_t id) {
      peer.send(R"({"result":)" + result + R"(,"id":)" + std::to_string(id) + "}");
    });
    EXPECT_THAT(outcome, ::testing::StartsWith("error Runtime.evaluate: the browser's answer could not be "
                                               "read (recursion limit exceeded at line 1 column "));
  }
  // An unreadable frame without an id is still dropped, and the connection goes on.
  peer.send(std::string(200, '[') + std::string(200, ']'));
  // 100 levels of arrays inside two objects are still within the limit that 200 exceed.
  const auto next = bounded_outcome(peer, "Browser.getVersion", [&](std::uint64_t id) {
    peer.send(R"({"id":)" + std::to_string(id) + R"(,"result":{"deep":)" + std::string(100, '[') +
              std::string(100, ']') + "}}");
  });
  EXPECT_THAT(next, ::testing::StartsWith(R"(ok {"deep":[[[)"));
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

TEST(CdpConnection, ReadsLoneSurrogatesAsReplacementCharacters) {
  struct Case {
    const char* text;  // a JSON string as the browser writes it
    const char* read;  // what the command receives, written back as JSON
  };
  const Case cases[] = {
      {R"("\ud800")", "\"\uFFFD\""},
      {R"("a\udc00b")", "\"a\uFFFDb\""},
      {R"("\ud800\u0041")", "\"\uFFFDA\""},
      {R"("\ud800\ud800\udc00")", "\"\uFFFD\U00010000\""},
      {R"("\\ud800 \ud83d\ude00 \udbff")", "\"\\\\ud800 \U0001F600 \uFFFD\""},
  };
  FakePeer peer;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    const auto outcome = bounded_outcome(peer, "Runtime.evaluate", [&](std::uint64_t id) {
      peer.send(R"({"id":)" + std::to_string(id) + R"(,"result":{"value":)" + test_case.text + "}}");
    });
    EXPECT_EQ(outcome, std::string(R"(ok {"value":)") + test_case.read + "}");
  }
  // Events carrying one reach their test as well.
  auto [sender, receiver] = make_event_channel();
  // Events whose params name browser context C now go to this channel.
  peer.connection()->route_context("C", sender);
  peer.send(R"({"method":"Target.targetCreated","params":{"browserContextId":"C","title":"\udfff"}})");
  auto event = peer.start(receiver.receive());
  const auto received = FakePeer::finish(event);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(member_at(received->params, "/title"), "\uFFFD");
}

TEST(CdpConnection, AssemblesLargeAndCombinedMessages) {
  using namespace std::string_literals;
  FakePeer peer;
  auto large = peer.command(std::nullopt, "Page.captureScreenshot");
  auto second = peer.command(std::nullopt, "Runtime.evaluate");
  auto third = peer.command(std::nullopt, "Runtime.evaluate");
  // Makes sure all three commands are written and registered first; an answer to an id that nobody
  // waits for would be dropped.
  for (int count = 0; count < 3; ++count) peer.next_command();
  // The ids follow the order in which the commands reached the queue, which the test does not fix.
  const std::string data(700 * 1024, 'A');
  std::vector<CdpResult<json::Value>> outcomes;
  // The first answer arrives in two writes, cut inside its string. The second write also carries
  // the other two answers, so the reader has to both join and split.
  peer.write_raw("{\"id\":1,\"result\":{\"data\":\"" + data.substr(0, 1000));
  peer.write_raw(data.substr(1000) + "\"}}\0{\"id\":2,\"result\":2}\0{\"id\":3,\"result\":3}"s);
  peer.close_output();  // the last answer has no NUL
  for (auto* running : {&large, &second, &third}) outcomes.push_back(FakePeer::finish(*running));
  // Any of the three commands may hold the large answer, so the sum is compared: 716800 characters
  // plus 1 for each small result gives 716802.
  std::size_t total_size = 0;
  for (const auto& outcome : outcomes) {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
    total_size += outcome.value().is_object()
                      ? member_at(outcome.value(), "/data").get_ref<const std::string&>().size()
                      : 1;
  }
  EXPECT_EQ(total_size, data.size() + 2);
}

TEST(CdpConnection, CommandsLargerThanThePipeAreWrittenWhole) {
  // The browser's input takes 64 KiB at once: the rest of each text waits for the pipe to drain.
  FakePeer peer;
  // One MiB, sixteen times what the pipe takes at once.
  const std::string large(1 << 20, 'x');
  auto first = peer.command(std::nullopt, "Page.setDocumentContent", R"({"html":")" + large + R"("})");
  auto second = peer.command(std::nullopt, "Browser.getVersion");
  // The extra "!" makes this text one character longer, which is how the loop below tells it from
  // the awaited command and leaves it unanswered.
  peer.connection()->send_nowait(std::nullopt, "Page.setDocumentContent", json::Value{{"html", large + "!"}});
  std::set<std::uint64_t> ids;
  for (int count = 0; count < 3; ++count) {
    const auto command = peer.next_command();
    ids.insert(member_at(command, "/id").get<std::uint64_t>());
    // The commands may arrive in any order, so each is recognised by its content, and the answer
    // uses the id found in it.
    if (member_at(command, "/method") == "Browser.getVersion") {
      peer.send(R"({"id":)" + std::to_string(member_at(command, "/id").get<std::uint64_t>()) +
                R"(,"result":{}})");
      continue;
    }
    const auto& html = member_at(command, "/params/html").get_ref<const std::string&>();
    // A text broken or mixed with another during partial writes would differ here.
    EXPECT_EQ(html.substr(0, large.size()), large);
    if (html.size() == large.size()) {
      peer.send(R"({"id":)" + std::to_string(member_at(command, "/id").get<std::uint64_t>()) +
                R"(,"result":{}})");
    }
  }
  EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3}));
  EXPECT_TRUE(FakePeer::finish(first).has_value());
  EXPECT_TRUE(FakePeer::finish(second).has_value());
}

TEST(CdpConnection, TheEndOfThePipeFailsEveryWaitingCommandAndLaterOnes) {
  FakePeer peer;
  std::vector<std::future<CdpResult<json::Value>>> waiting;
  for (int count = 0; count < 3; ++count) waiting.push_back(peer.command("S", "Runtime.evaluate"));
  // Reads all three, so that they are already written and waiting when the pipe ends.
  for (int count = 0; count < 3; ++count) peer.next_command();
  EXPECT_FALSE(peer.connection()->is_closed());
  peer.close_output();
  for (auto& running : waiting)
    EXPECT_EQ(outcome_text(FakePeer::finish(running)), "error browser connection closed");
  // Checked after the futures have finished, which shows that the connection already counts as
  // closed once its commands have failed.
  EXPECT_TRUE(peer.connection()->is_closed());
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);

  auto late = peer.command(std::nullopt, "Browser.close");
  EXPECT_EQ(outcome_text(FakePeer::finish(late)), "error browser connection closed");
  peer.connection().reset();  // the writer ends and closes the browser's input
  // No text means that the input reached its end.
  EXPECT_EQ(peer.next_command_text(), std::nullopt);
}

// Nothing ever answers, so a closed connection is the sole correct outcome, whether a command was
// registered before the end of the pipe or came after it. Twenty rounds of 50 commands give the
// two sides many chances to meet.
TEST(CdpConnection, CommandsRacingTheEndOfThePipeAreAllAnswered) {
  // Whichever side wins each race, no command may be left waiting.
  for (int round = 0; round < 20; ++round) {
    FakePeer peer;
    std::vector<std::future<CdpResult<json::Value>>> racing;
    std::thread closer([&peer] { peer.close_output(); });
    for (int count = 0; count < 50; ++count) racing.push_back(peer.command(std::nullopt, "Runtime.evaluate"));
    // Joined before the peer it refers to goes out of scope, and before the outcomes are
    // collected, so the pipe has been closed by then.
    closer.join();
    for (auto& running : racing) {
      EXPECT_EQ(outcome_text(FakePeer::finish(running)), "error browser connection closed");
    }
    EXPECT_EQ(peer.connection()->pending_commands(), 0u);
  }
}

TEST(CdpConnection, AnAbandonedCommandStaysPendingUntilItsAnswer) {
  FakePeer peer;
  auto abandoned =
      peer.start(async::with_timeout(send_command(peer.connection(), std::nullopt, "Page.reload", {}), 1ms));
  peer.next_command();
  const auto timed_out = FakePeer::finish(abandoned);
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), boost::asio::error::timed_out);
  // Giving up ends the waiting, not the entry: the browser may still answer id 1, and that answer
  // has to find its entry and remove it.
  EXPECT_EQ(peer.connection()->pending_commands(), 1u);

  auto other = peer.command(std::nullopt, "Browser.getVersion");
  EXPECT_EQ(peer.next_command()["id"], 2);
  // Sent before the answer to id 2. Frames are handled in order, so when the second command
  // finishes, the abandoned entry has gone too.
  peer.send(R"({"id":1,"result":{}})");
  peer.send(R"({"id":2,"result":{"v":2}})");
  EXPECT_EQ(outcome_text(FakePeer::finish(other)), R"(ok {"v":2})");
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
}

TEST(CdpConnection, AStoppedWriterFailsCommandsAtOnceAndLeavesNoEntry) {
  FakePeer peer;
  peer.close_input();
  // The writer learns that the browser stopped reading from its next write.
  peer.connection()->send_nowait(std::nullopt, "Browser.getVersion", json::Value::object());
  // A starting value with a different text, so that the check below cannot pass without a command
  // having been tried.
  CdpResult<json::Value> outcome = CdpError::protocol("", "not tried");
  // Repeated because the writer may not have met the broken pipe yet when the first command is
  // queued. It ends when a failed command leaves no entry behind.
  tav::testing::eventually([&] {
    auto running = peer.command(std::nullopt, "Runtime.evaluate");
    outcome = FakePeer::finish(running);
    return peer.connection()->pending_commands() == 0;
  });
  EXPECT_EQ(outcome_text(outcome), "error browser connection closed");
  EXPECT_EQ(peer.connection()->pending_commands(), 0u);
  EXPECT_FALSE(peer.connection()->is_closed());  // the browser's output is still open
  // Nobody awaits this one; with the writer stopped it just has to return.
  peer.connection()->send_nowait(std::nullopt, "Browser.close", json::Value::object());
}

TEST(CdpConnection, TheEndOfThePipeEndsChannelsThatOnlyRoutesHeld) {
  FakePeer peer;
  auto [sender, receiver] = make_event_channel();
  peer.connection()->route_context("C", sender);
  sender = make_event_channel().first;  // the route now holds the only sender of `receiver`'s channel
  // The channel is still open although the test has given up its own sender, because the route
  // keeps one.
  EXPECT_FALSE(receiver.has_ended());
  peer.close_output();
  auto next = peer.start(receiver.receive());
  // At the end of the pipe the connection must let go of its routes. Otherwise a test waiting for
  // events from a dead browser would never wake.
  EXPECT_EQ(FakePeer::finish(next), std::nullopt);
  EXPECT_TRUE(receiver.has_ended());
}

}  // namespace
}  // namespace tav::runner::cdp
