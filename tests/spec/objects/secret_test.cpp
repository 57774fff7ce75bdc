/*
 * Pins how secrets, their sources and constraints, and alerts are read from JSON and written back.
 * Each row goes through `check_object` for its type, which either matches the error text or
 * compares the written form and then reads it again. Nested types are tested both inside `Secret`
 * and alone, so a fault appears with and without a path.
 */
#include <gtest/gtest.h>

#include "object_cases.h"
#include "spec/objects/secret.h"

namespace tav::spec {
namespace {

using testing::fails;
using testing::object;
using testing::ObjectCase;
using testing::writes;

// Defaults are not all written the same way: `minAssurance` and `charset` appear in the output
// even when the input omits them, while a false `allowInUnreviewed` disappears. The bounds of
// `maxLength` are tested at the largest u32, 4294967295, which passes, and one above it, which is
// an invalid value and not an invalid type.
TEST(SecretObjects, ReadWriteAndReadBack) {
  // The length in a short array's error is the position of the first required element that is
  // missing, not always the array's own size. For `Secret`, `[]` lets `minAssurance` default at
  // position 0 and fails at `grant`, giving 1. For `Alert`, two optional keys precede `window`, so
  // `[]` gives 2.
  const ObjectCase kCases[] = {
      // The default assurance is written; allowInUnreviewed false is not.
      {object<Secret>, R"({"grant": {}})", writes, R"({"grant": {}, "minAssurance": "low"})"},
      {object<Secret>, R"({"minAssurance": "high", "allowInUnreviewed": false})", fails,
       "missing field `grant`"},
      {object<Secret>, R"({"grant": {}, "source": {}})", fails, "source: missing field `connection`"},
      {object<Secret>, R"({"grant": {}, "source": {"connection": "vault", "path": 5}})", fails,
       "source.path: invalid type: integer `5`, expected a string"},
      {object<Secret>, R"({"grant": {}, "minAssurance": "medium"})", fails,
       "minAssurance: unknown variant `medium`, expected `low` or `high`"},
      {object<Secret>, R"([])", fails, "invalid length 1, expected struct Secret with 5 elements"},
      {object<Secret>, R"(["high", {}, [], ["vault", "kv/db", "password"], true])", writes,
       R"({"allowInUnreviewed": true, "constraints": {"charset": "any"}, "grant": {}, "minAssurance": "high",
           "source": {"connection": "vault", "key": "password", "path": "kv/db"}})"},
      {object<Secret>, R"({"grant": {}, "constraints": {}})", writes,
       R"({"constraints": {"charset": "any"}, "grant": {}, "minAssurance": "low"})"},

      {object<SecretSource>, R"(["vault"])", fails,
       "invalid length 1, expected struct SecretSource with 3 elements"},
      {object<SecretSource>, R"({"connection": "c", "path": "p", "key": null})", writes,
       R"({"connection": "c", "path": "p"})"},

      {object<SecretConstraints>, R"([])", writes, R"({"charset": "any"})"},
      {object<SecretConstraints>, R"({"charset": "printable", "maxLength": 4294967295})", writes,
       R"({"charset": "printable", "maxLength": 4294967295})"},
      {object<SecretConstraints>, R"({"maxLength": 4294967296})", fails,
       "maxLength: invalid value: integer `4294967296`, expected u32"},
      {object<SecretConstraints>, R"({"charset": "ascii"})", fails,
       "charset: unknown variant `ascii`, expected `any` or `printable`"},
      {object<SecretConstraints>, R"({"max": 1})", fails,
       "max: unknown field `max`, expected `charset` or `maxLength`"},

      {object<Alert>, R"({"window": "", "for": ""})", writes, R"({"for": "", "window": ""})"},
      {object<Alert>, R"({"window": "5m"})", fails, "missing field `for`"},
      {object<Alert>, R"({})", fails, "missing field `window`"},
      {object<Alert>, R"([])", fails, "invalid length 2, expected struct Alert with 7 elements"},
      {object<Alert>, R"([null, null, "5m"])", fails,
       "invalid length 3, expected struct Alert with 7 elements"},
      {object<Alert>, R"({"expr": "up == 0", "absent": "up", "window": "5m", "for": "1m", "summary": "s",
                          "description": "d", "labels": {"severity": "page"}})",
       writes,
       R"({"absent": "up", "description": "d", "expr": "up == 0", "for": "1m", "labels": {"severity": "page"},
           "summary": "s", "window": "5m"})"},
      {object<Alert>, R"({"window": "5m", "for": "1m", "labels": {"severity": 1}})", fails,
       "labels.severity: invalid type: integer `1`, expected a string"},
  };
  // Required means present, not filled: an `Alert` with empty `window` and `for` texts is
  // accepted, and both are written back.
  testing::run_object_cases(kCases);
}

}  // namespace
}  // namespace tav::spec
