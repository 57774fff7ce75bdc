/*
 * Drives the run's event logs without a browser: hand-made protocol events and direct pushes go
 * in, and the tests read back entries, marks and the table of pending requests. Dialogs, network
 * events, downloads and file choosers draw their numbers from one shared counter, and a mark
 * remembers where that counter stood, so that a later take finds what came after it. Network
 * events appear in the log once their request has ended, and until then it waits in a bounded
 * table. The last tests cover the text and JSON forms of a dialog.
 */
#include "runner/page/event_log.h"

#include <gtest/gtest.h>

#include "base/json/value.h"
#include "runner/cdp/event_channel.h"
#include "runner/page/dialogs.h"

namespace tav::runner::page {

// GoogleTest looks for this name to print a value in a failure.
void PrintTo(const NetworkEvent& event, std::ostream* out) {  // NOLINT(readability-identifier-naming)
  *out << "{at " << (event.at ? std::to_string(*event.at) : "none") << ", " << event.method << " "
       << event.url << ", failure " << event.failure.value_or("none") << ", " << event.duration_ms
       << " ms, page " << event.page << ", status " << event.status << (event.blocked ? ", blocked}" : "}");
}

namespace {

// The session is part of a request's identity, so the default lets the events of one case meet on
// the same request; a case passes another session to keep them apart.
cdp::CdpEvent network(std::string method, json::Value params, std::optional<std::string> session = "S1") {
  return cdp::CdpEvent{std::move(method), std::move(session), std::move(params)};
}

// Params of an announced request. Timestamps are in seconds, while the logged durations are in
// milliseconds.
json::Value sent(const std::string& id, const std::string& url, double timestamp,
                 const std::string& method = "GET") {
  return json::Value{
      {"requestId", id}, {"timestamp", timestamp}, {"request", {{"url", url}, {"method", method}}}};
}

// Leaves out the sequence numbers, so that a case compares the records alone.
std::vector<NetworkEvent> logged(const PageEvents& events) {
  std::vector<NetworkEvent> records;
  for (const auto& entry : events.network.entries()) records.push_back(entry.record);
  return records;
}

// Numbers start at 0, and 501 pushes into a log of 500 drop its first entry. Dialogs take 0 to
// 500, so the oldest one left has number 1. Network events take 501 to 1001, which leaves 502 at
// the front. Downloads take 1002 to 1502 and file choosers 1503 to 2003.
TEST(EventLog, EveryLogKeepsItsNewest500EntriesNumberedByOneCounter) {
  PageEvents events;
  for (int i = 0; i < 501; ++i)
    events.dialogs.push(DialogEvent{.type = "alert", .message = std::to_string(i)});
  for (int i = 0; i < 501; ++i) events.network.push(NetworkEvent{.url = std::to_string(i)});
  for (int i = 0; i < 501; ++i) events.downloads.push(DownloadEvent{.guid = std::to_string(i)});
  for (int i = 0; i < 501; ++i) events.file_choosers.push(FileChooserEvent{.backend_node_id = i});
  const auto dialogs = events.dialogs.entries();
  ASSERT_EQ(dialogs.size(), kMaxLogEntries);
  EXPECT_EQ(dialogs.front().record.message, "1");
  EXPECT_EQ(dialogs.front().seq, 1u);
  EXPECT_EQ(events.network.entries().size(), kMaxLogEntries);
  EXPECT_EQ(events.network.entries().front().seq, 502u);  // after every dialog
  EXPECT_EQ(events.downloads.entries().size(), kMaxLogEntries);
  const auto choosers = events.file_choosers.entries();
  ASSERT_EQ(choosers.size(), kMaxLogEntries);
  EXPECT_EQ(choosers.back().seq, 2003u);
}

// The first dialog gets number 0, the mark then stands at 1, and the second dialog gets number 1.
// The bound is inclusive, so a take from 1 finds the second dialog. Taking uses an entry up, but
// passing over an older one does not, which is why a take from 0 still finds the first.
TEST(EventLog, AnEntrySatisfiesOneTakeOnlyAndOnlyFromItsSequenceOn) {
  PageEvents events;
  events.dialogs.push(DialogEvent{.type = "alert", .message = "before"});
  apply_mark(events, 0, ++events.mark_requests);
  events.dialogs.push(DialogEvent{.type = "alert", .message = "after"});
  const auto any = [](const DialogEvent&) { return true; };
  const auto first = events.dialogs.take_since(events.mark_sequence.load(), any);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message, "after");
  EXPECT_FALSE(events.dialogs.take_since(events.mark_sequence.load(), any));
  EXPECT_TRUE(events.dialogs.take_since(0, any));  // the entry before the mark is still untaken
}

TEST(EventLog, FoldsRequestsIntoFinishedNetworkEvents) {
  struct Case {
    const char* name;
    std::vector<cdp::CdpEvent> events;
    std::vector<NetworkEvent> expected;
  };
  // A duration runs from the request's timestamp to the one that ends it: 10.0 to 10.25 gives 250
  // ms, and an end before the start, 1.0 to 0.5, gives 0 rather than a negative number. A redirect
  // ends the first hop at 1.5 and starts the second there under the same request id, so both last
  // 500 ms. In the last case request 9 is announced on S2 and finished on S1, which are two
  // different requests.
  const Case cases[] = {
      {"a 404 that then fails keeps its status and no failure",
       {network("Network.requestWillBeSent", sent("1", "http://a/x", 10.0)),
        network("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", 404}}}}),
        network("Network.loadingFailed",
                {{"requestId", "1"}, {"timestamp", 10.25}, {"errorText", "net::ERR_ABORTED"}})},
       {{.at = 10.25, .url = "http://a/x", .method = "GET", .duration_ms = 250, .status = 404}}},
      {"a failure without a response names its error text, or \"failed\"",
       {network("Network.requestWillBeSent", sent("1", "http://a/x", 1.0, "POST")),
        network("Network.loadingFailed",
                {{"requestId", "1"}, {"timestamp", 1.0}, {"errorText", "net::ERR_FAILED"}}),
        network("Network.requestWillBeSent", sent("2", "http://a/y", 1.0)),
        network("Network.loadingFailed", {{"requestId", "2"}, {"timestamp", 0.5}})},
       {{.at = 1.0, .url = "http://a/x", .method = "POST", .failure = "net::ERR_FAILED"},
        {.at = 0.5, .url = "http://a/y", .method = "GET", .failure = "failed"}}},
      {"blocked by the inspector: blocked, no failure",
       {network("Network.requestWillBeSent", sent("1", "http://a/x", 1.0)),
        network("Network.loadingFailed",
                {{"requestId", "1"}, {"timestamp", 1.0}, {"blockedReason", "inspector"}})},
       {{.at = 1.0, .url = "http://a/x", .method = "GET", .blocked = true}}},
      {"a redirect chain gives one event per hop",
       {network("Network.requestWillBeSent", sent("1", "http://a/1", 1.0)),
        network("Network.requestWillBeSent", {{"requestId", "1"},
                                              {"timestamp", 1.5},
                                              {"request", {{"url", "http://a/2"}}},
                                              {"redirectResponse", {{"status", 302}}}}),
        network("Network.responseReceived", {{"requestId", "1"}, {"response", {{"status", 200}}}}),
        network("Network.loadingFinished", {{"requestId", "1"}, {"timestamp", 2.0}})},
       {{.at = 1.5, .url = "http://a/1", .method = "GET", .duration_ms = 500, .status = 302},
        {.at = 2.0, .url = "http://a/2", .method = "GET", .duration_ms = 500, .status = 200}}},
      {"events of unknown requests change nothing",
       {network("Network.responseReceived", {{"requestId", "9"}, {"response", {{"status", 200}}}}),
        network("Network.loadingFinished", {{"requestId", "9"}, {"timestamp", 2.0}}),
        network("Network.requestWillBeSent", sent("9", "http://a/x", 1.0), "S2"),
        network("Network.loadingFinished", {{"requestId", "9"}, {"timestamp", 2.0}})},
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh set of logs for each case, because the cases reuse request ids and a request left
    // pending would be taken up by the next one.
    PageEvents events;
    for (const auto& event : test.events) record_network_event(events, event, 0);
    EXPECT_EQ(logged(events), test.expected);
  }
}

