/*
 * Checks how evidence gets its name and how it is added to a run's result. The first tests cover
 * the slug made from free text and the file or part names built for steps, logs, frames and server
 * runs. The others pass entries to add_evidence, which returns the position taken or nullopt, and
 * then look at what changed in the result and in the EvidenceKeeping that carries the budget and
 * the kept bytes from call to call.
 */
#include "runner/api/evidence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tav::runner::api {
namespace {

TEST(EvidenceSlug, KeepsAsciiLettersAndDigitsAndJoinsTheRest) {
  struct Case {
    std::string text;
    std::string slug;
  };
  // A run of other bytes becomes one hyphen and none stays at either end: "  Käse & Brot 2 " gives
  // "k-se-brot-2", the two bytes of "ä" making a single hyphen. The literal before "code" is split
  // because \xaf would otherwise take the "c" as a further hex digit.
  const Case cases[] = {
      {"Log in!", "log-in"},
      {"  Käse & Brot 2 ", "k-se-brot-2"},
      {"  \xc3\x9c"
       "n\xc3\xaf"
       "code__Step 2 ",
       "n-code-step-2"},
      {"!!!", "step"},
      {"---", "step"},
      {"日本語", "step"},
      {"", "step"},
      {std::string(60, 'Q'), std::string(48, 'q')},
      // The cut at 48 characters may leave a hyphen at the end, which goes too.
      {std::string(47, 'a') + " bbb", std::string(47, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(evidence_slug(c.text), c.slug);
  }
}

TEST(EvidenceNames, NameFilesOfLocalRunsAndPartsOfServerRuns) {
  // Step positions count from 0 but are written from 1, with at least two digits: 0 gives "01", 99
  // gives "100". Frame numbers are written as they are, with at least four digits.
  EXPECT_EQ(step_evidence_file(0, "Log in!", std::nullopt, "png"), "01-log-in.png");
  EXPECT_EQ(step_evidence_file(11, "Check", "After Save", "snapshot.json"),
            "12-check-after-save.snapshot.json");
  EXPECT_EQ(step_evidence_file(99, "?", std::nullopt, "jpg"), "100-step.jpg");
  EXPECT_EQ(log_evidence_file(EvidenceKind::Console), "console.json");
  EXPECT_EQ(log_evidence_file(EvidenceKind::Network), "network.json");
  EXPECT_EQ(log_evidence_file(EvidenceKind::Trace), "trace.json");
  EXPECT_EQ(frame_evidence_file(7), "frames/0007.jpg");
  EXPECT_EQ(frame_evidence_file(12345), "frames/12345.jpg");
  EXPECT_EQ(server_evidence_part(Uuid::parse_hyphenated("67e55044-10b1-426f-9247-bb680e5fe0c8").value(), 0),
            "67e55044-10b1-426f-9247-bb680e5fe0c8-0");
}

// Only the size of the bytes matters to the budget, so they are filler.
NewEvidence entry(std::uint64_t step, bool taken_by_step, std::size_t size, std::string file_name = "f") {
  return NewEvidence{EvidenceKind::Screenshot, "image/png",           step, taken_by_step,
                     std::move(file_name),     std::string(size, 'x')};
}

TEST(AddEvidence, RefusedEntryTakesNoPositionSoTheNextKeepsTheName) {
  RunResult result;
  result.run_id = Uuid::parse_hyphenated("67e55044-10b1-426f-9247-bb680e5fe0c8").value();
  result.steps = {Step{.name = "a"}, Step{.name = "b"}};
  EvidenceKeeping keeping{.budget = 10};

  // With a budget of 10, the first 6 bytes fit, 5 more would make 11 and are refused, and 4 make
  // exactly 10, which is still allowed. The empty entries further down fit although the budget is
  // used up.
  EXPECT_EQ(add_evidence(result, keeping, entry(0, true, 6)), std::optional<std::size_t>(0));
  EXPECT_EQ(add_evidence(result, keeping, entry(1, true, 5)), std::nullopt);
  EXPECT_EQ(add_evidence(result, keeping, entry(1, true, 4)), std::optional<std::size_t>(1));
  // Evidence of the end of the run belongs to a step but is listed by none, and a position
  // outside `steps` is listed by none either.
  EXPECT_EQ(add_evidence(result, keeping, entry(1, false, 0)), std::optional<std::size_t>(2));
  EXPECT_EQ(add_evidence(result, keeping, entry(5, true, 0)), std::optional<std::size_t>(3));

  // 6 + 4 + 0 + 0: the refused 5 bytes are not counted.
  EXPECT_EQ(keeping.kept_bytes, 10u);
  ASSERT_EQ(result.evidence.size(), 4u);
  // The suffix is the position in `evidence`, 1, and not the count of attempts, which would have
  // given 2.
  EXPECT_EQ(result.evidence[1].part, "67e55044-10b1-426f-9247-bb680e5fe0c8-1");
  EXPECT_EQ(result.evidence[1].bytes.size(), 4u);
  EXPECT_EQ(result.steps[0].evidence, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(result.steps[1].evidence, (std::vector<std::uint64_t>{1}));
}

TEST(AddEvidence, LocalRunKeepsEveryEntryUnderItsFileName) {
  RunResult result;
  result.steps = {Step{.name = "a"}};
  // Neither a run_id nor a budget is set here, so an entry of 1 MiB is kept and its part is the
  // file name rather than an id with a position.
  EvidenceKeeping keeping;
  EXPECT_EQ(add_evidence(result, keeping, entry(0, true, 1 << 20, "01-a.png")),
            std::optional<std::size_t>(0));
  ASSERT_EQ(result.evidence.size(), 1u);
  EXPECT_EQ(result.evidence[0].part, "01-a.png");
}

}  // namespace
}  // namespace tav::runner::api
