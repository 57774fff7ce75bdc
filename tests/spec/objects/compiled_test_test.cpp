// The compiled test as the server delivers it: read from wire text and from a parsed value, in the
// object and the array form, and written back in declaration order with its left-out members.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/json/value.h"
#include "object_cases.h"
#include "spec/objects/browser_section.h"
#include "spec/objects/compiled_test.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;
using tav::testing::HasValue;
using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::Outcome;
using testing::writes;

struct CompiledCase {
  std::string_view input;  // read both as wire text and as a parsed value
  Outcome outcome;
  // writes: the compact text written back, byte for byte (declaration order);
  // fails: the value reader's error (path first).
  std::string_view expected;
  std::string_view text_error = {};  // fails: the wire text reader's error
};

void run_compiled_cases(std::span<const CompiledCase> cases) {
  for (const CompiledCase& test_case : cases) {
    SCOPED_TRACE(test_case.input);
    auto from_text = json::read_text<TavolinAgentTest>(test_case.input);
    auto value = json::parse(test_case.input);
    ASSERT_TRUE(value) << value.error().text();
    auto from_value = json::read_value<TavolinAgentTest>(value.value());
    if (test_case.outcome == Outcome::Fails) {
      ASSERT_FALSE(from_text) << json::write_compact(from_text.value());
      ASSERT_FALSE(from_value) << json::write_compact(from_value.value());
      EXPECT_EQ(from_value.error().text(), test_case.expected);
      EXPECT_EQ(from_text.error().text(), test_case.text_error);
      continue;
    }
    ASSERT_TRUE(from_text) << from_text.error().text();
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_TRUE(from_text.value() == from_value.value()) << "text and value read differently";
    const std::string written = json::write_compact(from_text.value());
    EXPECT_EQ(written, test_case.expected);
    auto again = json::read_text<TavolinAgentTest>(written);
    ASSERT_TRUE(again) << "the written form does not read back: " << again.error().text();
    EXPECT_TRUE(again.value() == from_text.value()) << "the written form reads back as another test";
  }
}

constexpr std::string_view kMinimalWritten =
    R"({"name":"t","timeout":"30s","evidence":"failure","script":"s","script_hash":"h"})";

