// nlohmann's own checks, as "base/json/nlohmann.h" sets them up: a read that the library leaves to its
// caller's care throws in every build, where assert() aborted or, with NDEBUG, read past the end. And
// the tests' reader of members (testing/json_members.h), which fails the test instead.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "testing/json_members.h"

namespace tav::json {
namespace {

using ::tav::testing::member_at;
using ::testing::HasSubstr;

TEST(LibraryChecks, AReadOfWhatAReadOnlyValueLacksThrows) {
  const Value answer{{"result", Value{{"type", "object"}, {"subtype", "error"}}}};
  const Value empty = Value::array();
  const std::string name = "value";
  // What is there reads as it always did.
  EXPECT_EQ(answer["result"]["subtype"], "error");
  EXPECT_EQ(answer[Value::json_pointer("/result/type")], "object");
  struct Case {
    std::string_view read;
    std::function<const Value&()> lookup;
  };
  const Case cases[] = {
      {"a member named by a literal", [&]() -> const Value& { return answer["result"]["value"]; }},
      {"a member named by a string", [&]() -> const Value& { return answer["result"][name]; }},
      {"a member named by a string view",
       [&]() -> const Value& { return answer["result"][std::string_view(name)]; }},
      {"a member named by a pointer",
       [&]() -> const Value& { return answer[Value::json_pointer("/result/value")]; }},
      {"the first element of an empty array", [&]() -> const Value& { return empty.front(); }},
  };
  for (const auto& [read, lookup] : cases) {
    SCOPED_TRACE(read);
    try {
      (void)lookup();
      ADD_FAILURE() << "the read gave a value";
    } catch (const CheckFailed& failure) {
      EXPECT_THAT(failure.what(), HasSubstr("JSON check failed: "));
      EXPECT_THAT(failure.what(), HasSubstr("nlohmann"));
    }
  }
}

TEST(MemberAt, FailsTheTestWithTheDocumentForWhatIsNotThere) {
  const Value answer{{"result", Value{{"type", "object"}, {"value", Value::array({"Leaf"})}}}};
  EXPECT_EQ(member_at(answer, "/result/value/0"), "Leaf");
  EXPECT_EQ(&member_at(answer, ""), &answer);
  const std::string document = write_compact(answer);
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(member_at(answer, "/result/description").is_null()),
                          "no /result/description in " + document);
  EXPECT_NONFATAL_FAILURE((void)member_at(answer, "/result/value/1"), "no /result/value/1 in " + document);
  EXPECT_NONFATAL_FAILURE((void)member_at(answer, "/result/type/0"), "no /result/type/0 in " + document);
  EXPECT_NONFATAL_FAILURE((void)member_at(answer, "/result/value/x"), "no /result/value/x in " + document);
  EXPECT_NONFATAL_FAILURE((void)member_at(answer, "result"), "no result in " + document);
}

}  // namespace
}  // namespace tav::json
