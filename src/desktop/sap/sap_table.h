// Reading a SAP GUI grid through its own scripting methods ("RowCount", "ColumnOrder",
// "GetDisplayedColumnTitle", "GetCellValue") rather than what is drawn on the screen.
//
// API for the worker's dispatcher: `read_table` while the open app uses SAP GUI scripting asks
// read_sap_table first; none sends the request to UI Automation.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "desktop/protocol/capture.h"
#include "desktop/protocol/query.h"
#include "platform/sap_scripting.h"

namespace tav::desktop::sap {

// The first grid at or under `object` (depth first, in the scripting model's order) that the
// query matches; `budget` is shared by the whole search. The object is handed back when it is the
// grid, dropped otherwise.
std::unique_ptr<platform::SapObject> find_sap_table(std::unique_ptr<platform::SapObject> object,
                                                    const protocol::Query& query, std::size_t& budget,
                                                    int depth);

// The first matching grid of the session's active window as a table (at most 500 rows and 50
// columns); none when there is no session, no such grid, or its rows or columns cannot be read.
std::optional<protocol::TableData> read_sap_table(platform::SapScripting& scripting,
                                                  const protocol::Query& query);

}  // namespace tav::desktop::sap
