/*
 * Pins how a runner configuration is read, refused and written back, and how the patterns of usage
 * products are compiled. Reading accepts objects and arrays, skips unknown members and fills in
 * defaults; writing gives one indented layout. The reading tests write the record again and
 * compare either the text or the record read from it. The refusals go through a table whose rows
 * each break one thing. The pattern test stands apart and needs no configuration.
 */
#include "agent/wire/runner_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/wire/wire_test_support.h"
#include "testing/result_matchers.h"

namespace tav::agent::wire {
namespace {

using ::tav::agent::testing::RefusedCase;
using ::tav::testing::FailsWith;
using ::testing::HasSubstr;

// The raw string needs the ~ in its delimiter: the script ends in a closing bracket followed by a
// quotation mark, which would end a plain raw string there. No evidence mode is given, and a test
// below relies on that to check the default.
constexpr std::string_view kConfigTest =
    R"~({"name":"login","timeout":"30s","script":"app.open()","script_hash":"h"})~";

// The two pieces need not be valid JSON by themselves; only the joined text is read.
std::string with_test(std::string_view before, std::string_view after) {
  return std::string(before) + std::string(kConfigTest) + std::string(after);
}

TEST(RunnerConfig, ReadsTheSmallestConfigurationAndWritesItBack) {
  // An object, an array and an object with a null usage and an unknown member all stand for the
  // same configuration.
  for (const char* body : {R"({"abi":1,"revision":3,"monitors":[]})", R"([1,3,[]])",
                           R"({"abi":1,"revision":3,"monitors":[],"usage":null,"extra":{"deep":[[1]]}} )"}) {
    SCOPED_TRACE(body);
    auto config = read_agent_config(body);
    ASSERT_TRUE(config.has_value()) << config.error().text();
    EXPECT_FALSE(config.value().usage.has_value());
    EXPECT_TRUE(config.value().secrets.empty());
    // All three bodies lead to this one text. Missing usage and empty secrets are left out, while
    // the empty monitors list stays, as reading requires it.
    EXPECT_EQ(write_agent_config(config.value()),
              "{\n  \"abi\": 1,\n  \"revision\": 3,\n  \"monitors\": []\n}");
  }
}

TEST(RunnerConfig, ReadsEveryPart) {
  // The first monitor is an object around the shared test record, the second an array of name,
  // interval, timeout and that record once more. The numbers sit at their limits: 4294967295 is
  // the largest u32 and 65535 the largest u16, and the revision shows that negative values are
  // allowed.
  const std::string body = with_test(
      R"({"abi":4294967295,"revision":-5,"monitors":[{"name":"m","interval":"0.5s","timeout":"nonsense","test":)",
      R"(,"x":1},["n","1m","2m",)" + std::string(kConfigTest) +
          R"(]],"secrets":{"b":"2","a":"1","a":"3"},)"
          R"("usage":{"object":"usage-1","interval":"5m","port":65535,"unmapped":{"bucket":null},)"
          R"("web":{"domains":["example.com"],"idle_threshold":"60s","more":true}}})");
  auto read = read_agent_config(body);
  ASSERT_TRUE(read.has_value()) << read.error().text();
  const TavolinAgentConfig& config = read.value();
  EXPECT_EQ(config.abi, 4294967295u);
  EXPECT_EQ(config.revision, -5);
  ASSERT_EQ(config.monitors.size(), 2u);
  EXPECT_EQ(config.monitors[0].interval, "0.5s");
  // Intervals and timeouts are kept as text, so reading a configuration does not refuse one that
  // is no duration.
  EXPECT_EQ(config.monitors[0].timeout, "nonsense");
  EXPECT_EQ(config.monitors[1].name, "n");
  EXPECT_EQ(config.monitors[1].test.name, "login");
  EXPECT_EQ(config.monitors[1].test.script_hash, "h");
  // This is the default, as the test record names no evidence mode.
  EXPECT_EQ(config.monitors[1].test.evidence, spec::EvidenceMode::Failure);
  // The key "a" comes twice, first with 1 and then with 3, and the last value wins. Secrets are a
  // map, unlike a record, where a repeated field is refused.
  EXPECT_EQ(config.secrets, (std::map<std::string, std::string>{{"a", "3"}, {"b", "2"}}));
  ASSERT_TRUE(config.usage.has_value());
  // The policy was given as {"bucket":null}, the object form of the plain text "bucket".
  EXPECT_EQ(config.usage->unmapped, UnmappedPolicy::Bucket);
  EXPECT_EQ(config.usage->port, 65535);
  // A missing products list reads as empty, whereas a null one is refused further down.
  EXPECT_TRUE(config.usage->products.empty());
  ASSERT_TRUE(config.usage->web.has_value());
  EXPECT_EQ(config.usage->web->domains, std::vector<std::string>{"example.com"});

  // Records are compared here and not texts, because the body holds array forms, unknown members
  // and a repeated secret that the written text need not show.
  auto again = read_agent_config(write_agent_config(config));
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again.value(), config);
}

TEST(RunnerConfig, WritesTheIndentedLayout) {
  // Usage is set without web, so the expected text has no such key.
  TavolinAgentConfig config{.abi = 2, .revision = 9};
  config.usage = UsageConfig{.object = "u",
                             .interval = "1m",
                             .port = 9100,
                             .unmapped = UnmappedPolicy::Drop,
                             .products = {UsageProduct{.name = "Office", .match = {"winword*", "excel*"}},
                                          UsageProduct{.name = "none"}}};
  config.secrets = {{"pw", "s\"ecret"}};
  // Each level is indented by two spaces, an empty list stays on one line as [], and secrets come
  // after usage.
  EXPECT_EQ(write_agent_config(config),
            "{\n"
            "  \"abi\": 2,\n"
            "  \"revision\": 9,\n"
            "  \"monitors\": [],\n"
            "  \"usage\": {\n"
            "    \"object\": \"u\",\n"
            "    \"interval\": \"1m\",\n"
            "    \"port\": 9100,\n"
            "    \"unmapped\": \"drop\",\n"
            "    \"products\": [\n"
            "      {\n"
            "        \"name\": \"Office\",\n"
            "        \"match\": [\n"
            "          \"winword*\",\n"
            "          \"excel*\"\n"
            "        ]\n"
            "      },\n"
            "      {\n"
            "        \"name\": \"none\",\n"
            "        \"match\": []\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  \"secrets\": {\n"
            "    \"pw\": \"s\\\"ecret\"\n"
            "  }\n"
            "}");
}

TEST(RunnerConfig, RefusesBrokenConfigurations) {
  // A valid start up to the value of usage. The rows that use it add the usage object and the
  // closing brace, so the fault lies within usage.
  const std::string usage_head = R"({"abi":1,"revision":1,"monitors":[],"usage":)";
  // The 200 arrays are all closed again, so the depth is the only thing wrong with them.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // The number rows go one step past a limit: 4294967296 for u32, 65536 for u16 and
  // 9223372036854775808 for i64; -1 fails for the unsigned ones. 1.0 is refused because it is
  // written as a floating point number, even though its value is whole. As arrays, two elements
  // are too few and six too many.
  const std::string cases_storage[][2] = {
      {"", "line 1 column"},
      {R"({"abi":1,"revision":1})", "missing field `monitors`"},
      {R"({"abi":1,"revision":1,"monitors":null})", "invalid type: null"},
      {R"({"abi":-1,"revision":1,"monitors":[]})", "invalid value: integer `-1`, expected u32"},
      {R"({"abi":4294967296,"revision":1,"monitors":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"abi":1.0,"revision":1,"monitors":[]})", "invalid type: floating point"},
      {R"({"abi":1,"revision":9223372036854775808,"monitors":[]})", "expected i64"},
      {R"({"abi":1,"abi":1,"revision":1,"monitors":[]})", "duplicate field `abi`"},
      {R"({"abi":1,"revision":1,"monitors":[],"secrets":null})", "invalid type: null"},
      // Secret values are never shown, not even when they are of the wrong kind.
      {R"({"abi":1,"revision":1,"monitors":[],"secrets":{"a":1}})",
       "invalid type: integer, expected a string"},
      {R"({"abi":1,"revision":1,"monitors":[],"secrets":"hunter2"})", "invalid type: string, expected a map"},
      {R"({"abi":1,"revision":1,"monitors":[{"name":"m","interval":"1m","timeout":"1m"}]})",
       "missing field `test`"},
      {usage_head + R"({"object":"u","interval":"1m","port":65536,"unmapped":"drop"}})", "expected u16"},
      {usage_head + R"({"object":"u","interval":"1m","port":-1,"unmapped":"drop"}})", "expected u16"},
      {usage_head + R"({"object":"u","interval":"1m","port":"80","unmapped":"drop"}})",
       "invalid type: string"},
      {usage_head + R"({"object":"u","interval":"1m","port":1,"unmapped":"Drop"}})",
       "unknown variant `Drop`"},
      {usage_head + R"({"object":"u","interval":"1m","port":1,"unmapped":"other"}})",
       "unknown variant `other`"},
      {usage_head + R"({"object":"u","interval":"1m","port":1})", "missing field `unmapped`"},
      {usage_head + R"({"object":"u","interval":"1m","port":1,"unmapped":"drop","products":null}})",
       "invalid type: null"},
      {usage_head +
           R"({"object":"u","interval":"1m","port":1,"unmapped":"drop","products":[{"name":"p","match":[1]}]}})",
       "invalid type: integer `1`"},
      {usage_head + R"({"object":"u","interval":"1m","port":1,"unmapped":"drop","web":{"domains":[]}}})",
       "missing field `idle_threshold`"},
      {R"([1,1,[],null,{},5])", "invalid length 6"},
      {R"([1,1])", "invalid length 2"},
      {R"({"abi":1,"revision":1,"monitors":[]} x)", "line 1 column"},
      {R"({"abi":1,"revision":1,"monitors":[{"name":"m","interval":"1m","timeout":"1m","test":)"
       R"({"name":"t","timeout":"1m","script":"x","script_hash":"h","browser":)" +
           deep + "}}]}",
       "recursion limit"},
      {R"({"abi":1,"revision":1,"monitors":[{"name":"m","interval":"1m","timeout":"1m","test":)"
       R"({"name":"t","timeout":"1m","script":"x"}}]})",
       "missing field `script_hash`"},
  };
  for (const auto& [body, message] : cases_storage) {
    SCOPED_TRACE(body);
    EXPECT_THAT(read_agent_config(body), FailsWith(HasSubstr(message)));
  }
}

TEST(UsageProducts, PatternsCompileLowerCasedAndTheFirstBadOneEndsTheSetUp) {
  // The second pattern is split into two literals because a hex escape takes every hex digit that
  // follows, and the D of "DIT" is one.
  const auto globs = compile_product_patterns("Editor", {"Code*.EXE",
                                                         "\xc3\x89"
                                                         "DIT.exe"});
  ASSERT_TRUE(globs.has_value());
  ASSERT_EQ(globs.value().size(), 2u);
  EXPECT_EQ(globs.value()[0].pattern(), "code*.exe");
  // The star covers "-insiders", and the name to match is already in lower case like the compiled
  // pattern.
  EXPECT_TRUE(core::glob_match(globs.value()[0], "code-insiders.exe"));
  // Only ASCII letters are lowered.
  EXPECT_EQ(globs.value()[1].pattern(),
            "\xc3\x89"
            "dit.exe");

  // The second pattern fails, so the third, with its open bracket, is not what the error reports.
  // The message escapes the pattern: its single backslash appears as two.
  EXPECT_THAT(compile_product_patterns("Editor", {"Code*.EXE", "Setup\\", "[never-read"}),
              FailsWith("product \"Editor\": pattern \"Setup\\\\\": trailing backslash"));
  // No patterns at all is not an error and gives an empty list.
  const auto none = compile_product_patterns("Editor", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none.value().empty());
}

}  // namespace
}  // namespace tav::agent::wire
