/*
 * Reads the expectation of `expectTable` from JSON and compares a table with it. Reading stops at
 * the first problem, since a wrong call cannot be judged, whereas comparing goes through every
 * present part and gathers the problems in one list. Each check function appends to that list and
 * leaves it untouched when its part is met, so an empty list at the end means a match. Present and
 * empty differ throughout: an absent member is not checked, an empty array is.
 */
#include "runner/checkpoints/table_check.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json/value.h"
#include "base/text/quote.h"
#include "runner/checkpoints/options.h"

namespace tav::runner::checkpoints {
namespace {

// Serves both as the test for unknown members and as the list printed in its message, so the two
// cannot drift apart.
constexpr std::array<std::string_view, 4> kExpectationFields = {"headers", "rows", "minRows", "containsRow"};

// `name` is the path shown in messages, such as "containsRow" or "rows[2]". An empty array is
// accepted and gives an empty list.
api::StepResult<std::vector<std::string>> read_string_list(std::string_view name, const json::Value& value) {
  if (!value.is_array())
    return api::StepError::error(fmt::format("expectTable: {} must be an array of strings", name));
  std::vector<std::string> texts;
  texts.reserve(value.size());
  for (const json::Value& entry : value) {
    if (entry.is_string()) {
      texts.push_back(entry.get<std::string>());
      continue;
    }
    // Tested before the general refusal, because that one writes the entry out as JSON and would
    // put the handle's content into the message.
    if (is_secret_handle(entry)) {
      return api::StepError::error(
          fmt::format("expectTable: {} entries must be plain strings, never secrets", name));
    }
    return api::StepError::error(
        fmt::format("expectTable: {} entries must be strings, not {}", name, json::write_compact(entry)));
  }
  return texts;
}

// A member that is absent and one that is null both leave the expectation without it.
const json::Value* present_member(const json::Value& object, const char* name) {
  // The pointer answered leads into `object`, so it is usable only while that object lives
  // unchanged.
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) return nullptr;
  return &*member;
}

api::StepResult<std::uint64_t> read_min_rows(const json::Value& value) {
  // Only an integer written without fraction or exponent is read as one by the JSON reader.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Accepts a non-negative integer that is stored as a signed one. A number held as floating
  // point, such as 3.0, passes neither test and is refused.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return api::StepError::error("expectTable: minRows must be a non-negative integer");
}

void check_headers(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                   std::vector<std::string>& problems) {
  // Number, order and text of the headers must all agree.
  if (expected == actual) return;
  std::string suffix;
  const std::size_t shorter = std::min(expected.size(), actual.size());
  // Only the first differing column is named. When one list is merely the start of the other, as
  // with [A, B] against [A], no column differs and the suffix stays empty.
  for (std::size_t column = 0; column < shorter; ++column) {
    if (expected[column] == actual[column]) continue;
    suffix = fmt::format(" (col {}: expected {}, got {})", column, text::quoted(expected[column]),
                         text::quoted(actual[column]));
    break;
  }
  problems.push_back(fmt::format("headers mismatch: expected {}, got {}{}", api::quoted_list(expected),
                                 api::quoted_list(actual), suffix));
}

void check_rows(const std::vector<std::vector<std::string>>& expected,
                const desktop::protocol::TableData& table, std::vector<std::string>& problems) {
  const auto& actual = table.rows;
  // A wrong row count does not end the check: the rows that both sides have are still compared.
  // This problem goes straight to `problems`, so it does not use up the limit on row differences.
  if (expected.size() != actual.size()) {
    problems.push_back(
        fmt::format("row count mismatch: expected {} rows, got {}", expected.size(), actual.size()));
  }
  std::vector<std::string> row_problems;
  const std::size_t compared = std::min(expected.size(), actual.size());
  // Both loops test the limit, so it also holds within a row: a single row with seven wrong cells
  // reports the first five.
  for (std::size_t row = 0; row < compared && row_problems.size() < kMaxRowProblems; ++row) {
    const auto& want = expected[row];
    const auto& got = actual[row];
    // Rows of different width count as one problem and are shown whole, without a comparison of
    // their cells.
    if (want.size() != got.size()) {
      row_problems.push_back(fmt::format("row {}: expected {} cols {}, got {} cols {}", row, want.size(),
                                         api::quoted_list(want), got.size(), api::quoted_list(got)));
      continue;
    }
    for (std::size_t column = 0; column < want.size() && row_problems.size() < kMaxRowProblems; ++column) {
      if (want[column] == got[column]) continue;
      // The header text is added only where the table has one for this column; cells beyond the
      // last header are named by number alone.
      const std::string header = column < table.headers.size()
                                     ? fmt::format(" ({})", text::quoted(table.headers[column]))
                                     : std::string();
      row_problems.push_back(fmt::format("row {} col {}{}: expected {}, got {}", row, column, header,
                                         text::quoted(want[column]), text::quoted(got[column])));
    }
  }
  if (!row_problems.empty()) problems.push_back(fmt::format("{}", fmt::join(row_problems, "; ")));
}

void check_contains_row(const std::vector<std::string>& wanted, const desktop::protocol::TableData& table,
                        std::vector<std::string>& problems) {
  const auto& rows = table.rows;
  // Has to return here, since the message at the end reads `rows[closest]`, which needs at least
  // one row.
  if (rows.empty()) {
    problems.push_back(
        fmt::format("no row matched {} (checked 0 rows; table has 0 rows)", api::quoted_list(wanted)));
    return;
  }
  // A match is a whole row with the same number of cells, all equal and in the same order.
  if (std::find(rows.begin(), rows.end(), wanted) != rows.end()) return;
  // The closest row is the one with the most cells equal at the same position. For a wanted [a,
  // b], the rows [a, x] and [y, b] both score 1, so row 1 is named. If no cell agrees anywhere,
  // every score is 0 and the last row is named.
  std::size_t closest = 0;
  std::size_t best_score = 0;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const std::size_t shorter = std::min(rows[row].size(), wanted.size());
    std::size_t score = 0;
    for (std::size_t column = 0; column < shorter; ++column)
      score += rows[row][column] == wanted[column] ? 1 : 0;
    // Ties go to the later row.
    if (score >= best_score) {
      best_score = score;
      closest = row;
    }
  }
  problems.push_back(fmt::format("no row matched {} (checked {} rows; closest row {} was {})",
                                 api::quoted_list(wanted), rows.size(), closest,
                                 api::quoted_list(rows[closest])));
}

}  // namespace

