// libFuzzer entry point for what the frame code reads from the browser: a `Page.getFrameTree` node
// and an accessibility node list, given as one JSON text, and accessible names. Properties: no crash;
// every child that a frame lists was read, and no frame lists a child twice; the candidates of a role
// search are nodes of the list; collapsed names have no white space at either end, no doubled space,
// and collapse to themselves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/members.h"
#include "base/json/value.h"
#include "runner/page/frames.h"
#include "runner/page/roles.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tav;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto collapsed = runner::page::collapse_spaces(input);
  if (!collapsed.empty() && (collapsed.front() == ' ' || collapsed.back() == ' ')) fail("space at an end");
  if (collapsed.find("  ") != std::string::npos) fail("doubled space");
  if (runner::page::collapse_spaces(collapsed) != collapsed) fail("collapsing twice changes the name");

  auto value = json::parse(input);
  if (!value) return 0;
  std::map<std::string, runner::page::FrameNode, std::less<>> frames;
  const auto root = runner::page::parse_frame_tree(value.value(), "S", frames);
  if (root && !frames.contains(*root)) fail("the root frame was not read");
  for (const auto& [id, node] : frames) {
    std::set<std::string> seen;
    for (const auto& child : node.children) {
      if (!frames.contains(child)) fail("a child that was not read");
      if (!seen.insert(child).second) fail("a child listed twice");
    }
  }

  if (const auto* nodes = json::find_member(value.value(), "nodes"); nodes != nullptr && nodes->is_array()) {
    std::vector<json::Value> list(nodes->begin(), nodes->end());
    for (const bool exact : {false, true}) {
      const auto candidates = runner::page::role_candidates(list, std::string("Save"), exact);
      if (candidates.exact.size() + candidates.partial.size() > list.size())
        fail("more candidates than nodes");
      if (exact && !candidates.partial.empty()) fail("partial candidates of an exact search");
    }
  }
  return 0;
}