// The guard's refusal can come before the browser's own announcement of the request. The entry it
// makes keeps its URL and method, and the announcement adds the start time: 3.0 to 3.1 gives 100
// ms. The error text is not recorded as a failure, since the request was blocked.
TEST(EventLog, ARequestTheGuardRefusedFirstKeepsTheGuardsView) {
  PageEvents events;
  mark_request_blocked(events, "S1", "7", "http://blocked/x", "PUT", 2);
  record_network_event(events, network("Network.requestWillBeSent", sent("7", "http://other/", 3.0)), 2);
  record_network_event(
      events, network("Network.loadingFailed", {{"requestId", "7"}, {"timestamp", 3.1}, {"errorText", "x"}}),
      2);
  EXPECT_EQ(logged(events), (std::vector<NetworkEvent>{{.at = 3.1,
                                                        .url = "http://blocked/x",
                                                        .method = "PUT",
                                                        .duration_ms = 100,
                                                        .page = 2,
                                                        .blocked = true}}));
  // Without a request id no later event could end the entry, so none is made. The count is 0
  // because the failure above has already removed request 7.
  mark_request_blocked(events, "S1", std::nullopt, "http://x/", "GET", 0);
  EXPECT_EQ(events.pending_requests(), 0u);
}

TEST(EventLog, FollowsAtMost4096RequestsHoweverTheyAreAnnounced) {
  PageEvents events;
  for (int i = 0; i < 4096; ++i) {
    record_network_event(events,
                         network("Network.requestWillBeSent", sent(std::to_string(i), "http://a/", 1.0)), 0);
  }
  ASSERT_EQ(events.pending_requests(), kMaxPendingRequests);
  record_network_event(events, network("Network.requestWillBeSent", sent("more", "http://a/", 1.0)), 0);
  EXPECT_EQ(events.pending_requests(), kMaxPendingRequests);
  // A page that makes the guard refuse request after request must not grow the table either.
  for (int i = 0; i < 100; ++i)
    mark_request_blocked(events, "S1", "refused" + std::to_string(i), "http://b/", "GET", 0);
  EXPECT_EQ(events.pending_requests(), kMaxPendingRequests);
  // Request 5 already has its place in the table, so marking it needs no room even though the
  // table is full. Its failure then gives the one entry in the log.
  mark_request_blocked(events, "S1", "5", "http://b/", "GET", 0);  // a followed one is still marked
  record_network_event(events, network("Network.loadingFailed", {{"requestId", "5"}, {"timestamp", 1.0}}), 0);
  ASSERT_EQ(logged(events).size(), 1u);
  EXPECT_TRUE(logged(events)[0].blocked);
}

