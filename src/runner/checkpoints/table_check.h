// What `expectTable` expects of a table, and how a table read from the surface falls short of it.
//
// The expectation is read once per call; the comparison runs once per attempt that read a table
// and answers every way in which the table misses, in one text that becomes the reason of the
// checkpoint's failure. Texts are compared byte for byte, white space included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"
#include "desktop/protocol/capture.h"
#include "runner/api/step_error.h"

namespace tav::runner::checkpoints {

// Every member optional; a read expectation has at least one.
struct TableExpectation {
  std::optional<std::vector<std::string>> headers;
  std::optional<std::vector<std::vector<std::string>>> rows;
  std::optional<std::uint64_t> min_rows;
  std::optional<std::vector<std::string>> contains_row;

  friend bool operator==(const TableExpectation&, const TableExpectation&) = default;
};

// How many row and cell differences the comparison of `rows` reports, so that the reason of a
// large table stays short.
inline constexpr std::size_t kMaxRowProblems = 5;

// The second argument of `expectTable`: an object with some of headers, rows, minRows and
// containsRow. Refuses any other value, unknown members, entries that are not plain texts (secret
// handles named as such) and an object with none of the four.
api::StepResult<TableExpectation> read_table_expectation(const json::Value& value);

// Nothing when `table` meets every present member of `expected`, else the problems joined by "; ".
// Header cells and rows are counted from 0.
std::optional<std::string> compare_table(const TableExpectation& expected,
                                         const desktop::protocol::TableData& table);

}  // namespace tav::runner::checkpoints
