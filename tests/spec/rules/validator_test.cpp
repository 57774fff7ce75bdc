/*
 * Runs whole spec documents through the validator and compares the findings as text, order
 * included. Helpers build a document that yields no findings, and each test then spoils one or two
 * parts of it, so an unexpected extra finding also fails the match. Checks common to the kinds
 * (directory, name, owner, labels) come first, followed by limits on durations, scripts and files.
 * The small helpers for route outputs and field paths are called directly.
 */
#include "spec/rules/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

#include "base/json/value.h"
#include "spec/rules/test_rules.h"
#include "spec/validate/validate.h"

namespace tav::spec {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The baseline for most tests here: it must yield no findings by itself, or the exact matches
// below would break. It is built afresh on each call, so a test may change its copy freely.
spec::Test browser_test() {
  spec::Test test;
  test.timeout = "1m";
  test.browser = TestBrowser{.start_url = ParamRef::literal("https://shop.test/")};
  return test;
}

SpecDocument document_of(SpecBody body, std::string name = "login-flow", std::string owner = "qa-web") {
  // Braced initializers run from left to right, so the kind is read from the body before the last
  // initializer moves the body away. Computing the kind after that move would read a moved-from
  // value.
  return SpecDocument{.kind = spec_body_kind(body),
                      .metadata = {.name = std::move(name), .owner = std::move(owner)},
                      .body = std::move(body)};
}

// "code message [field]" of each finding, in the validator's order.
std::vector<std::string> described(const std::vector<Finding>& findings) {
  std::vector<std::string> lines;
  for (const Finding& finding : findings) {
    // A finding without a field ends in "[]", which is how the directory findings appear below.
    // File and line are dropped here.
    lines.push_back(fmt::format("{} {} [{}]", finding.code, finding.message, finding.field.value_or("")));
  }
  return lines;
}

std::vector<std::string> validated(std::string_view path, const SpecDocument& document) {
  return described(spec_validate(path, document));
}

// The smallest policy that its own rules accept, so that only the common checks speak.
RolloutPolicy one_stage_policy() {
  RolloutPolicy policy;
  policy.stages.push_back(Stage{.name = "canary"});
  return policy;
}

// The name rule depends on the kind: "API_TOKEN" is refused for a Test but accepted for a Secret.
// The directory is also fixed per kind, and the two policy kinds have separate ones under
// policies/.
TEST(Validator, CommonChecks) {
  EXPECT_THAT(validated("tests/login/test.toml", document_of(browser_test())), IsEmpty());
  EXPECT_THAT(validated("suites/login/test.toml", document_of(browser_test())),
              ElementsAre("spec.wrong_directory a Test must live under tests/ []"));
  EXPECT_THAT(validated("tests/a.toml", document_of(browser_test(), "API_TOKEN")),
              ElementsAre(R"(spec.invalid_name invalid Test name "API_TOKEN" [metadata.name])"));
  EXPECT_THAT(validated("secrets/a.toml", document_of(Secret{}, "API_TOKEN")), IsEmpty());
  EXPECT_THAT(validated("policies/rollout/a.toml", document_of(one_stage_policy(), "r")), IsEmpty());
  EXPECT_THAT(validated("policies/x.toml", document_of(one_stage_policy(), "r")),
              ElementsAre("spec.wrong_directory a RolloutPolicy must live under policies/rollout/ []"));
  EXPECT_THAT(validated("policies/x.toml", document_of(ApprovalPolicy{}, "r")),
              ElementsAre("spec.wrong_directory a ApprovalPolicy must live under policies/approval/ []"));

  for (std::string_view owner : {"", "Web-QA"}) {
    EXPECT_THAT(validated("tests/a.toml", document_of(browser_test(), "a", std::string(owner))),
                ElementsAre(fmt::format(
                    R"(spec.invalid_owner owner "{}" is not a team slug [metadata.owner])", owner)));
  }
  // One character above the slug limit of 63. Just the number of findings is compared, which
  // spares repeating the long owner in the message.
  EXPECT_THAT(validated("tests/a.toml", document_of(browser_test(), "a", std::string(64, 'a'))),
              ::testing::SizeIs(1));
  EXPECT_THAT(validated("tests/a.toml", document_of(browser_test(), "a", "web-")), IsEmpty());
}

TEST(Validator, EveryKindFailsAnEmptyPathAndFindingsCarryThePath) {
  // Walking the kinds by number relies on their values running from 0 without gaps up to the
  // count.
  for (std::size_t index = 0; index < core::kSpecKindCount; ++index) {
    const auto kind = static_cast<SpecKind>(index);
    // The common checks read the kind; a Secret body brings no rules of its own.
    SpecDocument document = document_of(Secret{}, "a", "qa");
    document.kind = kind;
    EXPECT_THAT(validated("", document),
                ElementsAre(fmt::format("spec.wrong_directory a {} must live under {} []", kind,
                                        kind_directory(kind))));
  }
  const auto findings = spec_validate("", document_of(browser_test(), "Bad"));
  // Without this check an empty list would pass the loop below without comparing anything.
  ASSERT_FALSE(findings.empty());
  for (const Finding& finding : findings) EXPECT_EQ(finding.file, std::string(""));
}

// Labels are reported by key in byte order, not in the order written: capital "Bad" sorts before
// "tab", and "z-bad", listed first, comes last. "Bad" fails for its key, "tab" for the control
// character in its value and "z-bad" for its 257 characters, yet the message names just the key.
// "good" holds 256 two-byte characters and passes.
TEST(Validator, LabelsOneFindingEachInKeyOrder) {
  std::string two_byte_chars;
  for (int index = 0; index < 256; ++index) two_byte_chars += "\xc3\xa9";
  SpecDocument document = document_of(browser_test());
  document.metadata.labels = {
      {"z-bad", std::string(257, 'x')}, {"good", two_byte_chars}, {"Bad", "x"}, {"tab", "a\tb"}};
  EXPECT_THAT(validated("tests/a.toml", document),
              ElementsAre(R"(spec.invalid_label invalid label "Bad" [metadata.labels])",
                          R"(spec.invalid_label invalid label "tab" [metadata.labels])",
                          R"(spec.invalid_label invalid label "z-bad" [metadata.labels])"));
}

// Both faults are reported, since a failed common check does not stop the checks of the kind.
TEST(Validator, CommonFindingsComeBeforeKindFindings) {
  spec::Test test = browser_test();
  test.timeout = "10x";
  EXPECT_THAT(validated("tests/a.toml", document_of(test, "Bad")),
              ElementsAre(R"(spec.invalid_name invalid Test name "Bad" [metadata.name])",
                          R"(spec.invalid_duration invalid duration "10x" [spec.timeout])"));
}

TEST(Validator, DurationLimits) {
  // Ten minutes is 600 seconds, and the limit itself is allowed. "10m1ms" and "600.5s" exceed it
  // by a fraction, so comparing whole seconds alone would let them through.
  for (const auto& [timeout, finding] : std::vector<std::pair<std::string, std::string>>{
           {"10m", ""},
           {"600s", ""},
           {"601s", "test.timeout timeout is at most 10m [spec.timeout]"},
           {"10m1ms", "test.timeout timeout is at most 10m [spec.timeout]"},
           {"600.5s", "test.timeout timeout is at most 10m [spec.timeout]"},
           {"1h", "test.timeout timeout is at most 10m [spec.timeout]"},
           {"", R"(spec.invalid_duration invalid duration "" [spec.timeout])"},
       }) {
    spec::Test test = browser_test();
    test.timeout = timeout;
    const auto findings = validated("tests/a.toml", document_of(test));
    // front() on an empty vector is undefined, so the empty case is mapped to "" first.
    EXPECT_EQ(findings.empty() ? "" : findings.front(), finding) << timeout;
    // A duration that cannot be read must not be reported a second time for its length.
    EXPECT_LE(findings.size(), 1u) << timeout;
  }
  // The nanoseconds count just when the seconds equal the limit: 600 s and 1 ns is over, 600 s and
  // 0 ns is not.
  EXPECT_FALSE(exceeds_seconds({.seconds = 600, .nanoseconds = 0}, 600));
  EXPECT_TRUE(exceeds_seconds({.seconds = 600, .nanoseconds = 1}, 600));
  EXPECT_TRUE(exceeds_seconds({.seconds = 601, .nanoseconds = 0}, 600));
}

TEST(Validator, ScriptsAndFilesWithinTheirLimits) {
  spec::Test test = browser_test();
  // Exactly the limit passes, and the single byte appended below tips it over.
  test.script = std::string(kMaxScriptBytes, 'x');
  EXPECT_THAT(validated("tests/a.toml", document_of(test)), IsEmpty());
  test.script += 'x';
  EXPECT_THAT(validated("tests/a.toml", document_of(test)),
              ElementsAre("test.script_size script is larger than 256 KiB [spec.script]"));
  // A module has the same size limit as a test's script but reports it under its own code.
  EXPECT_THAT(
      validated("test-modules/a.toml", document_of(TestModule{std::string(kMaxScriptBytes + 1, 'x')})),
      ElementsAre("test_module.script_size script is larger than 256 KiB [spec.script]"));
  EXPECT_THAT(validated("test-modules/a.toml", document_of(TestModule{std::string(kMaxScriptBytes, 'x')})),
              IsEmpty());

  spec::Test many = browser_test();
  for (int index = 0; index < 33; ++index) {
    many.files[fmt::format("f{:02}.txt", index)] = FileContent{FileEncoding::Text, "x"};
  }
  // In "QR==" the letters stand for 16 and 17, or 010000 and 010001. The first eight bits form one
  // byte and the four left over are 0001, not zero, so strict decoding fails at index 1, the R.
  many.files["zz"] = FileContent{FileEncoding::Base64, "QR=="};  // every file is still checked
  const auto findings = validated("tests/a.toml", document_of(many));
  // 33 numbered files plus "zz" make 34. The finding on the count comes first, and "zz" then gets
  // one finding for its name and another for its content.
  EXPECT_THAT(
      findings,
      ElementsAre("test.files 34 files; a test has at most 32 [spec.files]",
                  R"(test.files file name "zz" has no extension (orders.csv, logo.png) [spec.files.zz])",
                  "test.files zz: base64 does not decode: non-zero trailing bits at 1 [spec.files.zz]"));

  // Neither file is reported alone, but 400000 + 400000 = 800000 bytes is more than 768 * 1024 =
  // 786432. The finding therefore sits on the whole file table and not on one entry.
  spec::Test large = browser_test();
  large.files["a.bin"] = FileContent{FileEncoding::Text, std::string(400000, 'a')};
  large.files["b.bin"] = FileContent{FileEncoding::Text, std::string(400000, 'b')};
  EXPECT_THAT(validated("tests/a.toml", document_of(large)),
              ElementsAre("test.files the files are 800000 bytes; a test's files are at most 768 KiB in all "
                          "[spec.files]"));
}

// A component type needs at least two parts joined by dots, none of them empty, without capitals
// or hyphens. An output may hold "plugin" and "options"; another key such as "url" is reported,
// and an empty object has none to report.
TEST(Validator, RouteOutputChecks) {
  EXPECT_TRUE(is_component_type("prometheus.remote_write"));
  EXPECT_TRUE(is_component_type("a.b.c"));
  for (std::string_view text : {"prometheus", "prometheus.", ".x", "Prometheus.x", "", "a..b", "a.b-c"}) {
    EXPECT_FALSE(is_component_type(text)) << text;
  }
  EXPECT_FALSE(output_has_other_keys(json::Value::object()));
  EXPECT_FALSE(output_has_other_keys(json::Value{{"plugin", "x"}, {"options", json::Value::object()}}));
  EXPECT_TRUE(output_has_other_keys(json::Value{{"plugin", "x"}, {"url", "y"}}));
}

TEST(Validator, FieldPaths) {
  EXPECT_EQ(field_key("spec.params", "a-b"), "spec.params.a-b");
  EXPECT_EQ(field_index("spec.browser.cookies", 2), "spec.browser.cookies.2");
  // The key holds a dot itself, so it is quoted; unquoted it would read as two steps of the path.
  // The plain form above leaves a hyphen unquoted.
  EXPECT_EQ(field_quoted_key("spec.instances", "inputs.cpu"), R"(spec.instances."inputs.cpu")");
}

}  // namespace
}  // namespace tav::spec
