/*
 * Checks what a run writes down as it goes: output, steps, failures, evidence, deadlines and notes
 * on selectors. The tests call the recording functions on the state of a CallsRun and read that
 * state back, with no script running. Limits are set before the first record and kept small, so
 * that both sides of a border can be worked out by hand. What does not fit is cut, dropped and
 * counted, or refused, and the run itself goes on.
 */
#include "runner/calls/run_records.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calls_fixture.h"
#include "runner/api/evidence_text.h"
#include "runner/calls/deadlines.h"
#include "runner/calls/evidence_budget.h"
#include "runner/calls/run_helpers.h"

namespace tav::runner::calls {
namespace {

using calls_testing::CallsRun;
using namespace std::chrono_literals;

TEST(AppendOutput, KeepsTheOutputWithinItsLimit) {
  CallsRun run;
  run.input.limits.max_output = 100;
  // The text gets a line end, so 60 bytes become 61.
  append_output(run.state, std::string(60, 'a'));
  EXPECT_EQ(run.state.output.size(), 61u);
  append_output(run.state, std::string(60, 'b'));
  // The truncation mark takes 20 bytes, so 100 - 61 - 20 = 19 bytes of the second text are kept
  // and the output is exactly 100 long.
  EXPECT_EQ(run.state.output, std::string(60, 'a') + "\n" + std::string(19, 'b') + "\n[output truncated]\n");
  EXPECT_TRUE(run.state.output_truncated);
  // Once the output is marked as truncated, further text is ignored and the mark is not repeated.
  append_output(run.state, "more");
  EXPECT_EQ(run.state.output.size(), 100u);

  CallsRun nearly_full;
  nearly_full.input.limits.max_output = 100;
  nearly_full.state.output = std::string(90, 'x');
  append_output(nearly_full.state, "12345");
  EXPECT_EQ(nearly_full.state.output.size(), 96u);
  // The first text fits: 90 + 5 + 1 = 96. This one does not, and 100 - 96 - 20 is below zero, so
  // none of it is kept. The mark is still added whole, which takes the output to 116, past its
  // limit.
  append_output(nearly_full.state, "0123456789");
  EXPECT_EQ(nearly_full.state.output.size(), 116u);

  CallsRun zero;
  zero.input.limits.max_output = 0;
  // Even an empty text needs one byte for its line end, which is over a limit of 0, so the mark
  // alone is written.
  append_output(zero.state, "");
  EXPECT_EQ(zero.state.output, "\n[output truncated]\n");

  // keep = 100 - 0 - 20 = 80 falls inside the two-byte character at bytes 79 and 80.
  CallsRun split;
  split.input.limits.max_output = 100;
  append_output(split.state, std::string(79, 'a') + "\xc3\xa9" + std::string(40, 'b'));
  // The cut moves back to byte 79 to avoid half a character, so the output ends up at 99 bytes.
  EXPECT_EQ(split.state.output, std::string(79, 'a') + "\n[output truncated]\n");
}

TEST(AppendOutput, ACutThroughASecretLeavesNoPieceOfIt) {
  // The cut at byte 80 falls inside the secret; the text is masked before it is cut.
  CallsRun run;
  run.input.limits.max_output = 100;
  run.input.secrets = {{"token", "s3cret-value"}};
  append_output(run.state, std::string(75, 'a') + "s3cret-value" + std::string(40, 'b'));
  // The mask begins at byte 75, so five of its bytes fit before the cut: 75 + 5 + 20 = 100.
  // Masking after the cut would find just "s3cre", which no longer matches the secret, and would
  // leave it readable.
  EXPECT_EQ(run.state.output, std::string(75, 'a') + "<secr\n[output truncated]\n");
}

TEST(Steps, OpenReopenAndFailures) {
  CallsRun run;
  // A record made before the script has opened a step needs one to belong to, so a step named
  // start is created.
  ensure_step_open(run.state);
  ASSERT_EQ(run.state.steps.size(), 1u);
  EXPECT_EQ(run.state.steps[0].name, "start");
  EXPECT_TRUE(run.state.step_open);
  run.state.step_open = false;
  // With a step already there but closed, the last one is opened again and no second is added.
  ensure_step_open(run.state);
  EXPECT_EQ(run.state.steps.size(), 1u);
  EXPECT_TRUE(run.state.step_open);

  EXPECT_EQ(record_step_error(run.state, api::StepError::fail("no element matches X"), "click", std::nullopt),
            "click: no element matches X");
  // The text for the script is returned for each error, but the run keeps its first failure. This
  // second one does not replace it.
  EXPECT_EQ(record_step_error(run.state, api::StepError::error("second"), "fill", 4), "fill: second");
  auto failure = run.control->failure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "click: no element matches X");
  EXPECT_EQ(failure->outcome, api::RunOutcome::Failed);
  EXPECT_FALSE(failure->line);
  // The line is filled in later and once: no line changes nothing, 9 is taken because the failure
  // had none, and 12 is ignored because 9 is already there.
  fill_failure_line(run.state, std::nullopt);
  EXPECT_FALSE(run.control->failure()->line);
  fill_failure_line(run.state, 9);
  EXPECT_EQ(run.control->failure()->line, 9u);
  fill_failure_line(run.state, 12);
  EXPECT_EQ(run.control->failure()->line, 9u);