TEST(CompiledTest, ReadsBothFormsAndWritesWhatIsPresent) {
  const CompiledCase kCases[] = {
      // The four required members alone: no sections, no maps, evidence written as its default.
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h"})", writes, kMinimalWritten},
      // Null is absence for the sections and the environment.
      {R"({"name":"t","timeout":"30s","browser":null,"desktop":null,"environment":null,
           "script":"s","script_hash":"h"})",
       writes, kMinimalWritten},
      // Every member, in another order, with an unknown member of any shape skipped: written in
      // declaration order, maps and values inside them in byte order of their keys.
      {R"({"files":{"b.png":{"base64":"AA=="},"a.txt":{"text":"hi"}},"environment":"staging",
           "params":{"n":1,"f":1.5,"l":["x",true],"o":{"z":-1,"a":null}},"script_hash":"h",
           "script":"s","evidence":"trace","secrets":{"b":"B@v2","a":"A"},"desktop":{"app":"calc"},
           "browser":{"startUrl":"https://a.example"},"timeout":"1m","name":"t","later":{"x":[1,{}]}})",
       writes,
       R"({"name":"t","timeout":"1m","browser":{"startUrl":"https://a.example"},"desktop":{"app":"calc"},)"
       R"("secrets":{"a":"A","b":"B@v2"},"evidence":"trace","script":"s","script_hash":"h",)"
       R"("params":{"f":1.5,"l":["x",true],"n":1,"o":{"a":null,"z":-1}},"environment":"staging",)"
       R"("files":{"a.txt":{"text":"hi"},"b.png":{"base64":"AA=="}}})"},
      // Sections of any shape are kept as they came; only a run prepared from them reads them.
      {R"({"name":"t","timeout":"30s","browser":"not a section","desktop":[1,2],"script":"s","script_hash":"h"})",
       writes,
       R"({"name":"t","timeout":"30s","browser":"not a section","desktop":[1,2],"evidence":"failure",)"
       R"("script":"s","script_hash":"h"})"},
      // The time limit is kept as text: a duration that does not parse reads.
      {R"({"name":"t","timeout":"soon","script":"s","script_hash":"h"})", writes,
       R"({"name":"t","timeout":"soon","evidence":"failure","script":"s","script_hash":"h"})"},
      // Empty maps and empty texts: the maps are left out, the texts kept.
      {R"({"name":"","timeout":"","secrets":{},"params":{},"files":{},"script":"","script_hash":""})", writes,
       R"({"name":"","timeout":"","evidence":"failure","script":"","script_hash":""})"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","files":{"e":{"text":""},"f":{"base64":"%%"}}})",
       writes,
       R"({"name":"t","timeout":"30s","evidence":"failure","script":"s","script_hash":"h",)"
       R"("files":{"e":{"text":""},"f":{"base64":"%%"}}})"},

      // The array form: eight values up to the script hash, the rest at their defaults.
      {R"(["t","30s",null,null,{},"trace","s","h"])", writes,
       R"({"name":"t","timeout":"30s","evidence":"trace","script":"s","script_hash":"h"})"},
      {R"(["t","30s",{"startUrl":"u"},null,{"a":"A"},"off","s","h",{"p":[]},"prod",{"f":{"text":"x"}}])",
       writes,
       R"({"name":"t","timeout":"30s","browser":{"startUrl":"u"},"secrets":{"a":"A"},"evidence":"off",)"
       R"("script":"s","script_hash":"h","params":{"p":[]},"environment":"prod","files":{"f":{"text":"x"}}})"},
      {R"(["t","30s",null,null,{},"trace","s"])", fails,
       "invalid length 7, expected struct TavolinAgentTest with 11 elements",
       "invalid length 7, expected struct TavolinAgentTest with 11 elements at line 1 column 36"},
      {R"(["t","30s",null,null,{},"trace","s","h",{},null,{},true])", fails,
       "invalid length 12, expected fewer elements in array",
       "invalid length 12, expected fewer elements in array at line 1 column 56"},
      {R"([])", fails, "invalid length 0, expected struct TavolinAgentTest with 11 elements",
       "invalid length 0, expected struct TavolinAgentTest with 11 elements at line 1 column 2"},
      {R"(["t","30s",null,null,null,"trace","s","h"])", fails, "[4]: invalid type: null, expected a map",
       "invalid type: null, expected a map at line 1 column 25"},

      // Required members, and keys matched exactly: scriptHash is skipped like any unknown key.
      {R"({"name":"t","timeout":"30s","script":"s","scriptHash":"h"})", fails, "missing field `script_hash`",
       "missing field `script_hash` at line 1 column 58"},
      {R"({"Name":"t","timeout":"30s","script":"s","script_hash":"h"})", fails, "missing field `name`",
       "missing field `name` at line 1 column 59"},
      {R"({})", fails, "missing field `name`", "missing field `name` at line 1 column 2"},
      // Wrong types, null where null is no absence, and the value forms' own messages.
      {R"({"name":"t","timeout":30,"script":"s","script_hash":"h"})", fails,
       "timeout: invalid type: integer `30`, expected a string",
       "invalid type: integer `30`, expected a string at line 1 column 24"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","secrets":null})", fails,
       "secrets: invalid type: null, expected a map",
       "invalid type: null, expected a map at line 1 column 73"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","params":null})", fails,
       "params: invalid type: null, expected a map",
       "invalid type: null, expected a map at line 1 column 72"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","files":null})", fails,
       "files: invalid type: null, expected a map", "invalid type: null, expected a map at line 1 column 71"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","secrets":{"db":5}})", fails,
       "secrets.db: invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string at line 1 column 76"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","evidence":"Trace"})", fails,
       R"(evidence: evidence "Trace" is not "off", "failure", "trace" or "always")",
       R"(evidence "Trace" is not "off", "failure", "trace" or "always" at line 1 column 77)"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","evidence":null})", fails,
       R"(evidence: evidence is "off", "failure", "trace" or "always")",
       R"(evidence is "off", "failure", "trace" or "always" at line 1 column 74)"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","files":{"a":{"TEXT":"x"}}})", fails,
       R"(files.a: a file is { text = "…" } or { base64 = "…" })",
       R"(a file is { text = "…" } or { base64 = "…" } at line 1 column 84)"},
      {R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","environment":7})", fails,
       "environment: invalid type: integer `7`, expected a string",
       "invalid type: integer `7`, expected a string at line 1 column 74"},
      // A wrong value is reported before a missing member.
      {R"({"name":"t","timeout":30})", fails, "timeout: invalid type: integer `30`, expected a string",
       "invalid type: integer `30`, expected a string at line 1 column 24"},
      {R"("t")", fails, R"(invalid type: string "t", expected struct TavolinAgentTest)",
       R"(invalid type: string "t", expected struct TavolinAgentTest at line 1 column 3)"},
  };
  run_compiled_cases(kCases);
}

