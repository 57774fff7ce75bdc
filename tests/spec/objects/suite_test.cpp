/*
 * Runs a table of JSON inputs through the readers and writers of suites and the small types around
 * them: notifications, case rows, parameters, forEach and use defaults. Each row names a type
 * through object<T>, gives the input and says whether it writes or fails, followed by the JSON
 * expected back or the error text. The rows are plain data; nothing is read until the finished
 * table goes to run_object_cases.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/param.h"
#include "spec/objects/suite.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// A suite has no required key, so both {} and [] read as an empty one. What null means depends on
// the key: it unsets setup and maxParallel, but is a type error for retries and tests, which have
// a plain default instead of an unset state. That is also why maxParallel 0 survives writing while
// retries 0 disappears. A change that makes a key optional, or gives it a default, has to be
// reflected in these rows.
TEST(SuiteObjects, ReadWriteAndReadBack) {
  // An array fills the members in their declared order, and members left off at the end keep their
  // defaults. For Param, ["list", true, ["a", {"b": 1.5}]] sets type, required and default. The
  // array has to reach the last required member: ["github"] stops before url and fails with length
  // 1, although the message names all 6 elements. An enum may also be given as a table with a null
  // value, so {"webhook": null} is written back as "webhook". Param does not compare default with
  // type, which is why a string parameter with default 5 is accepted.
  const ObjectCase kCases[] = {
      {object<Suite>, R"({})", writes, R"({})"},
      {object<Suite>, R"([])", writes, R"({})"},
      // retries 0 and failFast false are left out; maxParallel 0 is not unset and is written.
      {object<Suite>, R"({"retries": 0, "failFast": false, "maxParallel": 0})", writes,
       R"({"maxParallel": 0})"},
      {object<Suite>, R"({"retries": 7, "failFast": true})", writes, R"({"failFast": true, "retries": 7})"},
      {object<Suite>, R"({"retries": -1})", fails, "retries: invalid value: integer `-1`, expected u32"},
      {object<Suite>, R"({"retries": 1.0})", fails,
       "retries: invalid type: floating point `1.0`, expected u32"},
      {object<Suite>, R"({"retries": null})", fails, "retries: invalid type: null, expected u32"},
      {object<Suite>, R"({"tests": null})", fails, "tests: invalid type: null, expected a sequence"},
      {object<Suite>, R"({"failFast": "yes"})", fails,
       R"(failFast: invalid type: string "yes", expected a boolean)"},
      {object<Suite>, R"({"setup": null, "maxParallel": null})", writes, R"({})"},
      {object<Suite>, R"({"matrix": {"size": [1, 2], "browser": ["chrome", "edge"]}})", writes,
       R"({"matrix": {"browser": ["chrome", "edge"], "size": [1, 2]}})"},
      {object<Suite>, R"({"matrix": {"browser": "chrome"}})", fails,
       R"(matrix.browser: invalid type: string "chrome", expected a sequence)"},
      {object<Suite>, R"({"matrixExclude": [{}, {"browser": "edge", "size": 2}]})", writes,
       R"({"matrixExclude": [{}, {"browser": "edge", "size": 2}]})"},
      {object<Suite>, R"({"matrixExclude": [{}, 5]})", fails,
       "matrixExclude[1]: invalid type: integer `5`, expected a map"},
      {object<Suite>, R"({"params": {"n": 3, "flags": {"b": true, "a": false}}})", writes,
       R"({"params": {"flags": {"a": false, "b": true}, "n": 3}})"},
      {object<Suite>, R"({"cases": [{"name": "eu"}, {"params": {"region": "eu"}}]})", fails,
       "cases[1]: missing field `name`"},
      {object<Suite>, R"({"tests": ["a", 1]})", fails,
       "tests[1]: invalid type: integer `1`, expected a string"},
      {object<Suite>, R"({"retry": 1})", fails,
       "retry: unknown field `retry`, expected one of `tests`, `testSelector`, `setup`, `teardown`, "
       "`selector`, "
       "`environment`, `params`, `matrix`, `matrixExclude`, `cases`, `quarantine`, `retries`, `maxParallel`, "
       "`failFast`, `schedule`, `timezone`, `notify`"},
      {object<Suite>, R"({"tests": ["a"], "testSelector": {}, "setup": "s", "teardown": "t", "selector": {},
                          "environment": "e", "cases": [{"name": "eu", "params": {"r": "eu"}}],
                          "quarantine": ["q"], "schedule": "0 * * * *", "timezone": "Europe/Berlin",
                          "notify": [{"kind": "github", "url": "u", "repo": "o/r"}]})",
       writes,
       R"({"cases": [{"name": "eu", "params": {"r": "eu"}}], "environment": "e",
           "notify": [{"kind": "github", "repo": "o/r", "url": "u"}], "quarantine": ["q"],
           "schedule": "0 * * * *", "selector": {}, "setup": "s", "teardown": "t", "testSelector": {},
           "tests": ["a"], "timezone": "Europe/Berlin"})"},

      {object<SuiteNotify>, R"({"kind": "webhook"})", fails, "missing field `url`"},
      {object<SuiteNotify>, R"({"url": "u"})", fails, "missing field `kind`"},
      {object<SuiteNotify>, R"({"kind": "slack", "url": "u"})", fails,
       "kind: unknown variant `slack`, expected one of `webhook`, `github`, `gitlab`"},
      {object<SuiteNotify>, R"(["github", "u"])", writes, R"({"kind": "github", "url": "u"})"},
      {object<SuiteNotify>, R"(["github"])", fails,
       "invalid length 1, expected struct SuiteNotify with 6 elements"},
      {object<SuiteNotify>, R"([])", fails, "invalid length 0, expected struct SuiteNotify with 6 elements"},
      {object<SuiteNotify>, R"({"kind": {"webhook": null}, "url": "u", "on": ["failed"], "secretRef": "hook",
                                "context": "ci"})",
       writes, R"({"context": "ci", "kind": "webhook", "on": ["failed"], "secretRef": "hook", "url": "u"})"},

      {object<SuiteCaseRow>, R"({"name": "eu"})", writes, R"({"name": "eu"})"},
      {object<SuiteCaseRow>, R"([])", fails,
       "invalid length 0, expected struct SuiteCaseRow with 2 elements"},

      {object<Param>, R"({"type": "integer"})", writes, R"({"type": "integer"})"},
      {object<Param>,
       R"({"type": "secret", "required": false, "alert": false, "values": [], "default": null})", writes,
       R"({"type": "secret"})"},
      {object<Param>, R"({"type": "string", "default": 5, "required": true, "alert": true, "values": ["a"],
                          "description": "d"})",
       writes,
       R"({"alert": true, "default": 5, "description": "d", "required": true, "type": "string",
           "values": ["a"]})"},
      {object<Param>, R"({"required": true})", fails, "missing field `type`"},
      {object<Param>, R"(["list", true, ["a", {"b": 1.5}]])", writes,
       R"({"default": ["a", {"b": 1.5}], "required": true, "type": "list"})"},
      {object<Param>, R"([])", fails, "invalid length 0, expected struct Param with 6 elements"},
      {object<Param>, R"({"type": "String"})", fails,
       "type: unknown variant `String`, expected one of `string`, `integer`, `number`, `boolean`, "
       "`duration`, "
       "`list`, `table`, `secret`"},

      {object<ForEach>, R"(["region"])", writes, R"({"param": "region"})"},
      {object<ForEach>, R"({"param": "hosts", "tag": "host"})", writes,
       R"({"param": "hosts", "tag": "host"})"},
      {object<ForEach>, R"([])", fails, "invalid length 0, expected struct ForEach with 2 elements"},

      {object<UseDefaults>, R"({"tags": {"team": "web"}})", writes, R"({"tags": {"team": "web"}})"},
      {object<UseDefaults>, R"([])", writes, R"({})"},
      {object<UseDefaults>, R"({"tags": {"team": 1}})", fails,
       "tags.team: invalid type: integer `1`, expected a string"},
      {object<UseDefaults>, R"({"labels": {}})", fails,
       "labels: unknown field `labels`, expected `tags` or `alertLabels`"},
  };
  // A new row in kCases is covered without further code. Expected JSON may be wrapped and indented
  // freely, as the longer rows are, but expected messages, such as the list of known keys after an
  // unknown one, have to follow the declared order of the members.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
