// The matcher of the secret mask: where a run's secrets lie in one text, read in its views
// (secret_views.h) with every pattern of every secret searched for at once in each
// (secret_automaton.h). A kept text may come in pieces with gaps between them (a preview's head and
// tail, a body's kept head, texts side by side): the pieces are judged together, a secret across
// two pieces that touch is found whole, and a secret across a gap is found where the pieces around
// it show more than 5 of its characters in all. The ranges found are merged across secrets and
// replaced at once, so that no range is searched for inside a placeholder that the mask wrote, and
// the union of two secrets that overlap is hidden.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/internal/secret_automaton.h"
#include "runner/api/internal/secret_forms.h"
#include "runner/api/internal/secret_views.h"

namespace tav::runner::api::internal {

// The most characters of a secret that the pieces around its cuts may show together.
inline constexpr std::size_t kMostShownChars = 5;

// How the blocks of a pattern longer than its head stand in it, by their hashes: a match of it
// that begins out of sight is known by a block of it that is in sight. Empty for a shorter one.
class PatternBlocks {
 public:
  static constexpr std::size_t kBytes = 64;
  PatternBlocks() = default;
  explicit PatternBlocks(std::string_view pattern);
  // Calls `found(offset)` for each block whose bytes hash as `hash` does, with where it stands.
  template <typename Found>
  void each(std::uint64_t hash, Found&& found) const {
    for (auto at = std::lower_bound(blocks_.begin(), blocks_.end(),
                                    std::pair<std::uint64_t, std::uint32_t>{hash, 0});
         at != blocks_.end() && at->first == hash; ++at)
      found(at->second);
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint32_t>> blocks_;
};

// The prefix borders of a pattern longer than its head, worked out once for a mask, when a text
// first holds its head: they take 4 bytes a byte of a pattern of up to MBs.
struct KeptBorders {
  std::once_flag once;
  std::vector<std::uint32_t> borders;
};

// The secrets of a mask, made ready: their names and placeholders in ascending order of names, and
// their patterns with the automata that search for them.
struct MaskTables {
  std::vector<std::string> names;
  std::vector<std::string> placeholders;
  std::vector<SecretPattern> exact;
  std::vector<SecretPattern> loose;
  PatternAutomaton exact_automaton;
  PatternAutomaton loose_automaton;
  // The blocks of each pattern, by its index.
  std::vector<PatternBlocks> exact_blocks;
  std::vector<PatternBlocks> loose_blocks;
  // The borders of each pattern, by its index.
  std::vector<std::unique_ptr<KeptBorders>> exact_borders;
  std::vector<std::unique_ptr<KeptBorders>> loose_borders;
  // What a loose view searched once must hold of a text for `loose`; none when every byte may be
  // held by a pattern.
  std::optional<LooseReach> loose_reach;
  // The longest name, which bounds the search for the placeholders already in a text.
  std::size_t longest_name = 0;
};

// The blocks of each of `patterns` longer than its head.
std::vector<PatternBlocks> blocks_of(const std::vector<SecretPattern>& patterns);

// The stretches of a loose view that `patterns` (loose keys) can be found in.
std::optional<LooseReach> loose_reach_of(const std::vector<SecretPattern>& patterns);

// How the decoded views of a text are read: in windows around its escapes where that reads less,
// or always one way (the tests compare the two). Chosen is the zero value.
enum class DecodedViews : std::uint8_t { Chosen, Whole, Windows };

// What one masking asks of the matcher: the loose keys too or not, whether the cuts count, and how
// the decoded views are read.
struct MatchQuery {
  bool loose = false;
  bool cuts = true;
  DecodedViews views = DecodedViews::Chosen;
};

// One piece of a text, a stretch of the pieces joined, and whether some text was cut out just
// before it (for the first piece: at the text's start).
struct PieceSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool cut_before = false;
};

// A stretch of the joined text that gives a secret away.
struct SecretRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint32_t secret = 0;
};

// Every range of `joined` (the pieces side by side, in order, covering it) that a secret covers:
// each occurrence of a pattern in a view (overlapping ones too), and, where the query counts cuts,
// the ends of pieces at a cut (`cut_after`: after the last) that together show more than
// `kMostShownChars` characters of one secret. None lies in one of the mask's own placeholders
// that the text holds already (a text masked before). Linear in the text; `work` counts every byte
// that a scan passes.
std::vector<SecretRange> secret_ranges(const MaskTables& tables, std::string_view joined,
                                       std::span<const PieceSpan> pieces, bool cut_after, MatchQuery query,
                                       std::size_t& work);

// `text` with the union of `ranges` replaced: each stretch where ranges overlap by the placeholder
// of its first range's secret (of ranges that begin and end alike, the first in `ranges`), followed
// by those of the other secrets whose ranges take it further.
std::string replaced_ranges(std::string_view text, std::vector<SecretRange> ranges, const MaskTables& tables);

}  // namespace tav::runner::api::internal
