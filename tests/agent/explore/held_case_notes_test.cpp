// The notes of held cases: cut to 256 characters, changed only for the held attempt, logged when
// set, and signalled once per change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/explore/held_case_notes.h"
#include "explore_fixture.h"

namespace tav::agent {
namespace {

using explore_testing::ExploreTest;
using ::testing::HasSubstr;
using ::testing::Not;

class HeldCaseNotesTest : public ExploreTest {};

TEST_F(HeldCaseNotesTest, NotesChangeOnlyForTheHeldAttempt) {
  const std::string wide(256, 'x');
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
    HeldCaseList list;
    const auto id = Uuid::new_v4();
    list.held[id] = HeldCase{id, 1, true, c.stored};
    set_held_case_note(list, id, c.attempt, "checkout", c.given);
    EXPECT_EQ(list.held[id].note, c.kept);
    EXPECT_EQ(list.changed.try_wait(), c.signalled);
  }
  HeldCaseList empty;
  set_held_case_note(empty, Uuid::new_v4(), 1, "checkout", std::string("note"));
  EXPECT_TRUE(empty.held.empty());
  EXPECT_FALSE(empty.changed.try_wait());
}

TEST_F(HeldCaseNotesTest, NewNotesAreLoggedClearedOnesAreNot) {
  HeldCaseList list;
  const auto id = Uuid::new_v4();
  list.held[id] = HeldCase{id, 3, true, std::nullopt};
  set_held_case_note(list, id, 3, "checkout", std::string("waiting for the desktop: it is locked"));
  EXPECT_THAT(logged(), HasSubstr("case waiting for the desktop: it is locked case=" + id.to_string() +
                                  " test=checkout"));
  set_held_case_note(list, id, 3, "checkout", std::nullopt);
  EXPECT_THAT(logged(), Not(HasSubstr("case  case=")));
}

}  // namespace
}  // namespace tav::agent