// Only wire text can repeat a key; a parsed value already kept the last one.
TEST(CompiledTest, RepeatedKeysInWireText) {
  EXPECT_THAT(json::read_text<TavolinAgentTest>(
                  R"({"name":"a","name":"a","timeout":"30s","script":"s","script_hash":"h"})"),
              FailsWith("duplicate field `name` at line 1 column 19"));
  EXPECT_THAT(json::read_text<TavolinAgentTest>(
                  R"({"x":1,"name":"t","x":[2],"timeout":"30s","script":"s","script_hash":"h"})"),
              HasValue(::testing::Field(&TavolinAgentTest::name, "t")));

  // Inside maps and kept values a repeated key keeps its last value.
  auto test = json::read_text<TavolinAgentTest>(
      R"({"name":"t","timeout":"30s","script":"s","script_hash":"h","secrets":{"a":"1","a":"2"},
          "params":{"p":{"k":1,"k":2}},"browser":{"startUrl":"a","startUrl":"b"}})");
  ASSERT_TRUE(test) << test.error().text();
  EXPECT_EQ(
      json::write_compact(test.value()),
      R"({"name":"t","timeout":"30s","browser":{"startUrl":"b"},"secrets":{"a":"2"},"evidence":"failure",)"
      R"("script":"s","script_hash":"h","params":{"p":{"k":2}}})");
}

// The applied configuration stores its monitors' tests in the pretty form of the enclosing file.
TEST(CompiledTest, PrettyFormKeepsDeclarationOrder) {
  auto test = json::read_text<TavolinAgentTest>(
      R"({"script_hash":"h","script":"s","timeout":"30s","name":"t","params":{"b":[],"a":{}}})");
  ASSERT_TRUE(test) << test.error().text();
  EXPECT_EQ(json::write_pretty(test.value()),
            "{\n"
            "  \"name\": \"t\",\n"
            "  \"timeout\": \"30s\",\n"
            "  \"evidence\": \"failure\",\n"
            "  \"script\": \"s\",\n"
            "  \"script_hash\": \"h\",\n"
            "  \"params\": {\n"
            "    \"a\": {},\n"
            "    \"b\": []\n"
            "  }\n"
            "}");
}

TEST(CompiledDesktopSection, ReadsOnlyItsOwnKeys) {
  // The written value only shows what was read: the runner never writes a desktop section.
  const ObjectCase kCases[] = {
      {object<Desktop>, R"({"app":"calc"})", writes, R"({"allowHosts":[],"app":"calc","args":[]})"},
      {object<Desktop>, R"({"app":"calc","args":["-a","b c"],"allowHosts":["h.example"]})", writes,
       R"({"allowHosts":["h.example"],"app":"calc","args":["-a","b c"]})"},
      {object<Desktop>, R"(["calc"])", writes, R"({"allowHosts":[],"app":"calc","args":[]})"},
      {object<Desktop>, R"(["calc",["x"],["h"]])", writes,
       R"({"allowHosts":["h"],"app":"calc","args":["x"]})"},
      {object<Desktop>, R"([])", fails, "invalid length 0, expected struct Desktop with 3 elements"},
      {object<Desktop>, R"(["calc",[],[],[]])", fails, "invalid length 4, expected fewer elements in array"},
      {object<Desktop>, R"({"app":"calc","window":"main"})", fails,
       "window: unknown field `window`, expected one of `app`, `args`, `allowHosts`"},
      {object<Desktop>, R"({"app":"calc","allowhosts":[]})", fails,
       "allowhosts: unknown field `allowhosts`, expected one of `app`, `args`, `allowHosts`"},
      {object<Desktop>, R"({"args":[]})", fails, "missing field `app`"},
      {object<Desktop>, R"({"app":null})", fails, "app: invalid type: null, expected a string"},
      {object<Desktop>, R"({"app":"calc","args":null})", fails,
       "args: invalid type: null, expected a sequence"},
      {object<Desktop>, R"({"app":"calc","args":"-a"})", fails,
       R"(args: invalid type: string "-a", expected a sequence)"},
      {object<Desktop>, R"({"app":"calc","args":["-a",1]})", fails,
       "args[1]: invalid type: integer `1`, expected a string"},
      {object<Desktop>, R"("calc")", fails, R"(invalid type: string "calc", expected struct Desktop)"},
  };
  testing::run_object_cases(kCases);
}

