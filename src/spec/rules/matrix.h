// The combinations of a suite's matrix: one value per matrix key, every combination that no
// `matrixExclude` entry matches, the first key (in byte order) changing slowest.
//
// The suite rules bound the matrix (at most 32 combinations) before calling; here the count is the
// product of the list lengths and nothing is shared between combinations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json/value.h"

namespace tav::spec {

using MatrixValues = std::map<std::string, std::vector<json::Value>>;
using MatrixCombination = std::map<std::string, json::Value>;

// The remaining combinations in counting order. An empty matrix, or a key without values, yields
// none.
std::vector<MatrixCombination> expand_matrix(const MatrixValues& matrix,
                                             const std::vector<MatrixCombination>& exclude);

// Whether an entry of `exclude` matches `combination`: an entry with at least one key, each a key of
// the combination holding an equal value (an integer never equals a float: 1 is not 1.0).
bool matrix_exclude_matches(const MatrixCombination& combination,
                            const std::vector<MatrixCombination>& exclude);

}  // namespace tav::spec