  CallsRun stopped;
  // A stop before the deadline is not a failure of its own, so none is recorded.
  EXPECT_EQ(record_step_error(stopped.state, api::StepError::stopped(), "click", 3), "the run has ended");
  EXPECT_FALSE(stopped.control->failure());
  // With a budget of 0 seconds the deadline has passed from the start. The same stop is now
  // recorded as a failure, with the line of the call.
  CallsRun late(0s);
  EXPECT_EQ(record_step_error(late.state, api::StepError::stopped(), "click", 3), "the run has ended");
  ASSERT_TRUE(late.control->failure());
  EXPECT_EQ(late.control->failure()->line, 3u);
}

TEST(SoftFailureSummary, NamesStepAndLineOnlyForSeveral) {
  CallsRun run;
  EXPECT_FALSE(soft_failure_summary(run.state));
  run.state.soft_failures.push_back(api::SoftFailure{"first", 7, "Login"});
  auto one = soft_failure_summary(run.state);
  ASSERT_TRUE(one);
  // A single soft failure is told without its step and line, though both are known here.
  EXPECT_EQ(one->message, "soft assertion failed: first");
  // Further failures with neither step nor line, with a line alone and with a step alone, so that
  // each form of the bracketed prefix occurs in the message.
  run.state.soft_failures.push_back(api::SoftFailure{"second", std::nullopt, std::nullopt});
  run.state.soft_failures.push_back(api::SoftFailure{"third", 2, std::nullopt});
  run.state.soft_failures.push_back(api::SoftFailure{"fourth", std::nullopt, "Pay"});
  auto many = soft_failure_summary(run.state);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->message,
            "4 soft assertions failed: [Login line 7] first; second; [line 2] third; [Pay] fourth");
  // The summary takes the line of the first soft failure.
  EXPECT_EQ(many->line, 7u);
  EXPECT_EQ(many->outcome, api::RunOutcome::Failed);
  EXPECT_FALSE(many->stopped);

  // An error in the script itself has the outcome Error, while failed assertions have the outcome
  // Failed.
  auto script = script_error_failure(ScriptErrorText{"ReferenceError: x is not defined", 7});
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, (engine::RunFailure{"script error: ReferenceError: x is not defined", 7, false,
                                         api::RunOutcome::Error}));
  EXPECT_FALSE(script_error_failure(std::nullopt));
}

