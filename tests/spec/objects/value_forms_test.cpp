/*
 * Checks the values that have a form of their own instead of a plain table of members: parameter
 * references, file contents, test secrets and the evidence mode, along with plain numbers,
 * booleans and raw JSON. The first test runs a table of cases through the generic reading and
 * writing, the second calls the functions of each form directly. Both share the message constants
 * below, so the two routes are held to the same wording.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "object_cases.h"
#include "spec/objects/value_forms.h"
#include "testing/result_matchers.h"

namespace tav::spec {
namespace {

using tav::testing::FailsWith;
using tav::testing::HasValue;
using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// One message covers each way a reference can be wrong, be it a missing param, an extra key or a
// wrong type, so it carries no hint about which one it was.
constexpr const char* kParamRefMessage = R"(expected a string or { param = "<name>", format = "…{}…" })";
constexpr const char* kFileMessage = R"(a file is { text = "…" } or { base64 = "…" })";
constexpr const char* kSecretMessage = R"(a secret is { secretRef = "<Secret>" } or { required = true })";
// Used when the value is no string at all. A string that isn't a known mode gets a different
// message, which quotes it.
constexpr const char* kEvidenceMessage = R"(evidence is "off", "failure", "trace" or "always")";

// These forms accept exactly one shape at a time. File content has either text or base64, and a
// secret has either secretRef or required, so giving both keys fails just as giving none does.
// required can only be true: false is refused instead of being read as an optional secret.
TEST(ValueForms, ReadWriteAndReadBack) {
  // Content is not examined: a format without {} and base64 text that can't be decoded both pass.
  // An unknown evidence mode is quoted with escapes, so a quote and a line break in it appear as
  // \" and \n and the message stays on one line. The number rows sit at the edges of their types:
  // 65535 is the largest u16 and 65536 fails as an invalid value, whereas 12.5 for a u32 fails as
  // an invalid type.
  const ObjectCase kCases[] = {
      {object<ParamRef>, R"("https://a.example")", writes, R"("https://a.example")"},
      {object<ParamRef>, R"({"param": "base"})", writes, R"({"param": "base"})"},
      {object<ParamRef>, R"({"param": "base", "format": "{}/login"})", writes,
       R"({"format": "{}/login", "param": "base"})"},
      {object<ParamRef>, R"({"param": "base", "format": "no placeholder"})", writes,
       R"({"format": "no placeholder", "param": "base"})"},
      {object<ParamRef>, R"({"format": "{}"})", fails, kParamRefMessage},
      {object<ParamRef>, R"({"param": "base", "path": "/"})", fails, kParamRefMessage},
      {object<ParamRef>, R"({"param": 5})", fails, kParamRefMessage},
      {object<ParamRef>, R"({"param": "p", "format": 5})", fails, kParamRefMessage},
      {object<ParamRef>, R"({})", fails, kParamRefMessage},
      {object<ParamRef>, R"(5)", fails, kParamRefMessage},
      {object<ParamRef>, R"(["p"])", fails, kParamRefMessage},
      {object<std::optional<ParamRef>>, R"(null)", writes, R"(null)"},

      {object<FileContent>, R"({"text": ""})", writes, R"({"text": ""})"},
      {object<FileContent>, R"({"base64": ""})", writes, R"({"base64": ""})"},
      {object<FileContent>, R"({"base64": "%% not base64"})", writes, R"({"base64": "%% not base64"})"},
      {object<FileContent>, R"({"text": "a", "base64": "YQ=="})", fails, kFileMessage},
      {object<FileContent>, R"({"text": 1})", fails, kFileMessage},
      {object<FileContent>, R"({"text": null})", fails, kFileMessage},
      {object<FileContent>, R"({"Text": "a"})", fails, kFileMessage},
      {object<FileContent>, R"({"data": "a"})", fails, kFileMessage},
      {object<FileContent>, R"({})", fails, kFileMessage},
      {object<FileContent>, R"("a")", fails, kFileMessage},
      {object<FileContent>, R"(["a"])", fails, kFileMessage},

      {object<TestSecret>, R"({"secretRef": "db"})", writes, R"({"secretRef": "db"})"},
      {object<TestSecret>, R"({"required": true})", writes, R"({"required": true})"},
      {object<TestSecret>, R"({"required": false})", fails, kSecretMessage},
      {object<TestSecret>, R"({"required": "yes"})", fails, kSecretMessage},
      {object<TestSecret>, R"({"secretRef": 1})", fails, kSecretMessage},
      {object<TestSecret>, R"({"secretRef": "db", "required": true})", fails, kSecretMessage},
      {object<TestSecret>, R"({})", fails, kSecretMessage},
      {object<TestSecret>, R"("db")", fails, kSecretMessage},

      {object<EvidenceMode>, R"("always")", writes, R"("always")"},
      {object<EvidenceMode>, R"("off")", writes, R"("off")"},
      {object<EvidenceMode>, R"("Always")", fails,
       R"(evidence "Always" is not "off", "failure", "trace" or "always")"},
      {object<EvidenceMode>, R"("")", fails, R"(evidence "" is not "off", "failure", "trace" or "always")"},
      {object<EvidenceMode>, R"(" trace")", fails,
       R"(evidence " trace" is not "off", "failure", "trace" or "always")"},
      {object<EvidenceMode>, R"("a\"b\nc")", fails,
       R"(evidence "a\"b\nc" is not "off", "failure", "trace" or "always")"},
      {object<EvidenceMode>, R"(true)", fails, kEvidenceMessage},
      {object<EvidenceMode>, R"(null)", fails, kEvidenceMessage},
      {object<EvidenceMode>, R"(1)", fails, kEvidenceMessage},
      {object<EvidenceMode>, R"(["trace"])", fails, kEvidenceMessage},
      {object<EvidenceMode>, R"({"trace": null})", fails, kEvidenceMessage},

      // Plain values.
      {object<double>, R"(52)", writes, R"(52.0)"},
      {object<double>, R"("52")", fails, R"(invalid type: string "52", expected f64)"},
      {object<std::uint16_t>, R"(65535)", writes, R"(65535)"},
      {object<std::uint16_t>, R"(65536)", fails, "invalid value: integer `65536`, expected u16"},
      {object<std::uint32_t>, R"(4294967295)", writes, R"(4294967295)"},
      {object<std::uint32_t>, R"(-1)", fails, "invalid value: integer `-1`, expected u32"},
      {object<std::uint32_t>, R"(12.5)", fails, "invalid type: floating point `12.5`, expected u32"},
      {object<bool>, R"("true")", fails, R"(invalid type: string "true", expected a boolean)"},
      {object<std::optional<json::Value>>, R"(null)", writes, R"(null)"},
      {object<std::optional<json::Value>>, R"({"b": [1, 2.5], "a": null})", writes,
       R"({"a": null, "b": [1, 2.5]})"},
  };
  testing::run_object_cases(kCases);
}

TEST(ValueForms, EntryPointsOnWholeValues) {
  // A bare string becomes a literal, never the name of a parameter; that takes a table with param.
  EXPECT_THAT(deserialize_param_ref(json::Value("x")), HasValue(ParamRef::literal("x")));
  EXPECT_THAT(deserialize_test_secret(json::parse(R"({"secretRef": "db"})").value()),
              HasValue(TestSecret::reference("db")));
  EXPECT_THAT(deserialize_file_content(json::Value(1)), FailsWith(kFileMessage));
  // The size is in bytes: the message has 44 characters, and each of its two ellipses takes three
  // bytes in UTF-8, which gives 42 + 2 * 3 = 48. An ellipsis typed as three dots would give the
  // same size.
  EXPECT_EQ(std::string_view(kFileMessage).size(), 48u);
  // This entry point takes the name itself, so it can only fail with the message that quotes it.
  // The one for a whole JSON value, called below with null, can also meet a value that is no
  // string.
  EXPECT_THAT(evidence_mode_from_name("trace"), HasValue(EvidenceMode::Trace));
  EXPECT_THAT(evidence_mode_from_name("TRACE"),
              FailsWith(R"(evidence "TRACE" is not "off", "failure", "trace" or "always")"));
  EXPECT_THAT(deserialize_evidence_mode(json::Value(nullptr)), FailsWith(kEvidenceMessage));

  // The writers are compared as JSON values and not as text, so spacing plays no part. A literal
  // goes back to a bare string and a parameter without a format to a table with param alone.
  EXPECT_EQ(serialize_param_ref(ParamRef::parameter("base")), json::parse(R"({"param": "base"})").value());
  EXPECT_EQ(serialize_param_ref(ParamRef::literal("x")), json::Value("x"));
  EXPECT_EQ(write_test_secret(TestSecret::required()), json::parse(R"({"required": true})").value());
  // The encoding decides the key, and the data is passed through: YQ== stays as it is under base64
  // and is not decoded.
  EXPECT_EQ(write_file_content(FileContent{FileEncoding::Base64, "YQ=="}),
            json::parse(R"({"base64": "YQ=="})").value());
  EXPECT_EQ(write_evidence_mode(EvidenceMode::Failure), json::Value("failure"));
}

}  // namespace
}  // namespace tav::spec
