#include "base/json/members.h"

#include <gtest/gtest.h>

namespace tav::json {
namespace {

const Value kMessage =
    Value{{"id", 7}, {"method", "Page.load"}, {"params", Value{{"frame", Value{{"id", "F1"}}}}}};

TEST(FindMember, AnswersNullForWhatIsNotThere) {
  struct Case {
    const Value* object;
    std::string_view name;
    bool found;
  };
  const Value array = Value::array({Value{{"id", 1}}});
  const Value text = "id";
  for (const auto& [object, name, found] : {
           Case{&kMessage, "id", true},
           Case{&kMessage, "missing", false},
           Case{&array, "id", false},
           Case{&text, "id", false},
           Case{nullptr, "id", false},
       }) {
    EXPECT_EQ(find_member(object, name) != nullptr, found) << name;
  }
}

TEST(FindMember, ChainsThroughAbsentMembers) {
  const auto* id = find_text_member(find_member(find_member(kMessage, "params"), "frame"), "id");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(*id, "F1");
  EXPECT_EQ(find_member(find_member(kMessage, "result"), "frame"), nullptr);
}

TEST(FindTextMember, RefusesAMemberOfAnotherKind) {
  EXPECT_EQ(find_text_member(kMessage, "id"), nullptr);
  ASSERT_NE(find_text_member(kMessage, "method"), nullptr);
  EXPECT_EQ(*find_text_member(kMessage, "method"), "Page.load");
}

TEST(FindMember, LetsAMemberBeTakenOver) {
  Value message = kMessage;
  Value* params = find_member(message, "params");
  ASSERT_NE(params, nullptr);
  Value taken = std::move(*params);
  EXPECT_TRUE(taken.is_object());
  EXPECT_FALSE(find_member(message, "params")->is_object());
}

}  // namespace
}  // namespace tav::json
