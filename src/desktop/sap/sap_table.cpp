#include "desktop/sap/sap_table.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/text/unicode.h"
#include "desktop/sap/sap_model.h"
#include "desktop/sap/sap_tree.h"

namespace tav::desktop::sap {

using platform::SapArg;
using platform::SapObject;

std::unique_ptr<SapObject> find_sap_table(std::unique_ptr<SapObject> object, const protocol::Query& query,
                                          std::size_t& budget, int depth) {
  if (!object || budget == 0 || depth > kSapMaxTreeDepth) return nullptr;
  --budget;
  const std::string type = object->get_text("Type").value_or("");
  const std::string sub_type = object->get_text("SubType").value_or("");
  if (is_sap_grid(type, sub_type)) {
    SapComponent grid;
    grid.type = type;
    grid.sub_type = sub_type;
    grid.id = object->get_text("Id").value_or("");
    grid.name = object->get_text("Name").value_or("");
    grid.text = object->get_text("Text").value_or("");
    if (sap_node_matches(grid, query)) {
      return object;
    }
  }
  const auto children = object->get_object("Children");
  if (!children) return nullptr;
  const std::int32_t count = std::clamp(children->get_i32("Count").value_or(0), 0, kSapMaxChildren);
  for (std::int32_t i = 0; i < count && budget > 0; ++i) {
    const std::array<SapArg, 1> args{SapArg(i)};
    if (auto found = find_sap_table(children->call_object("ElementAt", args), query, budget, depth + 1)) {
      return found;
    }
  }
  return nullptr;
}

std::optional<protocol::TableData> read_sap_table(platform::SapScripting& scripting,
                                                  const protocol::Query& query) {
  const auto session = connect_sap_session(scripting);
  if (!session) return std::nullopt;
  auto window = session->get_object("ActiveWindow");
  if (!window) return std::nullopt;
  std::size_t budget = kSapComponentBudget;
  const auto grid = find_sap_table(std::move(window), query, budget, 0);
  if (!grid) return std::nullopt;
  const auto row_count = grid->get_i32("RowCount");
  if (!row_count) return std::nullopt;
  const std::int32_t rows = std::clamp(*row_count, 0, static_cast<std::int32_t>(protocol::kTableMaxRows));
  const auto order = grid->get_object("ColumnOrder");
  if (!order) return std::nullopt;
  const auto column_count = order->get_i32("Count");
  if (!column_count) return std::nullopt;
  const std::int32_t columns =
      std::clamp(*column_count, 0, static_cast<std::int32_t>(protocol::kTableMaxColumns));

  std::vector<std::string> ids;
  std::vector<std::string> headers;
  for (std::int32_t i = 0; i < columns; ++i) {
    const std::array<SapArg, 1> at{SapArg(i)};
    auto id = order->call_text("ElementAt", at);
    if (!id || id->empty()) continue;
    const std::array<SapArg, 1> column{SapArg(*id)};
    auto title = grid->call_text("GetDisplayedColumnTitle", column);
    const bool titled = title && !text::trim_white_space(*title).empty();
    headers.push_back(titled ? std::move(*title) : *id);
    ids.push_back(std::move(*id));
  }
  if (ids.empty()) return std::nullopt;

  std::vector<std::vector<std::string>> cells;
  cells.reserve(static_cast<std::size_t>(rows));
  for (std::int32_t row = 0; row < rows; ++row) {
    std::vector<std::string> line;
    line.reserve(ids.size());
    for (const auto& id : ids) {
      const std::array<SapArg, 2> at{SapArg(row), SapArg(id)};
      line.push_back(grid->call_text("GetCellValue", at).value_or(""));
    }
    cells.push_back(std::move(line));
  }
  return protocol::table_data(std::move(headers), std::move(cells));
}

}  // namespace tav::desktop::sap
