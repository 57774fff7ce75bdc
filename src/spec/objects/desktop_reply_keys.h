// The member names by which the runner recognises the fields of the desktop worker's reply records,
// and the JSON value of a table handed to a script or a table checkpoint.
//
// Names are matched whole, byte for byte and case-sensitive. A member of any other name (a caption
// beside a table's headers, `Headers`, `left` in a rectangle) names no field: a reply reader reads
// its value past and drops it, whatever it holds, so a newer worker can add members. Which fields
// are required, and how a repeated member fails, is each reply reader's own business.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"

namespace tav::spec {

// The reply records whose members are named here.
enum class ReplyRecord {
  App,
  Window,
  Rect,
  Image,
  Hello,
  TableData,
  Acted,
  Screen,
  DesktopNow,
  Interruption,
  Watched,
};

// The record's member names in the declaration order of its fields.
std::span<const std::string_view> reply_field_names(ReplyRecord record);

// The position (from 0) of the field of `record` that `member` names, or none.
std::optional<std::size_t> reply_field_key(ReplyRecord record, std::string_view member);

// The JSON value of a table: {"headers": [...], "rows": [[...], ...]}, headings, rows and cells in
// their order (no rows: "rows" is []). The strings are moved into the value.
json::Value table_data_json(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows);

}  // namespace tav::spec
