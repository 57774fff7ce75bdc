/*
 * Table tests for reading Environment and Monitor from JSON and writing them back. A row names the
 * object type, the input, whether reading should succeed, and the expected JSON or message;
 * run_object_cases gets the whole table. Both types can also be given as an array, whose values
 * fill the fields in a fixed order.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/environment.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

TEST(EnvironmentAndMonitor, ReadWriteAndReadBack) {
  // Monitor needs test, interval and selector; the other three may be left out, so an array of
  // three values is enough and one of two stops at length 2. A null timeout counts as absent, but
  // a null test or selector is an error. Interval is kept as text whatever its form, as "soon"
  // shows. The values field must be a map, so the array form that works for a whole object is
  // refused there.
  const ObjectCase kCases[] = {
      {object<Environment>, R"({})", writes, R"({})"},
      {object<Environment>, R"([])", writes, R"({})"},
      {object<Environment>, R"([{}])", writes, R"({"selector": {}})"},
      {object<Environment>, R"({"values": {"b": 1, "a": {"secretRef": "db"}, "c": [1.5, "x"]}})", writes,
       R"({"values": {"a": {"secretRef": "db"}, "b": 1, "c": [1.5, "x"]}})"},
      {object<Environment>, R"({"colour": "red"})", fails,
       "colour: unknown field `colour`, expected `selector` or `values`"},
      {object<Environment>, R"({"values": []})", fails, "values: invalid type: sequence, expected a map"},
      {object<Environment>, R"("prod")", fails,
       R"(invalid type: string "prod", expected struct Environment)"},

      {object<Monitor>, R"({"test": "t", "interval": "soon", "selector": {}})", writes,
       R"({"interval": "soon", "selector": {}, "test": "t"})"},
      {object<Monitor>,
       R"({"test": "t", "interval": "1m", "selector": {}, "timeout": null, "environment": "e",
                            "params": {"n": 1}})",
       writes, R"({"environment": "e", "interval": "1m", "params": {"n": 1}, "selector": {}, "test": "t"})"},
      {object<Monitor>, R"({"test": "t"})", fails, "missing field `interval`"},
      {object<Monitor>, R"({"test": "t", "interval": "1m"})", fails, "missing field `selector`"},
      {object<Monitor>, R"({"test": "t", "interval": "1m", "selector": null})", fails,
       "selector: selector must be a table"},
      {object<Monitor>, R"({"test": null, "interval": "1m", "selector": {}})", fails,
       "test: invalid type: null, expected a string"},
      {object<Monitor>, R"(["t", "1m"])", fails, "invalid length 2, expected struct Monitor with 6 elements"},
      {object<Monitor>, R"(["t", "1m", {"matchLabels": {"a": "b"}}])", writes,
       R"({"interval": "1m", "selector": {"matchLabels": {"a": "b"}}, "test": "t"})"},
      {object<Monitor>, R"({"test": "t", "interval": "1m", "selector": {}, "every": "1m"})", fails,
       "every: unknown field `every`, expected one of `test`, `interval`, `selector`, `timeout`, "
       "`environment`, "
       "`params`"},
  };
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
