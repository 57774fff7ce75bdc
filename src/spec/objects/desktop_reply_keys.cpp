/*
 * Maps the member names of the worker's reply records to field positions, and builds the JSON
 * value of a table. Each record has a constant list of names, a second table picks the list by the
 * record's enumerator, and the key lookup searches that list. The table builder is independent of
 * these lists and spells its two keys itself.
 */
#include "spec/objects/desktop_reply_keys.h"

#include <array>
#include <utility>

#include "base/json/value.h"

namespace tav::spec {
namespace {

// The order in each list is part of the result, because a name's index is returned as its field
// position. Reordering a list without the record's fields would assign values to the wrong fields.
constexpr std::string_view kApp[] = {"name", "title", "aliases", "kind", "target"};
constexpr std::string_view kWindow[] = {"title", "process_id", "process", "bounds"};
constexpr std::string_view kRect[] = {"x", "y", "width", "height"};
constexpr std::string_view kImage[] = {"data", "media_type", "width", "height", "title"};
constexpr std::string_view kHello[] = {"protocol", "version", "session", "user", "interactive", "screen"};
constexpr std::string_view kTableData[] = {"headers", "rows"};
constexpr std::string_view kActed[] = {"method", "refused", "checked", "selected"};
constexpr std::string_view kScreen[] = {"width", "height", "scale"};
constexpr std::string_view kDesktopNow[] = {"usable", "session", "user", "screen"};
constexpr std::string_view kInterruption[] = {"what", "at_ms"};
constexpr std::string_view kWatched[] = {"interrupted"};

// Indexed by `ReplyRecord`.
constexpr std::array<std::span<const std::string_view>, 11> kNames = {
    kApp, kWindow, kRect, kImage, kHello, kTableData, kActed, kScreen, kDesktopNow, kInterruption, kWatched,
};

}  // namespace

std::span<const std::string_view> reply_field_names(ReplyRecord record) {
  // The index is not checked, so a new enumerator needs its list at the same place in `kNames`;
  // Rect has value 2 and picks `kRect`.
  return kNames[static_cast<std::size_t>(record)];
}

std::optional<std::size_t> reply_field_key(ReplyRecord record, std::string_view member) {
  const std::span<const std::string_view> names = reply_field_names(record);
  // Positions hold only within one record: "title" is 1 for App, 0 for Window and 4 for Image.
  // "left" in a Rect matches nothing and gives none.
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (names[index] == member) return index;
  }
  return std::nullopt;
}

json::Value table_data_json(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  // Starting from an explicit array makes empty input come out as [] rather than null. Row lengths
  // are not compared with the number of headings.
  json::Value heading_values = json::Value::array();
  for (std::string& heading : headers) heading_values.push_back(std::move(heading));
  json::Value row_values = json::Value::array();
  for (std::vector<std::string>& row : rows) {
    json::Value cells = json::Value::array();
    for (std::string& cell : row) cells.push_back(std::move(cell));
    row_values.push_back(std::move(cells));
  }
  json::Value table = json::Value::object();
  table["headers"] = std::move(heading_values);
  table["rows"] = std::move(row_values);
  return table;
}

}  // namespace tav::spec