TEST(ScriptRecordBudgets, KeepStepsAndSoftFailuresWithinTheirBytesAndCountTheRest) {
  CallsRun run;
  // A kept record costs kKeptRecordBytes, called K here, plus its text. Of 2K + 3 bytes "ab" takes
  // K + 2 and leaves K + 1. "cd" needs K + 2 and is dropped, "e" needs K + 1 and fits exactly, and
  // then not even an empty name fits.
  run.input.limits.max_step_bytes = 2 * kKeptRecordBytes + 3;
  run.input.limits.max_soft_failure_bytes = 2 * kKeptRecordBytes + 5;
  EXPECT_TRUE(keep_step(run.state, "ab"));
  EXPECT_FALSE(keep_step(run.state, "cd"));
  EXPECT_TRUE(keep_step(run.state, "e"));  // equal to the budget
  EXPECT_FALSE(keep_step(run.state, ""));
  EXPECT_EQ(run.state.steps_dropped, 2u);
  // The message and the step name both count: "one" and "ab" take K + 5 of 2K + 5 bytes. "two"
  // would need K + 3 of the K left and is dropped, the first empty message fits exactly, and the
  // second is dropped.
  add_soft_failure(run.state, api::SoftFailure{"one", 3, "ab"});
  add_soft_failure(run.state, api::SoftFailure{"two", 4, std::nullopt});
  add_soft_failure(run.state, api::SoftFailure{"", 5, std::nullopt});
  add_soft_failure(run.state, api::SoftFailure{"", 6, std::nullopt});
  EXPECT_EQ(run.state.soft_failures,
            (std::vector<api::SoftFailure>{{"one", 3, "ab"}, {"", 5, std::nullopt}}));
  EXPECT_EQ(run.state.soft_failures_dropped, 2u);
  const auto summary = soft_failure_summary(run.state);
  ASSERT_TRUE(summary);
  // The number includes the dropped ones, 2 + 2 = 4, while only the kept ones are spelled out.
  EXPECT_EQ(summary->message, "4 soft assertions failed: [ab line 3] one; [line 5] ");

  // Even when no soft failure could be kept, the count alone still produces a summary, so the run
  // does not pass as if nothing had failed.
  CallsRun dropped;
  dropped.state.soft_failures_dropped = 1;
  const auto only_dropped = soft_failure_summary(dropped.state);
  ASSERT_TRUE(only_dropped);
  EXPECT_EQ(only_dropped->message, "1 soft assertions failed: ");
  EXPECT_FALSE(only_dropped->line);
}

