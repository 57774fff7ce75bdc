// Reading a table or grid into header texts and rows of cell texts, through the table and grid
// patterns when present, else through header items and data or list items.
#pragma once

#include <string>
#include <vector>

#include "desktop/element/automation.h"
#include "desktop/element/client.h"
#include "desktop/protocol/capture.h"
#include "desktop/protocol/query.h"

namespace tav::desktop::uia {

inline constexpr std::size_t kTableMaxHeaders = 50;
inline constexpr std::size_t kTableMaxRows = 500;
inline constexpr std::size_t kTableMaxCells = 50;

Outcome<TableData> read_table(UiaClient& client, const std::vector<WindowInfo>& windows, const Query& query);

// The shaping step (shared with the SAP GUI table reader): at most 50 headers, 500 rows and 50
// cells per row; texts with their white space collapsed; rows without a non-empty cell dropped;
// rows shorter than the headers padded with empty texts.
TableData table_data(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);

}  // namespace tav::desktop::uia
