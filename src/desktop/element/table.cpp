/*
 * Finds the first table that matches a query and reads it into header texts and rows of cell
 * texts. `read_table` walks the grid cell by cell when the table reports both a row and a column
 * count, and otherwise `rows_from_items` builds the rows from the elements below it.
 * `read_headers` chooses its source on its own, so headers and rows can come from different ones.
 * Rows and columns are capped at `kTableMaxRows` and `kTableMaxColumns` on either path.
 */
#include "desktop/element/table.h"

#include <algorithm>
#include <utility>

#include "desktop/element/query_text.h"
#include "desktop/element/roles.h"
#include "desktop/element/search.h"

namespace tav::desktop::uia {

namespace {

constexpr std::int32_t kHeaderItem = 50035;
constexpr std::int32_t kDataItem = 50029;
constexpr std::int32_t kListItem = 50007;

bool is_cell_role(std::string_view role) {
  return role == "text" || role == "edit" || role == "custom" || role == "dataitem" || role == "listitem" ||
         role == "checkbox" || role == "hyperlink";
}

std::vector<std::string> read_headers(UiElement& table) {
  std::vector<std::string> headers;
  if (auto columns = table.column_headers()) {
    std::size_t count = std::min(columns.value().size(), protocol::kTableMaxColumns);
    for (std::size_t i = 0; i < count; ++i) {
      // A null header is skipped without an empty text in its place, so the headers after it move
      // up by one.
      if (columns.value()[i]) headers.push_back(element_text(*columns.value()[i]));
    }
  }
  // The search for header items runs when the table gave no columns, failed to answer, or held
  // only null entries.
  if (!headers.empty()) return headers;
  if (auto items = table.find_all(Scope::Descendants, Condition::equals(property::kControlType, kHeaderItem),
                                  std::nullopt)) {
    std::size_t count = std::min(items.value().size(), protocol::kTableMaxColumns);
    for (std::size_t i = 0; i < count; ++i) headers.push_back(element_text(*items.value()[i]));
  }
  return headers;
}

std::vector<std::vector<std::string>> rows_from_items(const UiElement& table) {
  std::vector<std::vector<std::string>> rows;
  Condition items = Condition::either(Condition::equals(property::kControlType, kDataItem),
                                      Condition::equals(property::kControlType, kListItem));
  auto found = table.find_all(Scope::Children, items, std::nullopt);
  // Direct children come first, so that items of a list nested in a row do not become rows
  // themselves. The whole subtree is searched only if there are none or the first search failed.
  if (!found || found.value().empty()) found = table.find_all(Scope::Descendants, items, std::nullopt);
  if (!found) return rows;
  std::size_t count = std::min(found.value().size(), protocol::kTableMaxRows);
  for (std::size_t r = 0; r < count; ++r) {
    const UiElement& row = *found.value()[r];
    std::vector<std::string> cells;
    if (auto children = row.find_all(Scope::Children, Condition::control_view(), std::nullopt)) {
      std::size_t child_count = std::min(children.value().size(), protocol::kTableMaxColumns);
      for (std::size_t c = 0; c < child_count; ++c) {
        const UiElement& child = *children.value()[c];
        auto control_type = current_int(child, property::kControlType);
        // A child of another role or of unreadable type leaves no empty cell: of three children
        // with the middle one skipped, two cells remain.
        if (!control_type || !is_cell_role(control_type_role(*control_type))) continue;
        cells.push_back(element_text(child));
      }
    }
    // An item without cell children, as in a plain list, becomes a row of one cell with its own
    // text. If that is empty too, the row is still added, without cells, and so keeps its place.
    if (cells.empty()) {
      std::string own = element_text(row);
      if (!own.empty()) cells.push_back(std::move(own));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

}  // namespace

Outcome<protocol::TableData> read_table(UiaClient& client, const std::vector<WindowInfo>& windows,
                                        const protocol::Query& query) {
  TAV_TRY(auto found, find_first(client, query, windows, 0));
  if (!found) return protocol::Failure{protocol::FailureKind::Fail, "no table or grid matches selector"};
  UiElement& table = *found->element;
  std::vector<std::string> headers = read_headers(table);
  std::vector<std::vector<std::string>> rows;
  // A table that does not report a count gets 0, and a negative count is raised to 0; either leads
  // to `rows_from_items` below.
  std::int32_t row_count = std::clamp<std::int32_t>(current_int(table, property::kGridRowCount).value_or(0),
                                                    0, static_cast<std::int32_t>(protocol::kTableMaxRows));
  std::int32_t column_count =
      std::clamp<std::int32_t>(current_int(table, property::kGridColumnCount).value_or(0), 0,
                               static_cast<std::int32_t>(protocol::kTableMaxColumns));
  if (row_count > 0 && column_count > 0) {
    for (std::int32_t r = 0; r < row_count; ++r) {
      std::vector<std::string> cells;
      for (std::int32_t c = 0; c < column_count; ++c) {
        auto item = table.grid_item(r, c);
        // A cell that fails or is null becomes an empty text, so each row has `column_count` cells
        // and the columns stay aligned.
        cells.push_back(item && item.value() ? element_text(*item.value()) : std::string());
      }
      rows.push_back(std::move(cells));
    }
  } else {
    rows = rows_from_items(table);
  }
  return protocol::table_data(std::move(headers), std::move(rows));
}

}  // namespace tav::desktop::uia
