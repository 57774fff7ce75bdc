/*
 * Builds an Aho-Corasick automaton over the patterns' heads, their first `kPatternHeadBytes`
 * bytes, and steps bytes through it. The constructor grows a trie, flattens it into shared edge
 * arrays, then derives the tables of possible first bytes and the fail links; each stage reads
 * what the one before left. A pattern longer than its head is recognised here by that head alone,
 * so the matcher that scans with the automaton must compare the rest.
 */
#include "runner/api/internal/secret_automaton.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace tav::runner::api::internal {

// Patterns enter the trie as given, without passing through `read_as_`. With `spaces_as_blank`
// they must therefore hold blanks already: an edge for a tab could not be followed, since a tab in
// the text is read as a blank.
PatternAutomaton::PatternAutomaton(const std::vector<std::string_view>& patterns, bool spaces_as_blank) {
  for (std::size_t byte = 0; byte < 256; ++byte) read_as_[byte] = static_cast<unsigned char>(byte);
  if (spaces_as_blank) {
    for (const char space : {'\t', '\n', '\r', '\f'}) read_as_[static_cast<unsigned char>(space)] = ' ';
  }
  // The trie of the heads, its children unsorted while it grows.
  struct Building {
    std::vector<std::pair<unsigned char, std::uint32_t>> children;
    std::uint32_t first_pattern = kNone;
    std::uint32_t depth = 0;
  };
  std::vector<Building> trie(1);
  next_pattern_.assign(patterns.size(), kNone);
  std::vector<std::uint32_t> last_pattern;
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    const std::string_view head = patterns[index].substr(0, kPatternHeadBytes);
    // An empty head would end at the root and make it an output.
    if (head.empty()) continue;
    std::uint32_t node = 0;
    for (const char c : head) {
      const auto byte = static_cast<unsigned char>(c);
      auto& children = trie[node].children;
      const auto found = std::find_if(children.begin(), children.end(),
                                      [byte](const auto& each) { return each.first == byte; });
      if (found != children.end()) {
        node = found->second;
        continue;
      }
      const auto added = static_cast<std::uint32_t>(trie.size());
      const std::uint32_t depth = trie[node].depth + 1;
      trie[node].children.emplace_back(byte, added);
      // This may move the trie's nodes, which leaves `children` dangling; hence the edge is added
      // and the depth copied first.
      trie.push_back(Building{.children = {}, .first_pattern = kNone, .depth = depth});
      node = added;
    }
    // Patterns of one head are listed in their order.
    const auto pattern = static_cast<std::uint32_t>(index);
    if (trie[node].first_pattern == kNone) {
      trie[node].first_pattern = pattern;
    } else {
      // If patterns 0, 3 and 5 share a head, the node holds 0 and the chain runs 0, 3, 5, `kNone`.
      std::uint32_t last = trie[node].first_pattern;
      while (next_pattern_[last] != kNone) last = next_pattern_[last];
      next_pattern_[last] = pattern;
    }
  }
  nodes_.resize(trie.size());
  for (std::size_t index = 0; index < trie.size(); ++index) {
    auto& children = trie[index].children;
    // `child` searches larger nodes by halving, which needs ascending bytes.
    std::sort(children.begin(), children.end());
    Node& node = nodes_[index];
    // A node's edges are contiguous: heads "ab" and "ac" give edge bytes a, b, c and first edges
    // 0, 1, 3, 3.
    node.first_edge = static_cast<std::uint32_t>(edge_bytes_.size());
    node.edges = static_cast<std::uint32_t>(children.size());
    node.first_pattern = trie[index].first_pattern;
    node.output = node.first_pattern != kNone;
    node.depth = trie[index].depth;
    for (const auto& [byte, target] : children) {
      edge_bytes_.push_back(byte);
      edge_targets_.push_back(target);
    }
  }
  root_.fill(0);
  for (std::uint32_t edge = 0; edge < nodes_[0].edges; ++edge) {
    root_[edge_bytes_[edge]] = edge_targets_[edge];
    starts_[edge_bytes_[edge]] = true;
  }
  // One bit for each two-byte value: "ab" is 0x6162, or 24930, so word 389, bit 34.
  const auto add_pair = [this](std::size_t pair) { pairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63); };
  for (const std::string_view pattern : patterns) {
    if (pattern.empty()) continue;
    const std::size_t first = static_cast<unsigned char>(pattern[0]);
    if (pattern.size() >= 2) {
      add_pair(first << 8 | static_cast<unsigned char>(pattern[1]));
    } else {
      // Any byte may follow a one-byte pattern.
      for (std::size_t second = 0; second < 256; ++second) add_pair(first << 8 | second);
    }
  }
  // Indexed by the raw byte: when spaces read as blanks, a pattern that starts with a blank marks
  // five bytes.
  for (std::size_t byte = 0; byte < 256; ++byte) first_[byte] = starts_[read_as_[byte]] ? 1 : 0;
  if (std::count(first_.begin(), first_.end(), 1) == 1)
    only_first_ = static_cast<int>(std::find(first_.begin(), first_.end(), 1) - first_.begin());
  // The fail links, breadth first: each node's is found from its parent's.
  std::deque<std::uint32_t> queue;
  for (std::uint32_t edge = 0; edge < nodes_[0].edges; ++edge) queue.push_back(edge_targets_[edge]);
  std::size_t unused_work = 0;
  while (!queue.empty()) {
    const std::uint32_t node = queue.front();
    queue.pop_front();
    for (std::uint32_t edge = nodes_[node].first_edge; edge < nodes_[node].first_edge + nodes_[node].edges;
         ++edge) {
      const std::uint32_t target = edge_targets_[edge];
      // Breadth-first order means the parent's fail link, and the shallower nodes it leads to, are
      // already final.
      const std::uint32_t fail = next(nodes_[node].fail, edge_bytes_[edge], unused_work);
      nodes_[target].fail = fail == target ? 0 : fail;
      const Node& via = nodes_[nodes_[target].fail];
      // Links to the nearest output along the fail chain: with "abc" and "bc", the node for "abc"
      // fails to "bc" and records it here.
      nodes_[target].dictionary = via.output ? nodes_[target].fail : via.dictionary;
      queue.push_back(target);
    }
  }
}

std::uint32_t PatternAutomaton::child(std::uint32_t state, unsigned char byte) const {
  const Node& node = nodes_[state];
  const unsigned char* first = edge_bytes_.data() + node.first_edge;
  const unsigned char* last = first + node.edges;
  const unsigned char* found =
      node.edges <= 8 ? std::find(first, last, byte) : std::lower_bound(first, last, byte);
  // `lower_bound` may stop at a larger byte, so the byte itself is compared too.
  if (found == last || *found != byte) return kNone;
  return edge_targets_[node.first_edge + static_cast<std::uint32_t>(found - first)];
}

std::uint32_t PatternAutomaton::state_after(std::string_view bytes, std::size_t& work) const {
  std::uint32_t state = 0;
  if (empty()) return state;
  for (const char c : bytes) {
    ++work;
    state = next(state, read_as(c), work);
  }
  return state;
}

}  // namespace tav::runner::api::internal
