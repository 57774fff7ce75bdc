/*
 * Builds the full product of the value lists one key at a time, then removes the combinations that
 * an exclude entry matches.
 */
#include "spec/rules/matrix.h"

#include <algorithm>
#include <utility>

namespace tav::spec {
namespace {

bool entry_matches(const MatrixCombination& combination, const MatrixCombination& entry) {
  // all_of is true for an empty range, so without this line an empty entry would exclude every
  // combination.
  if (entry.empty()) return false;
  return std::all_of(entry.begin(), entry.end(), [&](const auto& condition) {
    const auto found = combination.find(condition.first);
    return found != combination.end() && json::strictly_equal(found->second, condition.second);
  });
}

}  // namespace

std::vector<MatrixCombination> expand_matrix(const MatrixValues& matrix,
                                             const std::vector<MatrixCombination>& exclude) {
  if (matrix.empty()) return {};
  // The single empty combination is the seed that each key extends; with no keys it would itself
  // be returned, hence the early return above.
  std::vector<MatrixCombination> combinations(1);
  // With a = [1, 2] and b = [3, 4] the result runs (1,3), (1,4), (2,3), (2,4). A key without
  // values leaves `extended` empty, and later keys cannot refill it.
  for (const auto& [key, values] : matrix) {
    std::vector<MatrixCombination> extended;
    extended.reserve(combinations.size() * values.size());
    for (const MatrixCombination& combination : combinations) {
      for (const json::Value& value : values) {
        MatrixCombination next = combination;
        next.emplace(key, value);
        extended.push_back(std::move(next));
      }
    }
    combinations = std::move(extended);
  }
  std::erase_if(combinations, [&](const MatrixCombination& combination) {
    return matrix_exclude_matches(combination, exclude);
  });
  return combinations;
}

bool matrix_exclude_matches(const MatrixCombination& combination,
                            const std::vector<MatrixCombination>& exclude) {
  return std::any_of(exclude.begin(), exclude.end(),
                     [&](const MatrixCombination& entry) { return entry_matches(combination, entry); });
}

}  // namespace tav::spec
