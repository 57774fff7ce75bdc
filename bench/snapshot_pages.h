// The pages of the snapshot benches: a large table, a long paragraph, and ordinary pages whose trees
// a reading from the root down reads otherwise than a table's, served by one loopback server.
#pragma once

#include <map>
#include <string>

#include <fmt/format.h>

#include "testing/test_server.h"

namespace tav::bench {

// With `labelled`, a search field above the table takes its name from a `<label>`.
inline std::string table_page(int rows, bool labelled = false) {
  std::string html = "<!doctype html><title>price list</title><h1>Price list</h1>";
  if (labelled) html += "<label for=search>Search the price list</label> <input id=search type=search>";
  html +=
      "<table><thead><tr>"
      "<th>#</th><th>Item</th><th>Code</th><th>Price</th><th>Stock</th><th>Updated</th>"
      "</tr></thead><tbody>";
  for (int row = 1; row <= rows; ++row) {
    html += fmt::format(
        "<tr><td>{0}</td><td>Article number {0} of the spring catalogue</td><td>SKU-{0:06}</td>"
        "<td>{1}.{2:02} EUR</td><td>in stock at the main warehouse</td><td>2026-01-{3:02}</td></tr>\n",
        row, row % 977, row % 100, row % 28 + 1);
  }
  return html + "</tbody></table>";
}

// Ordinary pages whose trees a reading from the root down reads otherwise than a table's: a site map
// of 7,000 links, list items in `display: contents` wrappers, items that own their details through
// `aria-owns`, nesting 260 levels deep, an SVG chart of 1,200 bars, and frames nested in frames.
inline std::string site_map_page() {
  std::string html = "<!doctype html><title>site map</title><h1>Site map</h1><ul>";
  for (int at = 1; at <= 7000; ++at) {
    html +=
        fmt::format("<li><a href=\"/archive/{0}/page-{1}\">Page {1} of the archive</a></li>\n", at % 40, at);
  }
  return html + "</ul>";
}

inline std::string contents_page() {
  std::string html =
      "<!doctype html><title>contents</title><style>.w{display:contents}</style><h1>Orders</h1><ul>";
  for (int at = 1; at <= 1200; ++at) {
    html += fmt::format(
        "<div class=w><div class=w><li><span>Order {0}</span> <span>shipped on day {1}</span></li></div>"
        "</div>\n",
        at, at % 28 + 1);
  }
  return html + "</ul>";
}

inline std::string owns_page() {
  std::string html = "<!doctype html><title>owns</title><h1>Tasks</h1><div role=list>";
  std::string details;
  for (int at = 1; at <= 1500; ++at) {
    html += fmt::format("<div role=listitem aria-owns=d{0}><span>Task {0}</span></div>\n", at);
    details += fmt::format("<span id=d{0}>due on day {1}</span>\n", at, at % 28 + 1);
  }
  return html + "</div>" + details;
}

inline std::string deep_page() {
  std::string html = "<!doctype html><title>deep</title><h1>Outline</h1>";
  for (int branch = 1; branch <= 12; ++branch) {
    for (int level = 1; level <= 260; ++level)
      html += fmt::format("<div><span>level {}.{}</span>", branch, level);
    for (int level = 1; level <= 260; ++level) html += "</div>";
    html += "\n";
  }
  return html;
}

inline std::string chart_page() {
  std::string html = "<!doctype html><title>chart</title><h1>Sales</h1><svg width=3600 height=200>";
  for (int at = 0; at < 1200; ++at) {
    html += fmt::format(
        "<g><rect x={0} y={1} width=2 height={2}><title>Day {3}: {2} sales</title></rect>"
        "<text x={0} y=200>{3}</text></g>\n",
        at * 3, 200 - at % 150, at % 150, at + 1);
  }
  return html + "</svg>";
}

// A frame of 1,000 links holding the next frame, down to the third.
inline std::string frame_page(int level) {
  std::string html = fmt::format("<!doctype html><title>frame {0}</title><h1>Frame {0}</h1>", level);
  if (level < 3) html += fmt::format("<iframe title=\"frame {0}\" src=\"/frame{0}\"></iframe>", level + 1);
  html += "<ul>";
  for (int at = 1; at <= 1000; ++at) {
    html += fmt::format("<li><a href=\"/f{0}/{1}\">Entry {1} of frame {0}</a></li>\n", level, at);
  }
  return html + "</ul>";
}

// 1,100 items of a button and a note, then one item of 270,000 characters of text: a document read
// from its root down for its text alone; and a small page that holds it in a frame of its process.
inline std::string items_page() {
  std::string html = "<!doctype html><title>items</title><ul>";
  for (int at = 1; at <= 1100; ++at)
    html += fmt::format("<li><button>Item {}</button><i>note</i></li>\n", at);
  html += "<li>";
  for (int at = 0; at < 15000; ++at) html += "lorem ipsum dolor ";
  return html + "</li></ul>";
}

inline std::string framed_items_page() {
  return "<!doctype html><title>framed items</title><h1>Items</h1><iframe title=\"items\" src=\"/items\">"
         "</iframe>";
}

inline std::string words_page() {
  std::string words;
  const char* kWords[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
  for (std::size_t at = 0; words.size() < (std::size_t{1} << 20); ++at) {
    words += kWords[at % 8];
    words += ' ';
  }
  return "<!doctype html><title>words</title><p id=words>" + words + "</p>";
}

// Every page above by its path: the tables of 300, 6,000 and 60,000 rows, the site map, the
// `display: contents`, `aria-owns`, deep, chart, items and words pages, and the frames.
inline std::map<std::string, runner::testing::Route> snapshot_page_routes() {
  std::map<std::string, runner::testing::Route> routes;
  routes["/table6000"] = runner::testing::Route{.body = table_page(6000)};
  routes["/table60000"] = runner::testing::Route{.body = table_page(60000)};
  routes["/table300"] = runner::testing::Route{.body = table_page(300)};
  routes["/labelled6000"] = runner::testing::Route{.body = table_page(6000, true)};
  routes["/labelled60000"] = runner::testing::Route{.body = table_page(60000, true)};
  routes["/sitemap"] = runner::testing::Route{.body = site_map_page()};
  routes["/contents"] = runner::testing::Route{.body = contents_page()};
  routes["/owns"] = runner::testing::Route{.body = owns_page()};
  routes["/deep"] = runner::testing::Route{.body = deep_page()};
  routes["/chart"] = runner::testing::Route{.body = chart_page()};
  for (int level = 1; level <= 3; ++level)
    routes[fmt::format("/frame{}", level)] = runner::testing::Route{.body = frame_page(level)};
  routes["/items"] = runner::testing::Route{.body = items_page()};
  routes["/framed-items"] = runner::testing::Route{.body = framed_items_page()};
  routes["/words"] = runner::testing::Route{.body = words_page()};
  return routes;
}

}  // namespace tav::bench
