#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/spool/result_evidence.h"
#include "agent/spool/spool.h"
#include "base/digest.h"
#include "cases_fixture.h"
#include "testing/file_size_limit.h"

namespace tav::agent::cases {
namespace {

using cases_testing::case_result;
using cases_testing::CasesTest;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class SpoolTest : public CasesTest {
 protected:
  fs::path cases_dir() const { return state_dir_.path() / "cases"; }
  fs::path quarantine() const { return state_dir_.path() / "cases-quarantine"; }
  std::vector<std::string> names_in(const fs::path& dir) const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(ResultEvidence, CountsOnlyContentBytes) {
  runner::api::RunResult result;
  EXPECT_EQ(spool::evidence_bytes(result), 0u);
  result.evidence.push_back(
      runner::api::Evidence{.part = "a-long-part-name", .media_type = "image/png", .bytes = "12345"});
  result.evidence.push_back(runner::api::Evidence{.part = "b", .media_type = "text/plain", .bytes = ""});
  result.evidence.push_back(
      runner::api::Evidence{.part = "c", .media_type = "text/plain", .bytes = std::string(70000, 'x')});
  EXPECT_EQ(spool::evidence_bytes(result), 70005u);
}

TEST_F(SpoolTest, KeepsAResultOnDiskUntilItIsLoadedAndRemoved) {
  spool::Spool spool = spool::open_spool(state_dir_.path());
  ASSERT_TRUE(spool.dir());
  EXPECT_EQ(spool.budget(), spool::kSpoolDiskBudget);
  const runner::api::RunResult result = case_result({"first image", "second"});
  spool.put(result);
  const fs::path entry = cases_dir() / result.run_id.to_string();
  EXPECT_EQ(names_in(entry), (std::vector<std::string>{"0", "1", "entry.json"}));
  EXPECT_EQ(fs::status(entry / "0").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string json = testing::read_file(entry / "entry.json");
  EXPECT_THAT(json, HasSubstr(R"("files":[{"size":11,"sha256":")" + sha256_hex(std::string("first image"))));
  EXPECT_EQ(spool.bytes(), json.size() + 11 + 6);
  // Nothing of it is held in memory.
  ASSERT_NE(spool.find(result.run_id), nullptr);
  EXPECT_FALSE(spool.find(result.run_id)->result);
  EXPECT_EQ(spool.held(),
            (std::vector<wire::HeldCase>{wire::HeldCase{*result.case_id, 1, true, std::nullopt}}));

  // Putting the same run id again leaves one entry, counted once.
  spool.put(result);
  EXPECT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool.bytes(), json.size() + 17);

  auto loaded = spool.load(result.run_id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, result);

  spool.remove(result.run_id);
  EXPECT_EQ(spool.size(), 0u);
  EXPECT_EQ(spool.bytes(), 0u);
  EXPECT_THAT(names_in(cases_dir()), IsEmpty());
  spool.remove(result.run_id);  // not spooled: nothing happens
}

TEST_F(SpoolTest, AResultWithoutEvidenceIsItsEntryAloneAndOneWithoutCaseIsNotSpooled) {
  spool::Spool spool = spool::open_spool(state_dir_.path());
  const runner::api::RunResult plain = case_result();
  spool.put(plain);
  EXPECT_EQ(names_in(cases_dir() / plain.run_id.to_string()), std::vector<std::string>{"entry.json"});
  EXPECT_THAT(testing::read_file(cases_dir() / plain.run_id.to_string() / "entry.json"),
              HasSubstr(R"("files":[])"));
  spool.put(case_result({}, std::nullopt));
  EXPECT_EQ(spool.size(), 1u);
  EXPECT_THAT(logged(), HasSubstr("a case result without its case is not spooled"));
}

TEST_F(SpoolTest, ListsRunIdsAndHeldCasesInRunIdOrder) {
  spool::Spool spool = spool::Spool::in_memory();
  std::vector<runner::api::RunResult> results;
  for (int index = 0; index < 3; ++index) results.push_back(case_result({"x"}));
  for (auto it = results.rbegin(); it != results.rend(); ++it) spool.put(*it);
  const std::vector<Uuid> expected{results[0].run_id, results[1].run_id, results[2].run_id};
  EXPECT_EQ(spool.run_ids(), expected);
  EXPECT_EQ(spool.held().front().case_id, *results[0].case_id);
  // In memory the entry holds the result and counts its JSON and its evidence.
  EXPECT_EQ(spool.bytes(), 3 * spool::spooled_size(results[0]));
  EXPECT_EQ(spool.budget(), spool::kSpoolMemoryBudget);
}

TEST_F(SpoolTest, DroppingTheEvidenceRewritesTheEntryWithoutIt) {
  spool::Spool spool = spool::open_spool(state_dir_.path());
  const runner::api::RunResult result = case_result({"one", "two"});
  spool.put(result);
  spool.drop_evidence(result.run_id);
  const fs::path entry = cases_dir() / result.run_id.to_string();
  EXPECT_EQ(names_in(entry), std::vector<std::string>{"entry.json"});
  const std::string json = testing::read_file(entry / "entry.json");
  EXPECT_THAT(json, HasSubstr(R"("files":[])"));
  EXPECT_THAT(json, HasSubstr(R"("evidence":[])"));
  EXPECT_EQ(spool.bytes(), json.size());
  auto loaded = spool.load(result.run_id);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->evidence.empty());
}

TEST_F(SpoolTest, OpeningResumesCompleteEntriesAndRemovesUnfinishedOnes) {
  runner::api::RunResult kept = case_result({"evidence"});
  {
    spool::Spool first = spool::open_spool(state_dir_.path());
    first.put(kept);
  }
  // An entry of the same run id that was being written when the runner stopped.
  testing::write_file(cases_dir() / (kept.run_id.to_string() + ".tmp") / "0", "half");
  spool::Spool spool = spool::open_spool(state_dir_.path());
  EXPECT_EQ(spool.size(), 1u);
  EXPECT_THAT(logged(),
              HasSubstr("removing an incomplete case result (the runner stopped while writing it) entry=" +
                        kept.run_id.to_string() + ".tmp"));
  EXPECT_THAT(logged(), HasSubstr("resuming spooled case results results=1"));
  EXPECT_FALSE(fs::exists(cases_dir() / (kept.run_id.to_string() + ".tmp")));
  EXPECT_EQ(spool.load(kept.run_id), kept);
}

// An entry whose name is not valid UTF-8 was looked for under its repaired name, which does not
// exist: it could be neither read nor set aside, and stayed where it was for ever.
TEST_F(SpoolTest, AnEntryWhoseNameIsNotTextIsSetAsideUnderItsOwnName) {
  runner::api::RunResult kept = case_result({"evidence"});
  {
    spool::Spool first = spool::open_spool(state_dir_.path());
    first.put(kept);
  }
  const std::string odd = "run-\xff\xfe";
  testing::write_file(cases_dir() / odd / "entry.json", "{}");
  spool::Spool spool = spool::open_spool(state_dir_.path());
  EXPECT_EQ(spool.size(), 1u);
  EXPECT_EQ(spool.unreadable(), 1u);
  EXPECT_FALSE(fs::exists(cases_dir() / odd));
  EXPECT_TRUE(fs::exists(quarantine() / odd / "entry.json"));
  EXPECT_THAT(logged(), HasSubstr("entry=run-\xef\xbf\xbd\xef\xbf\xbd"));
  EXPECT_EQ(spool.load(kept.run_id), kept);
}

TEST_F(SpoolTest, AnEmptySpoolOpensQuietlyAndAnUnusableOneKeepsResultsInMemory) {
  spool::Spool empty = spool::open_spool(state_dir_.path());
  EXPECT_TRUE(empty.dir());
  EXPECT_THAT(logged(), Not(HasSubstr("resuming")));
  testing::write_file(state_dir_.path() / "plain-file", "x");
  spool::Spool memory = spool::open_spool(state_dir_.path() / "plain-file");
  EXPECT_FALSE(memory.dir());
  EXPECT_EQ(memory.budget(), 67'108'864u);
  EXPECT_THAT(logged(), HasSubstr("case results are spooled in memory: " +
                                  (state_dir_.path() / "plain-file" / "cases").string() + ": "));
}

// Entries that cannot be read back are set aside with their reason, never deleted.
TEST_F(SpoolTest, EntriesThatCannotBeReadBackAreSetAsideWithTheirReason) {
  struct Bad {
    std::string what;
    std::function<std::string(spool::Spool&)> make;  // returns the entry's name
    std::string reason;
  };
  const auto spooled = [](spool::Spool& spool, runner::api::RunResult result) {
    spool.put(result);
    return result.run_id.to_string();
  };
  const std::vector<Bad> table = {
      {"a name that is no UUID",
       [&](spool::Spool&) {
         testing::write_file(cases_dir() / "not-a-uuid" / "entry.json", "{}");
         return std::string("not-a-uuid");
       },
       "invalid"},
      {"an entry whose run id differs from its name",
       [&](spool::Spool& spool) {
         std::string name = spooled(spool, case_result());
         std::string other = Uuid::new_v7().to_string();
         fs::rename(cases_dir() / name, cases_dir() / other);
         return other;
       },
       "its run id differs from its name"},
      {"a result that answers no case",
       [&](spool::Spool& spool) {
         runner::api::RunResult result = case_result();
         std::string name = spooled(spool, result);
         result.case_id.reset();
         result.attempt.reset();
         runner::api::Envelope envelope{result, {}};
         testing::write_file(cases_dir() / name / "entry.json", runner::api::envelope_to_json(envelope));
         return name;
       },
       "it answers no case"},
      {"a plain file named like a UUID",
       [&](spool::Spool&) {
         std::string name = Uuid::new_v7().to_string();
         testing::write_file(cases_dir() / name, "x");
         return name;
       },
       "entry.json: "},
      {"two files listed for three evidence parts",
       [&](spool::Spool& spool) {
         runner::api::RunResult result = case_result({"a", "b", "c"});
         std::string name = spooled(spool, result);
         auto envelope =
             runner::api::envelope_from_json(testing::read_file(cases_dir() / name / "entry.json")).value();
         envelope.files.pop_back();
         testing::write_file(cases_dir() / name / "entry.json", runner::api::envelope_to_json(envelope));
         return name;
       },
       "entry.json lists 2 evidence files for 3 items"},
      {"a first evidence file shorter than listed",
       [&](spool::Spool& spool) {
         std::string name = spooled(spool, case_result({"twelve bytes"}));
         testing::write_file(cases_dir() / name / "0", "ten bytes!");
         return name;
       },
       "evidence 0 has 10 bytes, not 12"},
      {"a missing evidence file",
       [&](spool::Spool& spool) {
         std::string name = spooled(spool, case_result({"twelve bytes"}));
         fs::remove(cases_dir() / name / "0");
         return name;
       },
       "evidence 0: "},
  };
  for (const auto& bad : table) {
    SCOPED_TRACE(bad.what);
    fs::remove_all(cases_dir());
    fs::remove_all(quarantine());
    std::string name;
    {
      spool::Spool writer = spool::open_spool(state_dir_.path());
      name = bad.make(writer);
    }
    log_.clear();
    spool::Spool spool = spool::open_spool(state_dir_.path());
    EXPECT_EQ(spool.size(), 0u);
    EXPECT_EQ(spool.unreadable(), 1u);
    EXPECT_THAT(logged(), HasSubstr("a spooled case result is unreadable (" + bad.reason));
    EXPECT_THAT(logged(), HasSubstr("; set aside in " + (quarantine() / name).string() + " entry=" + name));
    EXPECT_TRUE(fs::exists(quarantine() / name));
  }
}

TEST_F(SpoolTest, EvidenceThatDoesNotMatchItsHashIsSetAsideWhenLoaded) {
  runner::api::RunResult result = case_result({"the real bytes"});
  {
    spool::Spool writer = spool::open_spool(state_dir_.path());
    writer.put(result);
  }
  const std::string name = result.run_id.to_string();
  testing::write_file(cases_dir() / name / "0", "other  content");  // the same length
  spool::Spool spool = spool::open_spool(state_dir_.path());
  ASSERT_EQ(spool.size(), 1u);
  // A name already taken in the quarantine: the entry goes under the name and a new UUID.
  fs::create_directories(quarantine() / name);
  EXPECT_FALSE(spool.load(result.run_id));
  EXPECT_EQ(spool.size(), 0u);
  EXPECT_EQ(spool.bytes(), 0u);
  EXPECT_EQ(spool.unreadable(), 1u);
  EXPECT_THAT(logged(),
              HasSubstr("a spooled case result is unreadable (evidence 0 does not match its hash); set "
                        "aside in " +
                        (quarantine() / name).string() + "-"));
  EXPECT_EQ(names_in(quarantine()).size(), 2u);
  EXPECT_FALSE(fs::exists(cases_dir() / name));
}

TEST_F(SpoolTest, AFullSpoolWithUnreadableEntriesClaimsNothingAndSaysWhy) {
  {
    spool::Spool writer = spool::open_spool(state_dir_.path());
    for (int index = 0; index < 202; ++index) writer.put(case_result());
  }
  // Two of them cannot be read back.
  const auto names = names_in(cases_dir());
  fs::remove(cases_dir() / names[0] / "entry.json");
  fs::remove(cases_dir() / names[1] / "entry.json");
  auto state = cases(2);
  EXPECT_EQ(state->spool.size(), 200u);
  EXPECT_EQ(dropped_results(*state), 2u);
  EXPECT_EQ(
      spool_notes(*state),
      "200 case results wait for upload and fill the spool; no cases are claimed until they are uploaded; "
      "2 spooled case results were unreadable and set aside in " +
          quarantine().string());
  CapacityReservation offer = offer_capacity(state);
  EXPECT_EQ(offer.capacity(), (wire::CaseCapacity{0, false}));
  forget_dropped_results(*state, 2);
  EXPECT_EQ(spool_notes(*state),
            "200 case results wait for upload and fill the spool; no cases are claimed until "
            "they are uploaded");
}

// A file-size limit stands in for a full disk: the result that does not fit stays in memory with
// the error, and what was spooled before is kept whole.
TEST_F(SpoolTest, AFullDiskKeepsTheNewResultInMemoryAndLosesNothingSpooled) {
  const runner::api::RunResult before = case_result({std::string(1000, 'a')});
  const runner::api::RunResult big = case_result({std::string(200'000, 'b')});
  {
    spool::Spool spool = spool::open_spool(state_dir_.path());
    spool.put(before);
    {
      tav::testing::FileSizeLimit full(100'000);
      ASSERT_TRUE(full.active());
      spool.put(big);
    }
    EXPECT_THAT(logged(), HasSubstr("writing the case result to " + cases_dir().string() + ": "));
    EXPECT_THAT(logged(), HasSubstr("; kept in memory until uploaded run_id=" + big.run_id.to_string()));
    ASSERT_NE(spool.find(big.run_id), nullptr);
    EXPECT_TRUE(spool.find(big.run_id)->result);
    EXPECT_EQ(spool.load(big.run_id), big);
    // What the failed write left is gone: it filled the disk further, and the next start took it
    // for a write that the runner's stop had cut short.
    EXPECT_EQ(names_in(cases_dir()), std::vector<std::string>{before.run_id.to_string()});
    EXPECT_EQ(spool.memory_run_ids(), std::vector<Uuid>{big.run_id});
  }
  spool::Spool reopened = spool::open_spool(state_dir_.path());
  EXPECT_EQ(reopened.run_ids(), std::vector<Uuid>{before.run_id});
  EXPECT_EQ(reopened.load(before.run_id), before);
  EXPECT_EQ(reopened.unreadable(), 0u);
  EXPECT_THAT(logged(), Not(HasSubstr("removing an incomplete case result")));
}

// Results held in memory on a full disk stayed there after the disk had room again, and a stop or a
// crash lost them. They are written once the disk takes writes again: when retried, or when the next
// result is written.
TEST_F(SpoolTest, ResultsHeldInMemoryGoToTheDiskOnceItTakesWritesAgain) {
  for (const bool by_next_result : {false, true}) {
    SCOPED_TRACE(by_next_result ? "the next result is written" : "retried");
    fs::remove_all(cases_dir());
    log_.clear();
    spool::Spool spool = spool::open_spool(state_dir_.path());
    const std::vector<runner::api::RunResult> held = {case_result({std::string(50'000, 'a')}),
                                                      case_result({std::string(50'000, 'b')})};
    tav::testing::FileSizeLimit full(10'000);
    ASSERT_TRUE(full.active());
    for (const auto& result : held) spool.put(result);
    ASSERT_EQ(spool.memory_run_ids().size(), 2u);
    // Still full: nothing moves, and the reason stays.
    EXPECT_EQ(spool.keep_held_on_disk(), 0u);
    EXPECT_EQ(spool.memory_run_ids().size(), 2u);
    EXPECT_TRUE(spool.memory_reason());
    EXPECT_THAT(names_in(cases_dir()), IsEmpty());

    full.lift();
    std::vector<Uuid> expected = {held[0].run_id, held[1].run_id};
    if (by_next_result) {
      const runner::api::RunResult next = case_result({"small"});
      spool.put(next);
      expected.push_back(next.run_id);
      std::sort(expected.begin(), expected.end());
    } else {
      EXPECT_EQ(spool.keep_held_on_disk(), 2u);
    }
    EXPECT_THAT(spool.memory_run_ids(), IsEmpty());
    EXPECT_FALSE(spool.memory_reason());
    EXPECT_THAT(logged(),
                HasSubstr("case results held in memory are on disk again results=2 left_in_memory=0"));
    for (const auto& result : held) {
      ASSERT_NE(spool.find(result.run_id), nullptr);
      EXPECT_FALSE(spool.find(result.run_id)->result);
    }
    const std::uint64_t bytes = spool.bytes();
    spool::Spool reopened = spool::open_spool(state_dir_.path());
    EXPECT_EQ(reopened.run_ids(), expected);
    EXPECT_EQ(reopened.bytes(), bytes);
    for (const auto& result : held) EXPECT_EQ(reopened.load(result.run_id), result);
  }
}

// Results that the spool holds in memory only were reported "healthy": the check-in's notes say that
// they are not kept on disk, and why, for as long as some are (and always for a spool without its
// folder). Once they were uploaded, a disk still full was reported "healthy" again: the reason
// stays until a write succeeds again.
TEST_F(SpoolTest, ResultsHeldInMemoryOnlyAreNamedInTheNotesWithTheReason) {
  auto state = cases(2);
  const std::string reason = "(writing to " + cases_dir().string() + ": " + os_error_text(EFBIG) + ")";
  tav::testing::FileSizeLimit full(10'000);
  ASSERT_TRUE(full.active());
  const runner::api::RunResult big = case_result({std::string(50'000, 'b')});
  state->spool.put(big);
  state->spool_view = view_of(state->spool, 1);
  EXPECT_EQ(spool_notes(*state),
            "1 case results are not kept on disk, only in memory until uploaded " + reason);
  // Uploaded: the disk is as full as before, and the next result would not be kept either.
  state->spool.remove(big.run_id);
  state->spool_view = view_of(state->spool, 2);
  EXPECT_EQ(spool_notes(*state), "case results are not kept on disk " + reason);
  // A result that fits is written: the disk takes writes again.
  state->spool.put(case_result({"small"}));
  full.lift();
  state->spool_view = view_of(state->spool, 3);
  EXPECT_EQ(spool_notes(*state), std::nullopt);

  // A state folder whose `cases` cannot be a folder.
  testing::TempDir blocked{"spool-blocked"};
  testing::write_file(blocked.path() / "cases", "not a folder");
  const spool::Spool in_memory = spool::open_spool(blocked.path());
  EXPECT_FALSE(in_memory.dir());
  state->spool_view = view_of(in_memory, 3);
  EXPECT_THAT(spool_notes(*state),
              ::testing::Optional(::testing::StartsWith("case results are not kept on disk (" +
                                                        (blocked.path() / "cases").string())));
}

}  // namespace
}  // namespace tav::agent::cases
