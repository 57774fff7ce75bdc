// The notes of held cases (why a held case is not moving on: it waits for the desktop): cut to 256
// characters, changed only for the held attempt, logged when set, and signalled once per change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/cases/cases_state.h"
#include "agent/spool/spool.h"
#include "explore_fixture.h"

namespace tav::agent::explore {
namespace {

using explore_testing::ExploreTest;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks when a note given for a claimed case is stored, signalled and logged. The tests write a
// claim straight into the running state, call set_case_note, and then look at the stored note, the
// change signal and the log.
class HeldCaseNotesTest : public ExploreTest {
 protected:
  std::shared_ptr<cases::CasesState> holding(const Uuid& id, std::uint32_t attempt,
                                             std::optional<std::string> note) {
    auto state =
        cases::new_cases_state(client(), "tvr_token", engines_, 2, spool::Spool::in_memory(), clock_);
    // Writing the claim directly raises no change signal, so a signal seen later comes from
    // set_case_note.
    state->running.claimed[id] = cases::RunningCase{std::move(note), nullptr, attempt, true, true};
    return state;
  }
  static std::optional<std::string> note_of(cases::CasesState& state, const Uuid& id) {
    // at() throws for a missing claim, where operator[] would quietly add one.
    return state.running.claimed.at(id).note;
  }
};

TEST_F(HeldCaseNotesTest, NotesChangeOnlyForTheHeldAttempt) {
  const std::string wide(256, 'x');
  // Each character takes four bytes in UTF-8, so this text is 1024 bytes long. It must be kept
  // whole, because the limit counts characters.
  const std::string four_byte = [] {
    std::string text;
    for (int i = 0; i < 256; ++i) text += "\U0001F600";
    return text;
  }();
  struct Case {
    std::optional<std::string> stored;
    std::uint32_t attempt;
    std::optional<std::string> given;
    std::optional<std::string> kept;
    bool signalled;
  };
  // The new note is cut before it is compared with the stored one. An empty text is not the same
  // as no note: going from none to empty is a change and signals.
  const Case cases[] = {
      {std::nullopt, 1, wide, wide, true},
      {std::nullopt, 1, wide + "y", wide, true},
      {std::nullopt, 1, four_byte, four_byte, true},
      {wide, 1, wide + "z", wide, false},  // differs only past the cut: the same note
      {std::string("waiting"), 1, std::string("waiting"), std::string("waiting"), false},
      {std::string("waiting"), 1, std::nullopt, std::nullopt, true},
      {std::nullopt, 1, std::nullopt, std::nullopt, false},
      {std::nullopt, 1, std::string(), std::string(), true},
      {std::nullopt, 2, std::string("other attempt"), std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto id = Uuid::new_v4();
    // A new state for each row keeps a signal from leaking into the next check.
    auto state = holding(id, 1, c.stored);
    cases::set_case_note(*state, id, c.attempt, c.given, "checkout");
    EXPECT_EQ(note_of(*state, id), c.kept);
    EXPECT_EQ(state->change_notify.try_wait(), c.signalled);
  }
  auto empty = holding(Uuid::new_v4(), 1, std::nullopt);
  cases::set_case_note(*empty, Uuid::new_v4(), 1, std::string("note"), "checkout");
  // An unknown id must not add a claim.
  EXPECT_EQ(empty->running.claimed.size(), 1u);
  EXPECT_FALSE(empty->change_notify.try_wait());
}

TEST_F(HeldCaseNotesTest, NewNotesAreLoggedClearedOnesAreNot) {
  const auto id = Uuid::new_v4();
  auto state = holding(id, 3, std::nullopt);
  cases::set_case_note(*state, id, 3, std::string("waiting for the desktop: it is locked"), "checkout");
  EXPECT_THAT(logged(), HasSubstr("case waiting for the desktop: it is locked case=" + id.to_string() +
                                  " test=\"checkout\""));
  cases::set_case_note(*state, id, 3, std::nullopt, "checkout");
  // A cleared note, if logged, would leave nothing between the two words, hence the double space
  // searched for.
  EXPECT_THAT(logged(), Not(HasSubstr("case  case=")));
}

}  // namespace
}  // namespace tav::agent::explore