TEST(EvidenceBudget, AcceptsWithinTheBudgetAndNamesParts) {
  CallsRun run;
  run.input.limits.max_evidence = 20;
  start_step(run.state, "one");
  EXPECT_TRUE(
      push_evidence(run.state, 0, "a", api::EvidenceKind::Screenshot, "image/png", std::string(10, 'x')));
  EXPECT_TRUE(
      push_evidence(run.state, 0, "b", api::EvidenceKind::Screenshot, "image/png", std::string(10, 'x')));
  // The two items above fill the 20 bytes, so one more byte is refused. The empty item after it
  // still fits.
  EXPECT_FALSE(push_evidence(run.state, 0, "c", api::EvidenceKind::Screenshot, "image/png", "x"));
  EXPECT_TRUE(push_evidence(run.state, 0, "d", api::EvidenceKind::Screenshot, "image/png", ""));
  // Step 5 does not exist. The item is kept at position 3, but no step lists it.
  const auto unlinked =
      add_evidence(run.state, 5, "e", api::EvidenceKind::Trace, "application/json", "", true);
  EXPECT_TRUE(unlinked.accepted);
  EXPECT_EQ(unlinked.position, 3u);
  EXPECT_EQ(run.state.steps[0].evidence, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(run.state.evidence_bytes, 20u);
  // Without capture_always the name is the run's id and a number. Four items are stored, at
  // positions 0 to 3, so the next is 4.
  EXPECT_EQ(evidence_part_name(run.state, 0, std::nullopt, "png"), run.state.run_id.to_string() + "-4");

  CallsRun always;
  always.options.capture_always = true;
  always.input.limits.max_evidence = 1;
  start_step(always.state, "a");
  start_step(always.state, "b");
  start_step(always.state, "Log in");
  // With capture_always the evidence budget does not hold: 5 bytes are accepted against a limit of
  // 1.
  EXPECT_TRUE(push_evidence(always.state, 2, "big", api::EvidenceKind::Screenshot, "image/png", "12345"));
  // The name is built from the step's number counted from 1, its name in lower case with hyphens,
  // the label if there is one, and the extension.
  EXPECT_EQ(evidence_part_name(always.state, 2, std::nullopt, "png"), "03-log-in.png");
  EXPECT_EQ(evidence_part_name(always.state, 2, "after save", "png"), "03-log-in-after-save.png");
}

// Two captures under one label in one step were given one file name, so the second file overwrote
// the first while the result listed both.
TEST(EvidenceBudget, ASecondCaptureUnderTheSameLabelGetsANumberedName) {
  CallsRun always;
  always.options.capture_always = true;
  start_step(always.state, "Log in");
  for (const char* expected : {"01-log-in-form.png", "01-log-in-form-2.png", "01-log-in-form-3.png"}) {
    auto name = evidence_part_name(always.state, 0, "form", "png");
    EXPECT_EQ(name, expected);
    // The name has to be recorded before the next one is asked for, since the numbering looks at
    // the names already in the evidence. Without this the loop would get 01-log-in-form.png three
    // times.
    EXPECT_TRUE(
        push_evidence(always.state, 0, std::move(name), api::EvidenceKind::Screenshot, "image/png", "x"));
  }
  // Another extension or label is another name.
  EXPECT_EQ(evidence_part_name(always.state, 0, "form", "jpg"), "01-log-in-form.jpg");
  EXPECT_EQ(evidence_part_name(always.state, 0, "other", "png"), "01-log-in-other.png");
  EXPECT_EQ(always.state.steps[0].evidence, (std::vector<std::uint64_t>{0, 1, 2}));
}

// Run-level evidence of a run without steps belongs to no step.
TEST(EvidenceBudget, EvidenceWithoutAStepIsListedNowhere) {
  CallsRun run;
  // The run has no step and none is opened for this, so the item is stored with an empty step.
  const auto added = add_evidence(run.state, std::nullopt, "trace", api::EvidenceKind::Trace,
                                  "application/json", "{}", true);
  EXPECT_TRUE(added.accepted);
  ASSERT_EQ(run.state.evidence.size(), 1u);
  EXPECT_EQ(run.state.evidence[0].step, std::nullopt);
}

// The lines that name evidence the run did not keep: its kind, a call's label, its step by number
// and name (cut as messages cut a text), or the run itself; within their own bound, the rest counted.
TEST(EvidenceBudget, MissingEvidenceIsNamedByItsStepWithinABoundOfItsOwn) {
  CallsRun run;
  start_step(run.state, "log in");
  start_step(run.state, std::string(300, 'n'));
  note_missing_evidence(run.state, MissingEvidence{.what = "snapshot", .step = 0, .reason = "late"});
  note_missing_evidence(
      run.state, MissingEvidence{.what = "screenshot", .label = "after save", .step = 1, .reason = "gone"});
  // With taken set the line says that the evidence was not kept, instead of not taken. Without a
  // step it speaks of the run.
  note_missing_evidence(
      run.state,
      MissingEvidence{.what = "console log", .step = std::nullopt, .taken = true, .reason = "budget"});
  ASSERT_EQ(run.state.evidence_notes.size(), 3u);
  EXPECT_EQ(run.state.evidence_notes[0], "[the snapshot of step 1 \"log in\" was not taken: late]");
  // The step's name has 300 characters, of which 200 are shown, followed by an ellipsis.
  EXPECT_EQ(run.state.evidence_notes[1], "[the screenshot \"after save\" of step 2 \"" +
                                             std::string(200, 'n') + "\u2026\" was not taken: gone]");
  EXPECT_EQ(run.state.evidence_notes[2], "[the console log of the run was not kept: budget]");
  // The run's limit was left at its default, 16,777,216 bytes or 16 MiB.
  EXPECT_EQ(budget_reason(run.state), "it did not fit in the run's evidence budget of 16777216 bytes");

  CallsRun many;
  start_step(many.state, "look");
  std::size_t noted = 0;
  // Far more notes than the bound holds, so that some have to be dropped.
  for (int i = 0; i < 2000; ++i) {
    note_missing_evidence(many.state, MissingEvidence{.what = "snapshot", .step = 0, .reason = "late"});
  }
  for (const auto& line : many.state.evidence_notes) noted += line.size();
  EXPECT_LE(noted, kEvidenceNoteBytes);
  EXPECT_GT(many.state.evidence_notes_dropped, 0u);
  // A note is either stored or counted, so the two numbers add up to the 2000 that were made.
  EXPECT_EQ(many.state.evidence_notes.size() + many.state.evidence_notes_dropped, 2000u);
  const auto lines = missing_evidence_lines(many.state);
  EXPECT_EQ(lines.back(),
            "[" + std::to_string(many.state.evidence_notes_dropped) + " more notes of evidence not kept]");
}

// Takes what it is given unless told to refuse.
struct RecordingSink final : run::EvidenceSink {
  // Returning false is how a sink refuses an item. The views are copied into the map, because the
  // bytes belong to the caller and may be gone after the call.
  bool write(std::string_view part, std::string_view bytes) override {
    if (refuse) return false;
    written[std::string(part)] = std::string(bytes);
    return true;
  }
  bool refuse = false;
  std::map<std::string, std::string> written;
};

// A run with an output directory held each step's screenshot and snapshot until it ended. An item
// goes to the sink as the finished result would keep it (a snapshot masked, its invalid UTF-8
// replaced), and the run keeps its entry without bytes; an item that the sink refuses stays whole.
TEST(EvidenceBudget, AnItemGoesToTheSinkAsTheResultKeepsItAndTheRunKeepsNoBytes) {
  // Both items contain the secret and a byte that is not valid UTF-8. The screenshot must pass
  // unchanged, the snapshot must not.
  const std::string shot = "\x89PNG s3cret-value \xff";
  const std::string tree = "{\"name\": \"s3cret-value\", \"value\": \"\xff\"}";
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "taken");
    // Does the same captures for the run without a sink and the run with one, so their records can
    // be compared item by item.
    const auto take = [&shot, &tree](CallsRun& run) {
      run.options.capture_always = true;
      run.input.secrets = {{"token", "s3cret-value"}};
      start_step(run.state, "Log in");
      EXPECT_TRUE(
          push_evidence(run.state, 0, "01-log-in.png", api::EvidenceKind::Screenshot, "image/png", shot));
      EXPECT_TRUE(push_evidence(run.state, 0, "01-log-in.snapshot.json", api::EvidenceKind::Snapshot,
                                "application/json", tree));
    };
    CallsRun plain;
    take(plain);
    api::RunResult kept;
    // A copy is masked, so the evidence in plain stays as it was taken and can be compared with
    // refused items below.
    kept.evidence = plain.state.evidence;
    api::mask_result_secrets(kept, plain.state.secret_mask());
    ASSERT_EQ(kept.evidence.size(), 2u);
    EXPECT_EQ(kept.evidence[0].bytes, shot);
    EXPECT_EQ(kept.evidence[1].bytes.find("s3cret-value"), std::string::npos) << kept.evidence[1].bytes;

    CallsRun sunk;
    const auto sink = std::make_shared<RecordingSink>();
    sink->refuse = refused;
    // The sink has to be set before the captures, as items are handed over while they are pushed.
    sunk.options.evidence_sink = sink;
    take(sunk);
    ASSERT_EQ(sunk.state.evidence.size(), 2u);
    EXPECT_EQ(sunk.state.steps[0].evidence, (std::vector<std::uint64_t>{0, 1}));
    // Bytes given to the sink still count against the run's budget, the same as bytes kept in
    // memory.
    EXPECT_EQ(sunk.state.evidence_bytes, plain.state.evidence_bytes);
    for (std::size_t at = 0; at < 2; ++at) {
      const api::Evidence& item = sunk.state.evidence[at];
      EXPECT_EQ(item.part, plain.state.evidence[at].part);
      EXPECT_EQ(item.media_type, plain.state.evidence[at].media_type);
      EXPECT_EQ(item.written, !refused);
      if (refused) {
        // A refused item keeps its bytes as taken, still unmasked at this point.
        EXPECT_EQ(item.bytes, plain.state.evidence[at].bytes);
      } else {
        EXPECT_EQ(sink->written[item.part], kept.evidence[at].bytes);
        EXPECT_TRUE(item.bytes.empty());
        // Comparing the capacity shows that the memory was given back. A string that was merely
        // cleared would be empty but keep its buffer.
        EXPECT_EQ(item.bytes.capacity(), std::string().capacity());
      }
    }
    // The sink holds something exactly in the round in which it accepts.
    EXPECT_EQ(sink->written.empty(), refused);
  }
}