// A mark is given in wall-clock time but kept on the browser's own clock. An event that carries
// both times ties them together: wall time 1000.0 is timestamp 50.0, so a mark at 1002.5 lies at
// 52.5. Before any such event the mark has no time, yet it still counts as applied.
TEST(EventLog, MarksTakeTheirTimeFromTheLatestClockAnchor) {
  PageEvents events;
  apply_mark(events, 1000.0, ++events.mark_requests);
  EXPECT_EQ(mark_time(events), std::nullopt);
  EXPECT_EQ(events.marks_applied(), 1u);
  record_network_event(
      events,
      network("Network.requestWillBeSent", {{"requestId", "1"}, {"timestamp", 50.0}, {"wallTime", 1000.0}}),
      0);
  apply_mark(events, 1002.5, ++events.mark_requests);
  EXPECT_EQ(mark_time(events), 52.5);
  EXPECT_EQ(events.mark_sequence.load(), events.sequence.load());
}

// The step loop applies a mark itself when the event loop is late; the mark's event, handled after
// the action, must not move the mark past what the action caused (a wait would then never see it).
TEST(EventLog, AMarkArrivingAfterItWasAppliedChangesNothing) {
  PageEvents events;
  const std::uint64_t mark = ++events.mark_requests;
  apply_mark(events, 1000.0, mark);
  const std::uint64_t since = events.mark_sequence.load();
  events.dialogs.push(DialogEvent{.type = "alert", .message = "caused by the action"});
  // The dialog has number 0 and the counter now stands at 1. Were the mark applied a second time,
  // it would move to 1 and the take below would miss the dialog. The repeated mark number is what
  // tells this call from a new mark.
  apply_mark(events, 1001.0, mark);
  EXPECT_EQ(events.mark_sequence.load(), since);
  EXPECT_EQ(events.marks_applied(), mark);
  EXPECT_TRUE(
      events.dialogs.take_since(events.mark_sequence.load(), [](const DialogEvent&) { return true; }));
  // The next mark requested applies as before.
  apply_mark(events, 1002.0, ++events.mark_requests);
  EXPECT_EQ(events.marks_applied(), mark + 1);
  EXPECT_EQ(events.mark_sequence.load(), events.sequence.load());
}

