// nlohmann's own checks, as "base/json/nlohmann.h" sets them up: a read that the library leaves to its
// caller's care throws in every build, where assert() aborted or, with NDEBUG, read past the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/json/value.h"

namespace tav::json {
namespace {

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

}  // namespace
}  // namespace tav::json