api::StepResult<TableExpectation> read_table_expectation(const json::Value& value) {
  if (!value.is_object()) {
    return api::StepError::error(
        "expectTable needs an expectation object such as { headers, rows, minRows, containsRow }");
  }
  // Objects keep their members in byte order of the names, so the first unknown one is reported.
  for (const auto& [name, member] : value.items()) {
    if (std::find(kExpectationFields.begin(), kExpectationFields.end(), name) != kExpectationFields.end())
      continue;
    return api::StepError::error(fmt::format("expectTable: unknown field {} (known: {})", text::quoted(name),
                                             fmt::join(kExpectationFields, ", ")));
  }
  TableExpectation expected;
  // The members are read in a fixed order, whatever the order in the object, so a bad `headers` is
  // reported before a bad `rows`.
  if (const json::Value* headers = present_member(value, "headers")) {
    TAV_TRY(expected.headers, read_string_list("headers", *headers));
  }
  if (const json::Value* rows = present_member(value, "rows")) {
    if (!rows->is_array())
      return api::StepError::error("expectTable: rows must be an array of string arrays");
    std::vector<std::vector<std::string>> read_rows;
    read_rows.reserve(rows->size());
    for (std::size_t index = 0; index < rows->size(); ++index) {
      // The index becomes part of the name, so a number in the second row gives "rows[1] entries
      // must be strings".
      TAV_TRY(auto row, read_string_list(fmt::format("rows[{}]", index), (*rows)[index]));
      read_rows.push_back(std::move(row));
    }
    // Set even when the array is empty, and `rows: []` then demands a table without rows.
    expected.rows = std::move(read_rows);
  }
  if (const json::Value* min_rows = present_member(value, "minRows")) {
    TAV_TRY(expected.min_rows, read_min_rows(*min_rows));
  }
  if (const json::Value* contains_row = present_member(value, "containsRow")) {
    TAV_TRY(expected.contains_row, read_string_list("containsRow", *contains_row));
  }
  // Presence is what counts, not content: `minRows: 0` is enough here, though every table meets
  // it.
  if (!expected.headers && !expected.rows && !expected.min_rows && !expected.contains_row) {
    return api::StepError::error(
        "expectTable: specify at least one of headers, rows, minRows, or containsRow");
  }
  return expected;
}

std::optional<std::string> compare_table(const TableExpectation& expected,
                                         const desktop::protocol::TableData& table) {
  // Problems appear in the order of the checks below, and one shortage can show twice. With
  // `minRows` 3 and three expected rows against a table of two, the text begins "expected at least
  // 3 rows, got 2; row count mismatch: expected 3 rows, got 2".
  std::vector<std::string> problems;
  if (expected.headers) check_headers(*expected.headers, table.headers, problems);
  if (expected.min_rows && table.rows.size() < *expected.min_rows) {
    problems.push_back(
        fmt::format("expected at least {} rows, got {}", *expected.min_rows, table.rows.size()));
  }
  if (expected.rows) check_rows(*expected.rows, table, problems);
  if (expected.contains_row) check_contains_row(*expected.contains_row, table, problems);
  if (problems.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(problems, "; "));
}

}  // namespace tav::runner::checkpoints