// What a run preparation meets: the sections are read only then, and a broken one fails there.
TEST(CompiledTest, SectionsAreReadWhenARunIsPrepared) {
  auto test = json::read_text<TavolinAgentTest>(
      R"({"name":"t","timeout":"30s","script":"s","script_hash":"h",
          "browser":{"startUrl":"https://a.example","cookies":[{"name":"a","value":"1","path":"/",
          "secure":true,"sameSite":"Lax"}]},"desktop":"calc"})");
  ASSERT_TRUE(test) << test.error().text();
  ASSERT_TRUE(test.value().browser.has_value());
  auto browser = json::read_value<Browser>(*test.value().browser);
  ASSERT_TRUE(browser) << browser.error().text();
  EXPECT_EQ(browser.value().start_url, "https://a.example");
  ASSERT_EQ(browser.value().cookies.size(), 1u);
  EXPECT_EQ(browser.value().cookies[0].same_site, "Lax");

  ASSERT_TRUE(test.value().desktop.has_value());
  EXPECT_THAT(json::read_value<Desktop>(*test.value().desktop),
              FailsWith(R"(invalid type: string "calc", expected struct Desktop)"));
}

TEST(CompiledTest, FilesAndEvidenceComeFromTheTestDocument) {
  auto document = json::parse(R"({"timeout":"30s","script":"s","evidence":"always",
      "files":{"z.bin":{"base64":"not base64!"},"a b.txt":{"text":"line\n"},"B.txt":{"text":""},
               "e.bin":{"base64":""}}})");
  ASSERT_TRUE(document) << document.error().text();
  auto test = read_with_path<spec::Test>(document.value());
  ASSERT_TRUE(test) << test.error().text();

  TavolinAgentTest compiled{.name = "t", .timeout = "30s", .script = "s", .script_hash = "h"};
  compiled.files["stale"] = FileContent{FileEncoding::Text, "old"};
  compile_files_and_evidence(test.value(), compiled);
  // Same alternative and same string for every file, in byte order of the names (upper case
  // first); a base64 text that would not decode is carried as it is.
  const std::string written = json::write_compact(compiled);
  EXPECT_EQ(written, R"({"name":"t","timeout":"30s","evidence":"always","script":"s","script_hash":"h",)"
                     R"("files":{"B.txt":{"text":""},"a b.txt":{"text":"line\n"},"e.bin":{"base64":""},)"
                     R"("z.bin":{"base64":"not base64!"}}})");
  EXPECT_THAT(json::read_text<TavolinAgentTest>(written), HasValue(compiled));

  // A document without evidence and files: the compiled test keeps failures' evidence, no files.
  auto bare = read_with_path<spec::Test>(json::Value::object({{"timeout", "1s"}, {"script", "s"}}));
  ASSERT_TRUE(bare) << bare.error().text();
  compiled.evidence = EvidenceMode::Trace;
  compile_files_and_evidence(bare.value(), compiled);
  EXPECT_EQ(json::write_compact(compiled), kMinimalWritten);
}

}  // namespace
}  // namespace tav::spec
