// The multi-pattern search of the secret mask: every pattern of every secret found in one pass over
// a view (Aho–Corasick), so that the cost of masking grows with the text and not with the number of
// secrets. The automaton holds each pattern's head (its first `kPatternHeadBytes`), which bounds its
// size whatever the secrets' lengths; a longer pattern whose head a view holds is then searched for
// whole, once, from there (Knuth–Morris–Pratt).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tav::runner::api::internal {

// The bytes of a pattern that the automaton holds.
inline constexpr std::size_t kPatternHeadBytes = 1024;

// For each prefix of `pattern`, the length of its longest proper prefix that is also its suffix.
template <typename Text>
std::vector<std::uint32_t> prefix_borders(const Text& pattern, std::size_t& work) {
  std::vector<std::uint32_t> borders(pattern.size(), 0);
  std::uint32_t border = 0;
  for (std::size_t at = 1; at < pattern.size(); ++at) {
    ++work;
    while (border > 0 && pattern[at] != pattern[border]) {
      border = borders[border - 1];
      ++work;
    }
    if (pattern[at] == pattern[border]) ++border;
    borders[at] = border;
  }
  return borders;
}

class PatternAutomaton {
 public:
  PatternAutomaton() = default;
  // `patterns` by their index; an empty one is never found. With `spaces_as_blank`, a tab, line
  // feed, carriage return or form feed in a text reads as a blank.
  explicit PatternAutomaton(const std::vector<std::string_view>& patterns, bool spaces_as_blank = false);

  bool empty() const { return nodes_.size() <= 1; }

  // Calls `found(pattern, end)` for each place in `bytes` where a pattern's head ends (`end` one
  // past its last byte), overlapping ones too, in order of `end`. `work` counts each byte and each
  // step back along the automaton's links.
  template <typename Found>
  void scan(std::string_view bytes, std::size_t& work, Found&& found) const {
    if (empty()) return;
    std::uint32_t state = 0;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      if (state == 0) {
        // Straight to the next two bytes that can begin a head.
        const std::size_t from = at;
        while (true) {
          at = to_first(bytes, at);
          if (at + 1 >= bytes.size() || begins(bytes[at], bytes[at + 1])) break;
          ++at;
        }
        work += at - from;
        if (at == bytes.size()) break;
      }
      ++work;
      state = next(state, read_as(bytes[at]), work);
      for (std::uint32_t node = nodes_[state].output ? state : nodes_[state].dictionary; node != 0;
           node = nodes_[node].dictionary) {
        for (std::uint32_t pattern = nodes_[node].first_pattern; pattern != kNone;
             pattern = next_pattern_[pattern]) {
          ++work;
          found(pattern, at + 1);
        }
      }
    }
  }

  // The state after `bytes` read from the start: the longest end of them that begins a pattern's
  // head, whose depth `depth` gives.
  std::uint32_t state_after(std::string_view bytes, std::size_t& work) const;
  std::size_t depth(std::uint32_t state) const { return nodes_[state].depth; }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  struct Node {
    std::uint32_t fail = 0;
    // The nearest node along the fail links that ends a head; 0 for none.
    std::uint32_t dictionary = 0;
    std::uint32_t first_edge = 0;
    std::uint32_t edges = 0;
    std::uint32_t first_pattern = kNone;
    std::uint32_t depth = 0;
    bool output = false;
  };

  std::uint32_t child(std::uint32_t state, unsigned char byte) const;
  // The next byte from `at` on that can begin a head, or the end: most of a text is passed here.
  std::size_t to_first(std::string_view bytes, std::size_t at) const {
    if (only_first_ >= 0) {
      const void* found = std::memchr(bytes.data() + at, only_first_, bytes.size() - at);
      return found == nullptr ? bytes.size()
                              : static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    while (at + 4 <= size &&
           (first_[data[at]] | first_[data[at + 1]] | first_[data[at + 2]] | first_[data[at + 3]]) == 0)
      at += 4;
    while (at < size && first_[data[at]] == 0) ++at;
    return at;
  }
  unsigned char read_as(char c) const { return read_as_[static_cast<unsigned char>(c)]; }
  bool begins(char first, char second) const {
    const std::size_t pair = static_cast<std::size_t>(read_as(first)) << 8 | read_as(second);
    return (pairs_[pair >> 6] >> (pair & 63) & 1) != 0;
  }
  std::uint32_t next(std::uint32_t state, unsigned char byte, std::size_t& work) const {
    while (true) {
      if (state == 0) return root_[byte];
      const std::uint32_t to = child(state, byte);
      if (to != kNone) return to;
      state = nodes_[state].fail;
      ++work;
    }
  }

  std::vector<Node> nodes_;
  std::vector<unsigned char> edge_bytes_;
  std::vector<std::uint32_t> edge_targets_;
  std::vector<std::uint32_t> next_pattern_;
  std::array<std::uint32_t, 256> root_{};
  std::array<bool, 256> starts_{};
  // How each byte of a text is read, and whether it, so read, begins a head.
  std::array<unsigned char, 256> read_as_{};
  std::array<std::uint8_t, 256> first_{};
  // The one byte that can begin a head when only one can, else -1.
  int only_first_ = -1;
  // The pairs of bytes that begin a head, or a head of one byte and any byte after it.
  std::array<std::uint64_t, 65536 / 64> pairs_{};
};

}  // namespace tav::runner::api::internal
