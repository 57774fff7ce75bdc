/*
 * Plays the browser over a pipe to a live connection and checks which of two test channels each of
 * its events reaches. A test first routes a context to a channel, then sends raw JSON that
 * announces sessions, frames and downloads, and last sends a marker event whose arrival proves
 * that what was sent before it has been dispatched. Dropped events thus show as gaps in a list,
 * with no sleeping. The same connection carries commands the other way, so detaching a session is
 * checked by the commands it fails as well as by its events. One table test calls the console
 * event scan directly, without a connection.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/timeout.h"
#include "fake_peer.h"
#include "runner/cdp/connection.h"
#include "testing/json_members.h"

namespace tav::runner::cdp {
namespace {

using tav::testing::member_at;
using testing::FakePeer;

// A test's channel as routing sees it, with what it received so far.
struct TestChannel {
  TestChannel() {
    auto [new_sender, new_receiver] = make_event_channel();
    sender.emplace(std::move(new_sender));
    receiver.emplace(std::move(new_receiver));
  }
  // Optional so that a test can drop its own sender. The receiver reports the end of its channel
  // only when no sender is left, neither here nor in the connection's routes.
  std::optional<EventSender> sender;
  std::optional<EventReceiver> receiver;
};

class EventRouting : public ::testing::Test {
 protected:
  // Sends `marker` as a browser-level event of context "A" and returns the methods (with their session
  // in brackets) that reached `channel` before it. Messages are dispatched in order, so everything
  // sent earlier has been routed by then.
  std::vector<std::string> received_until_marker(TestChannel& channel, const char* context = "A") {
    // The marker finds its channel by context alone, so `context` must be routed to `channel` when
    // this is called; otherwise the marker never arrives there.
    peer_.send(std::string(R"({"method":"Test.marker","params":{"browserContextId":")") + context + "\"}}");
    std::vector<std::string> methods;
    while (true) {
      auto next = peer_.start(async::with_timeout(channel.receiver->receive(), testing::kTestBound));
      auto event = FakePeer::finish(next);
      // Two ways to get no event: the wait timed out (no outer value), or the channel ended (an
      // outer value holding nothing).
      if (!event || !event.value()) {
        ADD_FAILURE() << "no marker";
        return methods;
      }
      const auto& received = *event.value();
      // The events read are consumed and the marker is left out, so a second call on the same
      // channel lists only what came since the first.
      if (received.method == "Test.marker") return methods;
      methods.push_back(received.method + (received.session_id ? "[" + *received.session_id + "]" : ""));
    }
  }

  // Tests call this before they send the events that need the route, since the connection may
  // dispatch a message as soon as it is written.
  void route(const char* context, TestChannel& channel) {
    peer_.connection()->route_context(context, *channel.sender);
  }

  FakePeer peer_;
  TestChannel a_;
  TestChannel b_;
};

TEST_F(EventRouting, AttachedTargetsOfARoutedContextReachTheirTest) {
  route("A", a_);
  peer_.send(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",)"
             R"("targetInfo":{"targetId":"T1","type":"page","browserContextId":"A"}}})");
  peer_.send(R"({"method":"Page.loadEventFired","sessionId":"S1","params":{}})");
  // No session and no context here: the event is placed by its frame id alone, which matches the
  // target id T1 announced above.
  peer_.send(R"({"method":"Target.targetInfoChanged","params":{"frameId":"T1"}})");
  // The next three must reach nobody: a session never announced, a session id that is a number
  // with an unrouted frame, and a method that is not a string even though its context is routed.
  peer_.send(R"({"method":"Page.loadEventFired","sessionId":"S-unknown","params":{}})");
  peer_.send(R"({"method":"Runtime.consoleAPICalled","sessionId":7,"params":{"frameId":"nobody"}})");
  peer_.send(R"({"method":7,"params":{"browserContextId":"A"}})");
  EXPECT_THAT(received_until_marker(a_),
              ::testing::ElementsAre("Target.attachedToTarget", "Page.loadEventFired[S1]",
                                     "Target.targetInfoChanged"));
}

TEST_F(EventRouting, TargetsOfUnownedContextsAreLetRunAndReleased) {
  route("A", a_);
  peer_.send(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S9",)"
             R"("targetInfo":{"targetId":"T9","type":"page","browserContextId":"other"}}})");
  // The order matters: the target is let run over its own session S9 first, and only then is that
  // session detached. The detach is a browser-level command, so S9 stands in its params and not
  // beside them.
  EXPECT_EQ(peer_.next_command_text(),
            R"({"id":1,"method":"Runtime.runIfWaitingForDebugger","params":{},"sessionId":"S9"})");
  EXPECT_EQ(peer_.next_command_text(),
            R"({"id":2,"method":"Target.detachFromTarget","params":{"sessionId":"S9"}})");
  EXPECT_THAT(received_until_marker(a_), ::testing::ElementsAre());
}

TEST_F(EventRouting, DownloadsFollowTheirFrameOverTheirContext) {
  route("A", a_);
  route("B", b_);
  // Frame F1 and context B now point to different channels, and the download below names both. The
  // frame has to win.
  peer_.connection()->route_frame("F1", *a_.sender);
  peer_.send(
      R"({"method":"Browser.downloadWillBegin","params":{"frameId":"F1","browserContextId":"B","guid":"G"}})");
  // Progress events carry only the guid, so they follow the channel that the download's start was
  // given to. The first "completed" ends that route, and the repeated one is dropped: four events
  // sent, three received.
  peer_.send(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"inProgress"}})");
  peer_.send(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"completed"}})");
  peer_.send(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"completed"}})");
  EXPECT_THAT(received_until_marker(a_),
              ::testing::ElementsAre("Browser.downloadWillBegin", "Browser.downloadProgress",
                                     "Browser.downloadProgress"));
  EXPECT_THAT(received_until_marker(b_, "B"), ::testing::ElementsAre());
}

TEST_F(EventRouting, FramesAnnouncedOnASessionGetRoutes) {
  route("A", a_);
  peer_.send(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",)"
             R"("targetInfo":{"targetId":"T1","type":"page","browserContextId":"A"}}})");
  peer_.send(R"({"method":"Page.frameNavigated","sessionId":"S1","params":{"frame":{"id":"F2"}}})");
  peer_.send(R"({"method":"Page.frameAttached","sessionId":"S1","params":{"frameId":"F3"}})");
  // The child targets name no context. They belong to the channel of S1, the session that
  // announced them.
  peer_.send(R"({"method":"Target.attachedToTarget","sessionId":"S1","params":{"sessionId":"S2",)"
             R"("targetInfo":{"targetId":"F4","type":"iframe"}}})");
  peer_.send(R"({"method":"Target.attachedToTarget","sessionId":"S1","params":{"sessionId":"S3",)"
             R"("targetInfo":{"targetId":"W1","type":"worker"}}})");
  // Three of these four arrive: F2 was learnt from a navigation, F3 from an attachment and F4 from
  // an iframe target. W1 is a worker's target id, which gives no frame route, though the worker's
  // session S3 is routed like the others.
  for (const char* frame : {"F2", "F3", "F4", "W1"}) {
    peer_.send(std::string(R"({"method":"Page.downloadWillBegin","params":{"frameId":")") + frame + "\"}}");
  }
  peer_.send(R"({"method":"Runtime.executionContextCreated","sessionId":"S3","params":{}})");
  EXPECT_THAT(received_until_marker(a_),
              ::testing::ElementsAre(
                  "Target.attachedToTarget", "Page.frameNavigated[S1]", "Page.frameAttached[S1]",
                  "Target.attachedToTarget[S1]", "Target.attachedToTarget[S1]", "Page.downloadWillBegin",
                  "Page.downloadWillBegin", "Page.downloadWillBegin", "Runtime.executionContextCreated[S3]"));
}

// A page flooding its console: once its channel's shed is closed, console events of its sessions are
// counted there, unread, and nothing else is held back.
TEST_F(EventRouting, ConsoleEventsOfAClosedShedAreCountedUnread) {
  route("A", a_);
  route("B", b_);
  for (const char* session : {"S1", "S2"}) {
    peer_.send(std::string(R"({"method":"Target.attachedToTarget","params":{"sessionId":")") + session +
               R"(","targetInfo":{"targetId":"T)" + session + R"(","type":"page","browserContextId":")" +
               (session == std::string("S1") ? "A" : "B") + R"("}}})");
  }
  // The session id comes last in these frames because the scan for console events looks for it
  // there. The load event after them shows that other events still pass.
  const auto console_events = [&](const char* session) {
    for (const char* method : {"Runtime.consoleAPICalled", "Runtime.exceptionThrown", "Log.entryAdded"}) {
      peer_.send(std::string(R"({"method":")") + method + R"(","params":{"args":[]},"sessionId":")" +
                 session + R"("})");
    }
    peer_.send(std::string(R"({"method":"Page.loadEventFired","params":{},"sessionId":")") + session +
               R"("})");
  };
  console_events("S1");
  EXPECT_THAT(
      received_until_marker(a_),
      ::testing::ElementsAre("Target.attachedToTarget", "Runtime.consoleAPICalled[S1]",
                             "Runtime.exceptionThrown[S1]", "Log.entryAdded[S1]", "Page.loadEventFired[S1]"));
  // Closed only after the marker came back, so the first round is already routed and cannot be
  // counted as shed.
  a_.sender->console_shed()->close();
  console_events("S1");
  console_events("S2");
  console_events("S-unknown");
  EXPECT_THAT(received_until_marker(a_), ::testing::ElementsAre("Page.loadEventFired[S1]"));
  // Three of the nine console events sent since the close: those of S1. The ones of S2 went to the
  // other channel, whose shed is open, and those of the unknown session are counted on neither.
  EXPECT_EQ(a_.sender->console_shed()->shed(), 3u);
  EXPECT_THAT(
      received_until_marker(b_, "B"),
      ::testing::ElementsAre("Target.attachedToTarget", "Runtime.consoleAPICalled[S2]",
                             "Runtime.exceptionThrown[S2]", "Log.entryAdded[S2]", "Page.loadEventFired[S2]"));
  EXPECT_EQ(b_.sender->console_shed()->shed(), 0u);
}

TEST(ConsoleEventSession, LooksOnlyAtTheEndsOfAFrameWrittenAsTheBrowserWritesIt) {
  struct Case {
    const char* name;
    std::string frame;
    std::optional<std::string_view> session;
  };
  // No session is the cautious result: the frame is then read in full. "session first" is valid
  // JSON with a session and still gives none, whereas naming a wrong session would shed an event
  // on another channel's account.
  const Case cases[] = {
      {"console call", R"({"method":"Runtime.consoleAPICalled","params":{"a":"}"},"sessionId":"0A9f"})",
       "0A9f"},
      {"exception", R"({"method":"Runtime.exceptionThrown","params":{},"sessionId":"S"})", "S"},
      {"log entry", R"({"method":"Log.entryAdded","params":{},"sessionId":"S"})", "S"},
      {"a string that quotes the member",
       R"({"method":"Log.entryAdded","params":{},"t":"x\",\"sessionId\":\"S"})", std::nullopt},
      {"another method", R"({"method":"Runtime.consoleAPICalledX","params":{},"sessionId":"S"})",
       std::nullopt},
      {"another event", R"({"method":"Page.loadEventFired","params":{},"sessionId":"S"})", std::nullopt},
      {"no session", R"({"method":"Log.entryAdded","params":{"sessionId":"S"}})", std::nullopt},
      {"session first", R"({"method":"Log.entryAdded","sessionId":"S","params":{}})", std::nullopt},
      {"method later", R"({"params":{},"method":"Log.entryAdded","sessionId":"S"})", std::nullopt},
      {"an odd id", R"({"method":"Log.entryAdded","params":{},"sessionId":"S\"x"})", std::nullopt},
      {"an empty id", R"({"method":"Log.entryAdded","params":{},"sessionId":""})", std::nullopt},
      {"an answer", R"({"id":1,"result":{}})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(console_event_session(c.frame), c.session);
  }
}

TEST_F(EventRouting, ADetachedSessionFailsItsCommandsAndStillReportsToItsParent) {
  route("A", a_);
  peer_.send(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",)"
             R"("targetInfo":{"targetId":"T1","type":"page","browserContextId":"A"}}})");
  peer_.send(R"({"method":"Target.attachedToTarget","sessionId":"S1","params":{"sessionId":"S2",)"
             R"("targetInfo":{"targetId":"F2","type":"iframe"}}})");
  auto on_child = peer_.command("S2", "Runtime.evaluate");
  auto on_parent = peer_.command("S1", "Runtime.evaluate");
  auto on_browser = peer_.command(std::nullopt, "Browser.getVersion");
  std::uint64_t browser_command_id = 0;
  // The three commands start as separate tasks, so their order and ids are not fixed; the
  // browser's is the one without a session. Reading all three also ensures that they are written
  // before the detach is sent.
  for (int count = 0; count < 3; ++count) {
    const auto command = peer_.next_command();
    if (!command.contains("sessionId")) browser_command_id = member_at(command, "/id").get<std::uint64_t>();
  }
  peer_.send(R"({"method":"Target.detachedFromTarget","sessionId":"S1","params":{"sessionId":"S2"}})");
  const auto failed = FakePeer::finish(on_child);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "Runtime.evaluate: Target closed");
  // S2 is gone by now, so this event must be missing from the list below, while the detach itself
  // arrived through its parent S1.
  peer_.send(R"({"method":"Runtime.executionContextCreated","sessionId":"S2","params":{}})");
  EXPECT_THAT(received_until_marker(a_),
              ::testing::ElementsAre("Target.attachedToTarget", "Target.attachedToTarget[S1]",
                                     "Target.detachedFromTarget[S1]"));
  // The commands on S1 and on the browser are still waiting; only the one on S2 was failed.
  EXPECT_EQ(peer_.connection()->pending_commands(), 2u);

  peer_.send(R"({"method":"Target.detachedFromTarget","params":{"sessionId":"S1"}})");
  EXPECT_EQ(FakePeer::finish(on_parent).error().text(), "Runtime.evaluate: Target closed");
  EXPECT_THAT(received_until_marker(a_), ::testing::ElementsAre("Target.detachedFromTarget"));
  EXPECT_EQ(peer_.connection()->pending_commands(), 1u);
  peer_.send(R"({"id":)" + std::to_string(browser_command_id) + R"(,"result":{}})");
  EXPECT_TRUE(FakePeer::finish(on_browser).has_value());
}

TEST_F(EventRouting, UnroutingAContextRemovesEveryRouteOfItsChannel) {
  route("A", a_);
  route("A2", a_);
  route("B", b_);
  peer_.connection()->unroute_context("unknown");
  peer_.send(R"({"method":"Target.attachedToTarget","params":{"sessionId":"S1",)"
             R"("targetInfo":{"targetId":"T1","type":"page","browserContextId":"A"}}})");
  // Gives the channel a download route for G as well, found through frame T1, so that there is one
  // more kind of route to remove.
  peer_.send(R"({"method":"Browser.downloadWillBegin","params":{"frameId":"T1","guid":"G"}})");
  EXPECT_THAT(received_until_marker(a_),
              ::testing::ElementsAre("Target.attachedToTarget", "Browser.downloadWillBegin"));

  peer_.connection()->unroute_context("A");
  // With the routes gone, this was the last sender, which lets the receive at the end of the test
  // see the channel end.
  a_.sender.reset();
  // These three try what could be left of the channel: session S1, download G, then frame T1
  // together with the second context A2. Unrouting "A" alone must have removed them all.
  peer_.send(R"({"method":"Page.loadEventFired","sessionId":"S1","params":{}})");
  peer_.send(R"({"method":"Browser.downloadProgress","params":{"guid":"G","state":"completed"}})");
  peer_.send(R"({"method":"Page.lifecycleEvent","params":{"frameId":"T1","browserContextId":"A2"}})");
  peer_.send(R"({"method":"Page.lifecycleEvent","params":{"browserContextId":"B"}})");
  EXPECT_THAT(received_until_marker(b_, "B"), ::testing::ElementsAre("Page.lifecycleEvent"));
  // A leftover route would show here as an event, or as a timeout if it merely kept a sender
  // alive. The expected outcome is a value holding nothing: the channel has ended.
  auto ended = peer_.start(async::with_timeout(a_.receiver->receive(), testing::kTestBound));
  const auto outcome = FakePeer::finish(ended);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome.value(), std::nullopt);
}

}  // namespace
}  // namespace tav::runner::cdp
