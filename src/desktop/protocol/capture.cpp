/*
 * Shapes raw table texts into a bounded answer, cutting each row before cleaning it and judging
 * whether it is empty.
 */
#include "desktop/protocol/capture.h"

#include <algorithm>
#include <utility>

#include "base/text/unicode.h"

namespace tav::desktop::protocol {

TableData table_data(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  TableData table;
  if (headers.size() > kTableMaxColumns) headers.resize(kTableMaxColumns);
  table.headers.reserve(headers.size());
  for (const auto& header : headers) table.headers.push_back(text::normalize_whitespace(header));
  for (auto& row : rows) {
    // Counts the rows kept, so dropped empty rows do not use up the limit.
    if (table.rows.size() >= kTableMaxRows) break;
    if (row.size() > kTableMaxColumns) row.resize(kTableMaxColumns);
    std::vector<std::string> cells;
    cells.reserve(std::max(row.size(), table.headers.size()));
    for (const auto& cell : row) cells.push_back(text::normalize_whitespace(cell));
    // Also drops a row without cells, and one whose only text lay beyond the column limit.
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& cell) { return cell.empty(); }))
      continue;
    if (cells.size() < table.headers.size()) cells.resize(table.headers.size());
    table.rows.push_back(std::move(cells));
  }
  return table;
}

}  // namespace tav::desktop::protocol
