/*
 * Checks how test objects, their desktop section, shared script modules and secret references are
 * read from JSON and written back. The table pairs inputs with the JSON expected back or the error
 * text, and run_object_cases carries it out. Many rows put a bad value inside a nested part, to
 * show that the part's own message comes out with the path to it in front, as in secrets.db or
 * files.report.txt.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/test.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// spec::Test has to be qualified here. The body of a TEST is a member of a class derived from
// ::testing::Test, so a plain Test would name that base class instead of the object type. A test
// needs only timeout and script, yet its written form has a third key, because the evidence mode
// is written even when it was not given and is then "failure".
TEST(TestObjects, ReadWriteAndReadBack) {
  // In the array form script is the tenth of 11 members. Nine elements therefore fail with
  // "invalid length 9", while ten are enough, since files may be left off. Null unsets selector
  // but is refused for evidence, which has a default and no unset state. Text values are kept as
  // given: the timeout "forever" and base64 content that isn't base64 both read without error, and
  // the environment "prod" listed twice stays twice. Lists keep their order, while the maps for
  // secrets and files come back sorted by key.
  const ObjectCase kCases[] = {
      // The two required keys alone: the written form adds the evidence mode only.
      {object<spec::Test>, R"({"timeout": "30s", "script": ""})", writes,
       R"({"evidence": "failure", "script": "", "timeout": "30s"})"},
      {object<spec::Test>, R"({})", fails, "missing field `timeout`"},
      {object<spec::Test>, R"({"timeout": "1m"})", fails, "missing field `script`"},
      {object<spec::Test>, R"({"timeout": 90, "script": "s"})", fails,
       "timeout: invalid type: integer `90`, expected a string"},
      {object<spec::Test>, R"({"timeout": "forever", "script": "s"})", writes,
       R"({"evidence": "failure", "script": "s", "timeout": "forever"})"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "evidence": "Failure"})", fails,
       R"(evidence: evidence "Failure" is not "off", "failure", "trace" or "always")"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "evidence": null})", fails,
       R"(evidence: evidence is "off", "failure", "trace" or "always")"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "selector": {"matchLabel": {}}})", fails,
       R"(selector: unknown selector field "matchLabel")"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "selector": null})", writes,
       R"({"evidence": "failure", "script": "s", "timeout": "1m"})"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "secrets": {"db": {"required": false}}})",
       fails, R"(secrets.db: a secret is { secretRef = "<Secret>" } or { required = true })"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "files": {"report.txt": {"text": 1}}})", fails,
       R"(files.report.txt: a file is { text = "…" } or { base64 = "…" })"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "params": {"n": {"required": true}}})", fails,
       "params.n: missing field `type`"},
      {object<spec::Test>, R"(["1m", null, [], null, null, "failure", {}, {}, []])", fails,
       "invalid length 9, expected struct Test with 11 elements"},
      {object<spec::Test>, R"(["1m", null, [], null, null, "trace", {}, {}, [], "s"])", writes,
       R"({"evidence": "trace", "script": "s", "timeout": "1m"})"},
      // Every key given: each is written back, maps in key order.
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "selector": {"matchLabels": {"team": "web"}},
                         "environments": ["prod", "prod"], "browser": {"startUrl": "u"},
                         "desktop": {"app": "calc"}, "evidence": "always",
                         "secrets": {"b": {"required": true}, "a": {"secretRef": "db"}},
                         "params": {"n": {"type": "integer", "default": 3}}, "imports": ["lib"],
                         "files": {"x.bin": {"base64": "not base64!"}, "a.txt": {"text": ""}}})",
       writes,
       R"({"browser": {"allowHosts": [], "startUrl": "u"}, "desktop": {"app": "calc"},
           "environments": ["prod", "prod"], "evidence": "always",
           "files": {"a.txt": {"text": ""}, "x.bin": {"base64": "not base64!"}}, "imports": ["lib"],
           "params": {"n": {"default": 3, "type": "integer"}}, "script": "s",
           "secrets": {"a": {"secretRef": "db"}, "b": {"required": true}},
           "selector": {"matchLabels": {"team": "web"}}, "timeout": "1m"})"},
      {object<spec::Test>, R"({"timeout": "1m", "script": "s", "Script": "t"})", fails,
       "Script: unknown field `Script`, expected one of `timeout`, `selector`, `environments`, `browser`, "
       "`desktop`, `evidence`, `secrets`, `params`, `imports`, `script`, `files`"},

      {object<TestDesktop>, R"([{"param": "app"}])", writes, R"({"app": {"param": "app"}})"},
      {object<TestDesktop>, R"({"app": "calc", "args": ["-x", {"param": "p", "format": "--p={}"}],
                                "allowHosts": ["h"]})",
       writes, R"({"allowHosts": ["h"], "app": "calc", "args": ["-x", {"format": "--p={}", "param": "p"}]})"},
      {object<TestDesktop>, R"([])", fails, "invalid length 0, expected struct TestDesktop with 3 elements"},
      {object<TestDesktop>, R"({"app": "a", "argv": []})", fails,
       "argv: unknown field `argv`, expected one of `app`, `args`, `allowHosts`"},

      {object<TestModule>, R"({"script": "export const a = 1;"})", writes,
       R"({"script": "export const a = 1;"})"},
      {object<TestModule>, R"(["x"])", writes, R"({"script": "x"})"},
      {object<TestModule>, R"([])", fails, "invalid length 0, expected struct TestModule with 1 element"},
      {object<TestModule>, R"({"script": "x", "name": "m"})", fails,
       "name: unknown field `name`, expected `script`"},

      {object<SecretRef>, R"({"secretRef": "db"})", writes, R"({"secretRef": "db"})"},
      {object<SecretRef>, R"({"name": "db"})", fails, "name: unknown field `name`, expected `secretRef`"},
      {object<SecretRef>, R"(["db", "x"])", fails, "invalid length 2, expected fewer elements in array"},
  };
  // Keys are matched with their case, so the row with both script and Script fails on the second.
  // A new member of Test also changes the element count and the key list in the messages above.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