// Both line-end characters give Enter. A capital has a modifier set where the small letter has
// none, and a character without a key of its own, such as an emoji, gives no result, so the caller
// has to check for that.
TEST(KeyForChar, MapsControlsAndPrintables) {
  EXPECT_EQ(key_for_char(U'\t')->key, "Tab");
  EXPECT_EQ(key_for_char(U'\r')->key, "Enter");
  EXPECT_EQ(key_for_char(U'\n')->key, "Enter");
  const auto capital = key_for_char(U'A');
  ASSERT_TRUE(capital);
  EXPECT_EQ(capital->key, "A");
  EXPECT_EQ(capital->text, "A");
  EXPECT_EQ(capital->modifiers, 8u);
  EXPECT_EQ(key_for_char(U'a')->modifiers, 0u);
  EXPECT_FALSE(key_for_char(U'\U0001F600'));
}

TEST(Deadlines, StayWithinTheRun) {
  CallsRun long_run(20s);
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = long_run.control->deadline();
  // The default wait is 10 seconds, which fits into a run of 20. The tolerance of half a second
  // covers the time between creating the run and reading the clock.
  EXPECT_NEAR(std::chrono::duration<double>(default_wait_deadline(long_run.state) - now).count(), 10.0, 0.5);
  // Timeouts are in milliseconds, so 2.9 means about 2 ms. A negative number or NaN falls back to
  // the default.
  EXPECT_NEAR(std::chrono::duration<double>(wait_deadline(long_run.state, 2.9) - now).count(), 0.002, 0.5);
  EXPECT_NEAR(std::chrono::duration<double>(wait_deadline(long_run.state, -5) - now).count(), 10.0, 0.5);
  EXPECT_NEAR(std::chrono::duration<double>(wait_deadline(long_run.state, std::nan("")) - now).count(), 10.0,
              0.5);
  // A wait of 60 seconds is longer than the run, so it ends 250 ms before the run's deadline,
  // which leaves time to report the result.
  EXPECT_EQ(wait_deadline(long_run.state, 60'000), deadline - 250ms);
  // A step may last until the deadline itself, without the 250 ms margin. The value 1e30 has to be
  // bounded before it is converted, because no integer duration can hold it.
  EXPECT_EQ(step_deadline(long_run.state, std::nullopt), deadline);
  EXPECT_EQ(step_deadline(long_run.state, -1), deadline);
  EXPECT_EQ(step_deadline(long_run.state, 1e30), deadline);
  EXPECT_NEAR(std::chrono::duration<double>(step_deadline(long_run.state, 500) - now).count(), 0.5, 0.5);

  CallsRun short_run(5s);
  // The default of 10 seconds does not fit into a run of 5, so it is shortened like a given
  // timeout.
  EXPECT_EQ(default_wait_deadline(short_run.state), short_run.control->deadline() - 250ms);
}

// Evidence after a call or a step waited out its own limits whatever the deadline: a page that kept
// its browser busy held the run many seconds past it.
TEST(Deadlines, ACaptureEndsNoLaterThanTwoSecondsPastTheRunsDeadline) {
  const auto clock = std::make_shared<time::ManualClock>(time::Timestamp());
  CallsRun run;
  // The control made by the fixture has its own budget and clock, so it is replaced. It has to
  // share the manual clock with the state, or advancing would move one of them alone.
  run.state.control = engine::run_control_new(20s, clock);
  run.state.clock = clock;
  struct Case {
    const char* name;
    std::chrono::seconds at;  // after the run's start
    std::chrono::nanoseconds limit;
    std::chrono::nanoseconds expected;
  };
  // Captures may run until 20 + 2 = 22 seconds. At 15 this leaves 7 of the 10 asked for, at 21 it
  // leaves 1, and at 23 the result is 0, not a negative time. At 0 the limit of 10 is the smaller
  // one and stands.
  const Case cases[] = {
      {"well before the deadline", 0s, 10s, 10s},
      {"near it", 15s, 10s, 7s},
      {"past it", 21s, 5s, 1s},
      {"past the grace", 23s, 5s, 0s},
  };
  auto now = 0s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // advance moves the clock by a difference, so the cases have to be in rising order of time.
    clock->advance(c.at - now);
    now = c.at;
    EXPECT_EQ(capture_limit(run.state, c.limit), c.expected);
  }
}

TEST(SelectorFallback, NotesALaterMatchOnly) {
  CallsRun run;
  const auto list = [] {
    std::vector<api::ScriptSelector> selectors;
    for (const char* css : {"#a", "#b", "#c"}) selectors.push_back(api::ScriptSelector{api::ByCss{css}});
    return selectors;
  }();
  // Index 0 means that the primary selector matched, so there is nothing to note, whatever the
  // length of the list.
  note_selector_fallback(run.state, list, 0);
  note_selector_fallback(run.state, std::span(list).first(1), 0);
  EXPECT_FALSE(run.state.details.fallback);
  EXPECT_EQ(run.state.output, "");
  // The index counts from 0 in the details and from 1 in the output, so 2 is written as #3.
  note_selector_fallback(run.state, list, 2);
  ASSERT_TRUE(run.state.details.fallback);
  EXPECT_EQ(run.state.details.fallback->index, 2u);
  EXPECT_EQ(run.state.details.fallback->primary, api::script_selector_to_json(list[0]));
  EXPECT_EQ(run.state.details.fallback->matched, api::script_selector_to_json(list[2]));
  EXPECT_EQ(run.state.output,
            "selector fallback: matched #3 { css: \"#c\" } after primary { css: \"#a\" } missed\n");

  // The run's surface is the desktop: a role fits it, CSS does not, and the first misfit is told.
  const std::vector<api::ScriptSelector> roles{api::ScriptSelector{api::ByRole{"button", "Save"}}};
  EXPECT_FALSE(check_selectors_fit_surface(run.state, roles));
  // An empty list has no selector that could misfit, so it is not refused here.
  EXPECT_FALSE(check_selectors_fit_surface(run.state, std::vector<api::ScriptSelector>{}));
  std::vector<api::ScriptSelector> mixed = roles;
  // The fitting role comes first, so the check must look past the first entry to find the CSS
  // selectors.
  mixed.push_back(list[1]);
  mixed.push_back(list[2]);
  const auto refusal = check_selectors_fit_surface(run.state, mixed);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->kind(), api::StepError::Kind::Error);
}

}  // namespace
}  // namespace tav::runner::calls
