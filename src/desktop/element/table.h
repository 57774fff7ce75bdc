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

Outcome<protocol::TableData> read_table(UiaClient& client, const std::vector<WindowInfo>& windows,
                                        const protocol::Query& query);

}  // namespace tav::desktop::uia
