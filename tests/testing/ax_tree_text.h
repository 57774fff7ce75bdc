// The answer of "Accessibility.getFullAXTree" for a table of many rows, each node written with the
// members the browser gives it (the sources of its name, its internal role, its frame): for the tests
// and the benches of snapshots of large pages.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tav::runner::testing {

// A table of `rows` rows of `cells` cells; each cell holds the text `cell_text(row, cell)`, as a
// static text with its inline text box.
template <typename CellText>
std::string table_tree_text(int rows, int cells, const CellText& cell_text) {
  const auto node = [](int id, int parent, std::string_view role, std::string_view name,
                       const std::string& children) {
    const std::string parent_member = parent < 0 ? "" : fmt::format(R"("parentId":"{}",)", parent);
    return fmt::format(
        R"({{"nodeId":"{0}","ignored":false,"role":{{"type":"role","value":"{1}"}},)"
        R"("chromeRole":{{"type":"internalRole","value":"k{1}"}},"name":{{"type":"computedString","value":"{2}",)"
        R"("sources":[{{"type":"relatedElement","attribute":"aria-labelledby"}},{{"type":"attribute",)"
        R"("attribute":"aria-label"}},{{"type":"contents","value":{{"type":"computedString","value":"{2}"}}}},)"
        R"({{"type":"attribute","attribute":"title","superseded":true}}]}},"properties":[],{3}"childIds":[{4}],)"
        R"("backendDOMNodeId":{0},"frameId":"0123456789ABCDEF0123456789ABCDEF"}})",
        id, role, name, parent_member, children);
  };
  std::string nodes;
  std::string rows_ids;
  int next = 2;
  for (int row = 0; row < rows; ++row) {
    const int row_id = next++;
    rows_ids += fmt::format(R"({}"{}")", row == 0 ? "" : ",", row_id);
    std::string cell_ids;
    std::string cell_nodes;
    for (int cell = 0; cell < cells; ++cell) {
      const int cell_id = next++;
      const int text_id = next++;
      const int box_id = next++;
      const std::string text = cell_text(row, cell);
      cell_ids += fmt::format(R"({}"{}")", cell == 0 ? "" : ",", cell_id);
      cell_nodes += "," + node(cell_id, row_id, "cell", text, fmt::format(R"("{}")", text_id));
      cell_nodes += "," + node(text_id, cell_id, "StaticText", text, fmt::format(R"("{}")", box_id));
      cell_nodes += "," + node(box_id, text_id, "InlineTextBox", text, "");
    }
    nodes += "," + node(row_id, 1, "row", "", cell_ids) + cell_nodes;
  }
  return R"({"nodes":[)" + node(1, -1, "RootWebArea", "Price list", rows_ids) + nodes + "]}";
}

}  // namespace tav::runner::testing
