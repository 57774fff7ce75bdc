/*
 * Fixes the order, the count and the exclusions of expand_matrix, which makes one combination for
 * every choice of one value per key. Where order matters, texts renders the combinations as
 * strings; elsewhere only their number is compared. matrix_exclude_matches is also called
 * directly, on list values.
 */
#include "spec/rules/matrix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tav::spec {
namespace {

// Values are written as compact JSON, which keeps the number 1 apart from the string "1". The
// blank after each pair stays at the end too, so expected texts read like 'a=1 b="x" '.
std::vector<std::string> texts(const std::vector<MatrixCombination>& combinations) {
  std::vector<std::string> result;
  for (const MatrixCombination& combination : combinations) {
    std::string text;
    for (const auto& [key, value] : combination) text += key + "=" + json::write_compact(value) + " ";
    result.push_back(text);
  }
  return result;
}

// The matrix lists b before a, yet a leads the result, so the order comes from the keys and not
// from how the matrix was written. Values keep the order of their list.
TEST(ExpandMatrix, CountsWithTheFirstKeyInByteOrderChangingSlowest) {
  const MatrixValues matrix = {{"b", {"x", "y"}}, {"a", {1, 2}}};
  EXPECT_EQ(texts(expand_matrix(matrix, {})),
            (std::vector<std::string>{"a=1 b=\"x\" ", "a=1 b=\"y\" ", "a=2 b=\"x\" ", "a=2 b=\"y\" "}));
  EXPECT_EQ(texts(expand_matrix({{"k", {1, 2, 3}}}, {})), (std::vector<std::string>{"k=1 ", "k=2 ", "k=3 "}));
}

// A list without values leaves 1 x 0 = 0 choices. No keys at all also gives nothing, where a plain
// product would give one empty combination.
TEST(ExpandMatrix, YieldsNothingForAnEmptyMatrixOrAnEmptyList) {
  EXPECT_TRUE(expand_matrix({}, {}).empty());
  EXPECT_TRUE(expand_matrix({{"a", {1}}, {"b", {}}}, {}).empty());
}

TEST(ExpandMatrix, DropsEveryCombinationThatAnExcludeEntryMatches) {
  const MatrixValues matrix = {{"a", {1, 2}}, {"b", {"x", "y"}}};
  EXPECT_EQ(texts(expand_matrix(matrix, {{{"a", 1}}})),
            (std::vector<std::string>{"a=2 b=\"x\" ", "a=2 b=\"y\" "}));
  // Every pair of an entry has to match. Only a=1 with b="y" does, so 4 - 1 = 3 combinations stay.
  EXPECT_EQ(texts(expand_matrix(matrix, {{{"a", 1}, {"b", "y"}}})).size(), 3u);
  // A key outside the matrix, an empty entry and a float against an integer match nothing.
  EXPECT_EQ(expand_matrix(matrix, {{{"c", 1}}}).size(), 4u);
  EXPECT_EQ(expand_matrix(matrix, {MatrixCombination{}}).size(), 4u);
  EXPECT_EQ(expand_matrix(matrix, {{{"a", 1.0}}}).size(), 4u);
  // Separate entries each drop their own matches: the first removes a=1, the second a=2, and
  // nothing is left.
  EXPECT_TRUE(expand_matrix(matrix, {{{"a", 1}}, {{"a", 2}}}).empty());
}

// Element order counts in a list, so [1, "a"] and ["a", 1] differ. In the third call n matches but
// the list does not, and the entry as a whole fails.
TEST(MatrixExcludeMatches, ComparesListsAndTablesWhole) {
  const MatrixCombination combination = {{"list", json::Value::array({1, "a"})}, {"n", 1}};
  EXPECT_TRUE(matrix_exclude_matches(combination, {{{"list", json::Value::array({1, "a"})}}}));
  EXPECT_FALSE(matrix_exclude_matches(combination, {{{"list", json::Value::array({"a", 1})}}}));
  EXPECT_FALSE(matrix_exclude_matches(combination, {{{"n", 1}, {"list", json::Value::array({1})}}}));
  EXPECT_FALSE(matrix_exclude_matches(combination, {}));
}

}  // namespace
}  // namespace tav::spec