// The dialogs have numbers 0 and 1. Page 2's was accepted and so does not count, and a search from
// 1 on starts after page 1's dialog.
TEST(EventLog, FindsADismissedBeforeunloadOfOnePage) {
  PageEvents events;
  record_dialog(events, {.type = "beforeunload", .page = 1, .accepted = false});
  record_dialog(events, {.type = "beforeunload", .page = 2, .accepted = true});
  EXPECT_TRUE(dismissed_beforeunload_since(events, 0, 1));
  EXPECT_FALSE(dismissed_beforeunload_since(events, 0, 2));
  EXPECT_FALSE(dismissed_beforeunload_since(events, 1, 1));
}

// Case is ignored for the method but not for the URL part. An empty part fits any URL, and an
// absent method fits any method.
TEST(EventLog, MatchesResponsesByUrlPartAndMethodInAnyCase) {
  const NetworkEvent event{.url = "http://a/api/items?x=1", .method = "POST"};
  EXPECT_TRUE(network_event_matches(event, "/api/items", "post"));
  EXPECT_TRUE(network_event_matches(event, "", std::nullopt));
  EXPECT_FALSE(network_event_matches(event, "/api/items", "GET"));
  EXPECT_FALSE(network_event_matches(event, "/API", std::nullopt));
}

TEST(Dialogs, DescribeTheirAnswerInOneLine) {
  struct Case {
    DialogEvent dialog;
    std::optional<std::string> prompt_text;
    const char* line;
  };
  // An empty message is left out of the line. Other messages are quoted, with quotes, line breaks
  // and the no-break space escaped so that the line stays one line and hidden characters show. An
  // empty answer text still prints as "", which sets it apart from no text at all.
  const Case cases[] = {
      {{.type = "alert", .message = "", .accepted = true}, std::nullopt, "alert accepted"},
      {{.type = "confirm", .message = "say \"hi\"\n", .accepted = false},
       std::nullopt,
       R"(confirm "say \"hi\"\n" dismissed)"},
      {{.type = "prompt", .message = "name?", .accepted = true}, "", R"(prompt "name?" accepted with "")"},
      {{.type = "prompt", .message = "a\u00a0b", .accepted = true},
       "x",
       R"(prompt "a\u{a0}b" accepted with "x")"},
      {{.type = "prompt", .message = "name?", .accepted = false},
       std::nullopt,
       R"(prompt "name?" dismissed)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    EXPECT_EQ(dialog_line(test.dialog, test.prompt_text), test.line);
  }
}

// The message is passed in beside the dialog and is kept even when empty. The summary differs from
// the result by with_text, which appears when the dialog was answered with text and is left out
// otherwise.
TEST(Dialogs, GiveTheirResultAndSummaryForms) {
  const DialogEvent dialog{.type = "prompt", .message = "m", .accepted = true, .with_text = true};
  EXPECT_EQ(json::write_compact(dialog_result(dialog, "m")),
            R"({"answer":"accepted","message":"m","type":"prompt"})");
  EXPECT_EQ(json::write_compact(dialog_summary(dialog, "m")),
            R"({"answer":"accepted","message":"m","type":"prompt","with_text":true})");
  EXPECT_EQ(json::write_compact(dialog_summary({.type = "alert", .accepted = false}, "")),
            R"({"answer":"dismissed","message":"","type":"alert"})");
}

}  // namespace
}  // namespace tav::runner::page
