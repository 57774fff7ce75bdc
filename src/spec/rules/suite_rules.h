// The rules of Suite documents, in this order (every broken rule one finding; fields are keys of
// "spec", list positions from 0):
//
//    1 environment and params    "suite.environment", "suite.params" (env_params.h)
//    2 retries at most 2         "suite.retries"
//    3 maxParallel not 0         "suite.max_parallel"
//    4 tests or testSelector     "suite.tests"
//    5 each test name            "suite.test_name"  1 to 253 of a-z, 0-9, "*", "-", "."
//    6 setup, 7 teardown         "suite.setup", "suite.teardown"  object names
//    8 each quarantined test     "suite.quarantine"  test names
//    9 matrix                    "suite.matrix"  identifier keys, non-empty lists of parameter
//                                values, at most 32 combinations
//   10 matrixExclude             "suite.matrix_exclude"  entries of matrix keys and parameter values
//                                that leave at least one combination
//   11 cases                     "suite.cases"  at most 64; printable unique names of at most 128
//                                characters; identifier keys with parameter values
//   12 schedule                  "suite.schedule"  a five-field cron expression (cron.h)
//   13 timezone                  "suite.timezone"  only with a schedule; an IANA zone name
//   14 each notification         "suite.notify_url" (https:// with a host), "suite.notify_on"
//                                (passed, failed, error, cancelled), "suite.notify_secret",
//                                "suite.notify_repo" (owner/repo for github, given for gitlab),
//                                "suite.notify_context" (printable, at most 128 characters)
//
// A matrix that fails a rule of its own, or more than 32 combinations, is never expanded.
#pragma once

#include "spec/objects/suite.h"
#include "spec/rules/validator.h"

namespace tav::spec {

void check_suite(Validation& check, const Suite& suite);

inline constexpr std::uint32_t kMaxSuiteRetries = 2;
inline constexpr std::size_t kMaxSuiteCases = 64;
inline constexpr std::uint64_t kMaxMatrixCombinations = 32;

}  // namespace tav::spec
