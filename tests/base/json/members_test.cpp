/*
 * Pins the lookups that answer null, an empty text or no value where a member is absent or of
 * another kind, so that callers can chain them without checking each step. Most tests read one
 * shared message; a test that changes it works on a copy.
 */
#include "base/json/members.h"

#include <gtest/gtest.h>

namespace tav::json {
namespace {

// The outer `id` is a number and the inner one a text, which the tests for the kind of a member
// rely on.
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
  // The array does hold an object with an `id`, but the lookup does not search elements. A null
  // pointer is valid input and gives null, which is what makes chaining possible.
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
  // `result` is absent, so the outer call is given null and passes it on.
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
  // Moving out of the pointer empties the member inside `message`: its key stays, so the lookup
  // below still finds it, but the value is no longer an object.
  Value taken = std::move(*params);
  EXPECT_TRUE(taken.is_object());
  EXPECT_FALSE(find_member(message, "params")->is_object());
}

TEST(TypedMembers, AnswerOnlyForTheirKind) {
  const Value answer{{"url", "https://x.test/"},
                     {"status", 204},
                     {"big", 70000},
                     {"negative", -1},
                     {"ratio", 1.5},
                     {"on", true},
                     {"off", false}};
  EXPECT_EQ(text_or_empty(answer, "url"), "https://x.test/");
  EXPECT_EQ(text_or_empty(answer, "status"), "");
  EXPECT_EQ(text_or_empty(Value::array(), "url"), "");
  EXPECT_EQ(optional_text(answer, "url"), "https://x.test/");
  EXPECT_EQ(optional_text(answer, "missing"), std::nullopt);
  EXPECT_EQ(number_member(answer, "ratio"), 1.5);
  EXPECT_EQ(number_member(answer, "status"), 204.0);
  EXPECT_EQ(number_member(answer, "url"), std::nullopt);
  EXPECT_EQ(uint16_member(answer, "status"), 204);
  // 70000 is above 65535, the largest 16-bit value. It is refused, as are -1 and 1.5, rather than
  // wrapped or rounded.
  EXPECT_EQ(uint16_member(answer, "big"), std::nullopt);
  EXPECT_EQ(uint16_member(answer, "negative"), std::nullopt);
  EXPECT_EQ(uint16_member(answer, "ratio"), std::nullopt);
  EXPECT_TRUE(is_true_member(answer, "on"));
  EXPECT_FALSE(is_true_member(answer, "off"));
  // 204 is not zero, yet only the boolean true counts.
  EXPECT_FALSE(is_true_member(answer, "status"));
}

TEST(ValueAt, FollowsMemberNamesAndAnswersNullOtherwise) {
  EXPECT_EQ(value_at(kMessage, "/params/frame/id"), "F1");
  // An empty pointer names the whole document.
  EXPECT_EQ(value_at(kMessage, ""), kMessage);
  EXPECT_TRUE(value_at(kMessage, "/params/missing/id").is_null());
  // `id` is the number 7, so a step below it gives null, just as a missing name does.
  EXPECT_TRUE(value_at(kMessage, "/id/deeper").is_null());
}

}  // namespace
}  // namespace tav::json
