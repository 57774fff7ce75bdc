#include "runner/api/internal/secret_matcher.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "runner/api/internal/secret_views.h"

namespace tav::runner::api::internal {
namespace {

constexpr std::string_view kPlaceholderOpen = "<secret:";

struct Stretch {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The mask's own placeholders that `text` holds ("<secret:" + a name of the mask + ">"), in order:
// what a mask already wrote into a text that comes to it again. A page's own "<secret:" that no
// name of the mask and ">" follow is text like any other. The next ">" and the next "<" are each
// sought once past the last one found, so the search passes each byte a bounded number of times.
std::vector<Stretch> own_placeholders(const MaskTables& tables, std::string_view text, std::size_t& work) {
  std::vector<Stretch> found;
  std::size_t close = 0;
  std::size_t open = 0;
  bool close_known = false;
  bool open_known = false;
  const auto next_of = [&](char c, std::size_t from, std::size_t& at, bool& known) {
    if (known && (at == std::string_view::npos || at >= from)) return;
    const std::size_t next = text.find(c, from);
    work += (next == std::string_view::npos ? text.size() : next) - from;
    at = next;
    known = true;
  };
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(kPlaceholderOpen, from);
    work += (at == std::string_view::npos ? text.size() : at) - std::min(from, text.size());
    if (at == std::string_view::npos) break;
    const std::size_t name = at + kPlaceholderOpen.size();
    next_of('>', name, close, close_known);
    next_of('<', name, open, open_known);
    if (close != std::string_view::npos && close - name <= tables.longest_name &&
        (open == std::string_view::npos || open > close)) {
      const std::string_view candidate = text.substr(name, close - name);
      work += candidate.size();
      if (std::binary_search(tables.names.begin(), tables.names.end(), candidate)) {
        found.push_back(Stretch{.begin = at, .end = close + 1});
        from = close + 1;
        continue;
      }
    }
    from = at + 1;
  }
  return found;
}

// The views of one stretch of a text that holds no placeholder of the mask's: those read exactly
// (each run of white space one blank) and, when asked for, the loose ones.
struct ViewSet {
  std::size_t base = 0;
  std::size_t size = 0;
  std::vector<TextView> exact;
  std::vector<TextView> loose;
};

// Decoders are applied to the text and to what each of them gives: twice, so that a secret escaped
// in JSON inside a URL, or percent-encoded twice, is read back.
constexpr int kDecodeDepth = 2;

// The most bytes that one byte of a view takes in the text: "&#x10FFFF;" for one character of four
// bytes, or one escape inside another.
constexpr std::size_t kWidestEscapeBytes = 16;

// Calls `visit` with each decoded view of `text` in turn, the text itself first, each decoded view
// followed by what the decoders make of it, holding no more than one view of each depth at a time
// (a text of many MB has views of as many). A view equal to one visited before is not visited again.
template <typename Visit>
void for_each_decoded(std::string_view text, std::size_t& work, Visit&& visit, bool with_text = true) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  const auto first_time = [&](const TextView& view) {
    const std::pair<std::size_t, std::size_t> key{view.bytes.size(), std::hash<std::string>{}(view.bytes)};
    work += view.bytes.size();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    return true;
  };
  const std::function<void(const TextView&, int)> walk = [&](const TextView& view, int depth) {
    if (depth > 0 || with_text) visit(view);
    if (depth == kDecodeDepth || view.bytes.size() >= kMaxViewTextBytes) return;
    for (const Decoder decoder : kDecoders) {
      std::optional<TextView> decoded = decoded_view(view, decoder, work);
      if (decoded && first_time(*decoded)) walk(*decoded, depth + 1);
    }
  };
  // No decoder gives back the text itself: only decoded views are told apart.
  TextView plain{.bytes = std::string(text), .begins = {}, .ends = {}};
  work += text.size();
  walk(plain, 0);
}

// Every view of `text`, read exactly (each run of white space one blank) and loosely, each kept
// with its own map: they outlive the views that they were read from.
ViewSet views_of(std::string_view text, std::size_t base, bool loose, std::size_t& work) {
  ViewSet set{.base = base, .size = text.size(), .exact = {}, .loose = {}};
  for_each_decoded(text, work, [&](const TextView& view) {
    if (std::optional<TextView> collapsed = collapsed_view(view, work, ViewMap::Kept)) {
      set.exact.push_back(std::move(*collapsed));
    } else {
      set.exact.push_back(view);
    }
    if (loose) set.loose.push_back(loose_view(view, work, ViewMap::Kept));
  });
  return set;
}

void add_range(std::size_t base, const TextView& view, std::size_t from, std::size_t to, std::uint32_t secret,
               std::vector<SecretRange>& ranges) {
  ranges.push_back(SecretRange{base + view.begin_of(from), base + view.end_of(to - 1), secret});
}

constexpr std::uint32_t kNoSearch = 0xFFFFFFFF;

// The prefix borders of the long patterns that one masking searched for whole, worked out once
// for all the views of its text.
class Borders {
 public:
  Borders(const std::vector<SecretPattern>& patterns, const std::vector<std::unique_ptr<KeptBorders>>& kept)
      : patterns_(patterns), kept_(kept) {}
  const std::vector<std::uint32_t>& of(const SecretPattern& pattern, std::size_t& work) {
    KeptBorders& kept = *kept_[static_cast<std::size_t>(&pattern - patterns_.data())];
    std::call_once(kept.once, [&] { kept.borders = prefix_borders(std::string_view(pattern.bytes), work); });
    return kept.borders;
  }

 private:
  const std::vector<SecretPattern>& patterns_;
  const std::vector<std::unique_ptr<KeptBorders>>& kept_;
};

// A byte of a view as the exact automaton reads it: a lone tab, line feed, carriage return or form
// feed as a blank.
char read_exactly(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f' ? ' ' : c; }

// Where the search for a pattern longer than its head began in a view, where the view stopped
// going on with the pattern (or its end), and whether it ended while still going on with it.
struct HeadReach {
  std::size_t from = 0;
  std::size_t reached = 0;
  bool ran_off = false;
};

// The search for one pattern longer than its head in a view (Knuth-Morris-Pratt), from where its
// head was found. Every occurrence begins with its head, so once no prefix of the pattern ends at
// the byte reached, the search waits for the next head that the automaton finds: it reads the
// bytes after each head as far as they go on with the pattern, each byte at most twice.
class WholeSearch {
 public:
  WholeSearch(const SecretPattern& pattern, Borders& borders, std::size_t ranges_at)
      : pattern_(&pattern), borders_of_(&borders), at_(ranges_at) {}

  // Searches from the head that begins at `from`, unless a search from an earlier head went past it,
  // and adds to `heads` how far the view went on with the pattern. In a view that is a piece of a
  // longer one (`piece`), the search reads on to the piece's end even where no occurrence fits.
  void from_head(std::size_t base, const TextView& view, std::size_t from, bool piece,
                 std::vector<HeadReach>* heads, std::size_t& work) {
    if (from < reached_) return;
    const std::string_view bytes = view.bytes;
    const std::string_view whole = pattern_->bytes;
    if (!piece && whole.size() > bytes.size() - from) {
      // No occurrence fits from here on.
      reached_ = bytes.size();
      if (heads != nullptr)
        heads->push_back(HeadReach{.from = from, .reached = bytes.size(), .ran_off = true});
      return;
    }
    if (borders_ == nullptr) borders_ = &borders_of_->of(*pattern_, work);
    const std::vector<std::uint32_t>& borders = *borders_;
    std::size_t matched = 0;
    std::size_t at = from;
    for (; at < bytes.size(); ++at) {
      ++work;
      // A lone white space reads as a blank, as the automaton reads it.
      const char c = read_exactly(bytes[at]);
      while (matched > 0 && c != whole[matched]) {
        matched = borders[matched - 1];
        ++work;
      }
      if (c == whole[matched]) ++matched;
      if (matched == 0) break;
      if (matched < whole.size()) continue;
      add_range(base, view, at + 1 - whole.size(), at + 1, pattern_->secret, found_);
      matched = borders[matched - 1];
    }
    reached_ = at + 1;
    if (heads != nullptr)
      heads->push_back(HeadReach{
          .from = from, .reached = std::min(at, bytes.size()), .ran_off = at == bytes.size() && matched > 0});
  }

  // Where in the ranges its occurrences stand: where the first head was found.
  std::size_t ranges_at() const { return at_; }
  const std::vector<SecretRange>& found() const { return found_; }

 private:
  const SecretPattern* pattern_;
  Borders* borders_of_;
  const std::vector<std::uint32_t>* borders_ = nullptr;
  std::size_t at_;
  // The first byte from which a head begins a search of its own.
  std::size_t reached_ = 0;
  std::vector<SecretRange> found_;
};

// Adds the occurrences of `patterns` in `view` to `ranges`; with `heads`, how far the view went on
// with each long pattern from its heads (in a `piece` of a longer view, to the piece's end).
void add_occurrences(std::size_t base, const TextView& view, const PatternAutomaton& automaton,
                     const std::vector<SecretPattern>& patterns, Borders& borders,
                     std::vector<SecretRange>& ranges, std::size_t& work, bool piece = false,
                     std::vector<HeadReach>* heads = nullptr) {
  // The searches for the patterns longer than their heads, in the order their heads were first
  // found, and which of them each pattern has.
  std::vector<WholeSearch> searches;
  std::vector<std::uint32_t> search_of;
  automaton.scan(view.bytes, work, [&](std::uint32_t index, std::size_t end) {
    const SecretPattern& pattern = patterns[index];
    if (pattern.bytes.size() <= kPatternHeadBytes) {
      add_range(base, view, end - pattern.bytes.size(), end, pattern.secret, ranges);
      return;
    }
    if (search_of.empty()) search_of.resize(patterns.size(), kNoSearch);
    if (search_of[index] == kNoSearch) {
      search_of[index] = static_cast<std::uint32_t>(searches.size());
      searches.emplace_back(pattern, borders, ranges.size());
    }
    searches[search_of[index]].from_head(base, view, end - kPatternHeadBytes, piece, heads, work);
  });
  // Each long pattern's occurrences stand where its first head was found, as if all of them had
  // been found there: the last first, so that the places of the earlier ones stay.
  for (auto search = searches.rbegin(); search != searches.rend(); ++search) {
    const auto at = ranges.begin() + static_cast<std::ptrdiff_t>(search->ranges_at());
    ranges.insert(at, search->found().begin(), search->found().end());
  }
}

// Searches `view` (mapped relative to `base`) for one kind of the patterns as every view of a text
// is searched: read exactly (each run of white space one blank), or loosely; then calls `read` with
// the view searched, while it stands.
template <typename Read>
void search_kind(const MaskTables& tables, const TextView& view, std::size_t base, bool loose,
                 Borders& borders, std::vector<SecretRange>& into, std::size_t& work, bool piece,
                 std::vector<HeadReach>* heads, Read&& read) {
  if (loose) {
    const LooseReach* sparse = tables.loose_reach ? &*tables.loose_reach : nullptr;
    // Where no byte may begin a key of theirs, the reading for them is empty.
    work += view.bytes.size();
    if (sparse != nullptr && !holds_loose_stop(view.bytes, *sparse)) return;
    const TextView loose_read = loose_view(view, work, ViewMap::Replayed, sparse);
    add_occurrences(base, loose_read, tables.loose_automaton, tables.loose, borders, into, work, piece,
                    heads);
    read(loose_read);
    return;
  }
  // The exact automaton reads a lone white space as a blank: only runs need a view of their own.
  std::optional<TextView> collapsed;
  if (has_space_runs(view.bytes, work)) collapsed = collapsed_view(view, work, ViewMap::Replayed);
  const TextView& exact = collapsed ? *collapsed : view;
  add_occurrences(base, exact, tables.exact_automaton, tables.exact, borders, into, work, piece, heads);
  read(exact);
}

// How many of the last bytes of `bytes` begin `pattern`, fewer than the pattern holds.
std::size_t end_overlap(std::string_view bytes, std::string_view pattern, std::size_t& work) {
  if (pattern.size() < 2) return 0;
  const std::size_t window = std::min(bytes.size(), pattern.size() - 1);
  if (window == 0) return 0;
  const std::string_view tail = bytes.substr(bytes.size() - window);
  work += window;
  if (tail.find(pattern.front()) == std::string_view::npos) return 0;
  const std::string_view prefix = pattern.substr(0, window);
  const std::vector<std::uint32_t> borders = prefix_borders(prefix, work);
  std::size_t matched = 0;
  for (const char c : tail) {
    ++work;
    while (matched > 0 && (matched == prefix.size() || c != prefix[matched])) {
      matched = borders[matched - 1];
      ++work;
    }
    if (c == prefix[matched]) ++matched;
  }
  return matched;
}

// How many of the first bytes of `bytes` end `pattern`, fewer than the pattern holds.
std::size_t start_overlap(std::string_view bytes, std::string_view pattern, std::size_t& work) {
  if (pattern.size() < 2) return 0;
  const std::size_t window = std::min(bytes.size(), pattern.size() - 1);
  const std::string head(bytes.rend() - static_cast<std::ptrdiff_t>(window), bytes.rend());
  const std::string reversed(pattern.rbegin(), pattern.rbegin() + static_cast<std::ptrdiff_t>(window + 1));
  work += 2 * window;
  return end_overlap(head, reversed, work);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool is_alphanumeric(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Where an escape that a cut at the end of `bytes` left unfinished begins ("%2", "\u00", "&#x4",
// "&am"): what stands before it is what the text showed of a secret there.
std::optional<std::size_t> unfinished_escape(std::string_view bytes) {
  const std::size_t first = bytes.size() > 10 ? bytes.size() - 10 : 0;
  const std::size_t found = bytes.substr(first).find_last_of("%\\&");
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t at = first + found;
  const std::string_view rest = bytes.substr(at + 1);
  const auto all = [&](std::string_view part, auto&& test) {
    return std::all_of(part.begin(), part.end(), test);
  };
  switch (bytes[at]) {
    case '%':
      return rest.size() <= 1 && all(rest, is_hex) ? std::optional(at) : std::nullopt;
    case '\\': {
      if (rest.empty()) return at;
      return rest[0] == 'u' && rest.size() <= 4 && all(rest.substr(1), is_hex) ? std::optional(at)
                                                                               : std::nullopt;
    }
    default: {
      std::string_view name = rest;
      if (!name.empty() && name[0] == '#') name.remove_prefix(1);
      return all(name, is_alphanumeric) ? std::optional(at) : std::nullopt;
    }
  }
}

// Where a text cut at its start may begin after the rest of an escape that the cut split ("2F" of
// "%2F", "e9" of "\u00e9", "x48;" of "&#x48;"): its candidates beside the start itself.
std::vector<std::size_t> after_split_escape(std::string_view bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < std::min<std::size_t>(4, bytes.size()) && is_hex(bytes[at]); ++at)
    starts.push_back(at + 1);
  const std::size_t semicolon = bytes.substr(0, 10).find(';');
  if (semicolon != std::string_view::npos &&
      std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(semicolon),
                  [](char c) { return is_alphanumeric(c) || c == '#'; }))
    starts.push_back(semicolon + 1);
  return starts;
}

// What one side of a cut shows of one pattern: its characters and where they stand.
struct Shown {
  std::size_t chars = 0;
  SecretRange range;

  // Keeps what shows more.
  void keep_more(std::size_t shown, SecretRange where) {
    if (shown <= chars) return;
    chars = shown;
    range = where;
  }
};

// The most that the end of `set` shows of the start of `pattern`, over its views.
Shown shown_at_end(const ViewSet& set, const std::vector<TextView>& views, const SecretPattern& pattern,
                   std::size_t& work) {
  Shown best;
  for (const TextView& view : views) {
    std::string_view bytes = view.bytes;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt == 1) {
        const auto unfinished = unfinished_escape(bytes);
        if (!unfinished) break;
        bytes = bytes.substr(0, *unfinished);
      }
      const std::size_t overlap = end_overlap(bytes, pattern.bytes, work);
      if (overlap == 0) continue;
      best.keep_more(
          shown_chars(pattern, 0, overlap),
          SecretRange{set.base + view.begin_of(bytes.size() - overlap), set.base + set.size, pattern.secret});
    }
  }
  return best;
}

// The most that the start of `set` shows of the end of `pattern`, over its views.
Shown shown_at_start(const ViewSet& set, const std::vector<TextView>& views, const SecretPattern& pattern,
                     std::size_t& work) {
  Shown best;
  for (const TextView& view : views) {
    const std::string_view bytes = view.bytes;
    std::vector<std::size_t> starts{0};
    for (const std::size_t after : after_split_escape(bytes)) starts.push_back(after);
    for (const std::size_t start : starts) {
      const std::size_t overlap = start_overlap(bytes.substr(start), pattern.bytes, work);
      if (overlap == 0) continue;
      best.keep_more(shown_chars(pattern, pattern.bytes.size() - overlap, pattern.bytes.size()),
                     SecretRange{set.base, set.base + view.end_of(start + overlap - 1), pattern.secret});
    }
  }
  return best;
}

// What `set` shows of `pattern` when it lies wholly inside it, over its views.
Shown shown_inside(const ViewSet& set, const std::vector<TextView>& views, const SecretPattern& pattern,
                   std::size_t& work) {
  Shown best;
  for (const TextView& view : views) {
    const std::string_view bytes = view.bytes;
    if (bytes.empty() || bytes.size() >= pattern.bytes.size()) continue;
    const auto found = std::search(pattern.bytes.begin(), pattern.bytes.end(),
                                   std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
    work += bytes.size() + static_cast<std::size_t>(found - pattern.bytes.begin());
    if (found == pattern.bytes.end()) continue;
    const auto at = static_cast<std::size_t>(found - pattern.bytes.begin());
    best.keep_more(shown_chars(pattern, at, at + bytes.size()),
                   SecretRange{set.base, set.base + set.size, pattern.secret});
  }
  return best;
}

// One stretch of the text between cuts: its views at either end, and whether it is one stretch
// with no placeholder of the mask's (so that it may lie wholly inside a secret).
struct Segment {
  std::shared_ptr<const ViewSet> first;
  std::shared_ptr<const ViewSet> last;
  bool single = false;
};

// Decoded views read in windows. A decoded view is its parent but where a decoder wrote, and
// every byte that a decoder writes, at either depth, stands within `kEscapeReachBytes` after a byte
// of the text that begins an escape ("%", "+", "\\", "&"). Away from those, a decoded view holds
// the text's own bytes, whose matches the text itself gave already; so each decoder reads only
// windows of the text around them, and only what a match that holds a written byte can reach is
// searched. A text with an escape here and there, or a secret of many KB found whole, is then not
// read again whole for each decoder.

// The bytes of the text that one escape of a view and one inside it take at most: "\uD83D\uDE00"
// of twelve bytes, each of them written from an escape of up to twelve.
constexpr std::size_t kEscapeReachBytes = 12 * 12 + 16;

// An ASCII letter or digit that no decoder took is one byte of every view read from it, exactly
// or loosely. A match of a pattern no longer than its head, or a head, holds at most
// `kPatternHeadBytes` bytes of a view, so it reaches no further than this many of them.
constexpr std::size_t kReachLetters = kPatternHeadBytes + 1;

// A range found in the text itself that is this long has an inside that no match shorter than a
// head can leave: what lies wholly inside it masks nothing more.
constexpr std::size_t kLongRangeBytes = 16 * 1024;

constexpr std::size_t kBlockBytes = PatternBlocks::kBytes;

// The first "?" or "=" of `bytes`, where a query begins.
std::size_t first_query(std::string_view bytes) { return std::min(bytes.find('?'), bytes.find('=')); }

// The windows of `text` around the bytes that begin an escape: from the `kReachLetters`-th letter
// or digit before each to the one after it, counted from `kEscapeReachBytes` past it, merged. Each
// window begins at a letter or digit and ends after one, so no run of white space, of "_" or of a
// character's bytes crosses its ends.
std::vector<Stretch> escape_windows(std::string_view text, std::size_t& work) {
  std::vector<Stretch> windows;
  const std::size_t size = text.size();
  // The next place of each byte that begins an escape, each sought again only once passed.
  constexpr std::array<char, 4> kStarts = {'%', '+', '\\', '&'};
  std::array<std::size_t, 4> next{};
  const auto find = [&](char c, std::size_t from) {
    const std::size_t found = std::min(text.find(c, from), size);
    work += found - std::min(from, found);
    return found;
  };
  for (std::size_t index = 0; index < kStarts.size(); ++index) next[index] = find(kStarts[index], 0);
  // The end of the windows is a front that only moves forward: [ahead_from, ahead) holds
  // `ahead_count` letters or digits.
  std::size_t ahead_from = 0;
  std::size_t ahead = 0;
  std::size_t ahead_count = 0;
  while (true) {
    const std::size_t start = *std::min_element(next.begin(), next.end());
    if (start >= size) break;
    for (std::size_t index = 0; index < kStarts.size(); ++index) {
      if (next[index] == start) next[index] = find(kStarts[index], start + 1);
    }
    Stretch window{.begin = 0, .end = 0};
    if (!windows.empty() && start < windows.back().end) {
      window.begin = windows.back().begin;
    } else {
      // Back to the letter or digit that makes `kReachLetters`, or to the window before, which this
      // one then joins.
      const std::size_t floor = windows.empty() ? 0 : windows.back().end;
      std::size_t back = start;
      std::size_t letters = 0;
      while (back > floor && letters < kReachLetters) letters += is_alphanumeric(text[--back]) ? 1 : 0;
      work += start - back;
      window.begin = letters == kReachLetters ? back : (windows.empty() ? 0 : windows.back().begin);
    }
    const std::size_t after = std::min(size, start + kEscapeReachBytes);
    if (after >= ahead) {
      ahead_from = ahead = after;
      ahead_count = 0;
    } else {
      for (; ahead_from < after; ++ahead_from) ahead_count -= is_alphanumeric(text[ahead_from]) ? 1 : 0;
    }
    const std::size_t ahead_was = ahead;
    for (; ahead < size && ahead_count < kReachLetters; ++ahead)
      ahead_count += is_alphanumeric(text[ahead]) ? 1 : 0;
    work += ahead - ahead_was;
    window.end = ahead;
    if (!windows.empty() && window.begin <= windows.back().end) {
      windows.back().end = std::max(windows.back().end, window.end);
    } else {
      windows.push_back(window);
    }
  }
  return windows;
}

// A hash of a view's bytes that two stretches' hashes give for the two side by side, so that a
// view read in windows is told apart from the views before it as the whole view would be.
constexpr std::uint64_t kHashBase = 0x100000001B3;
std::uint64_t hash_power(std::size_t count) {
  std::uint64_t result = 1;
  std::uint64_t base = kHashBase;
  for (; count > 0; count >>= 1) {
    if ((count & 1) != 0) result *= base;
    base *= base;
  }
  return result;
}
std::uint64_t bytes_hash(std::string_view bytes, std::uint64_t hash = 0) {
  // Four bytes a step: (((h B + a) B + b) B + c) B + d.
  constexpr std::uint64_t kBase2 = kHashBase * kHashBase;
  constexpr std::uint64_t kBase3 = kBase2 * kHashBase;
  constexpr std::uint64_t kBase4 = kBase3 * kHashBase;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t at = 0;
  for (; at + 4 <= bytes.size(); at += 4)
    hash = hash * kBase4 + (data[at] + 1U) * kBase3 + (data[at + 1] + 1U) * kBase2 +
           (data[at + 2] + 1U) * kHashBase + (data[at + 3] + 1U);
  for (; at < bytes.size(); ++at) hash = hash * kHashBase + data[at] + 1U;
  return hash;
}

// One window of a decoded view: the stretch of the text that it reads, and what the decoders made
// of it, mapped back relative to the stretch's start.
struct ChainWindow {
  Stretch at;
  TextView view;
};
using WindowedView = std::vector<ChainWindow>;

// What the windowed search keeps for one kind of pattern (read exactly, or loosely).
struct KindSearch {
  const PatternAutomaton* automaton = nullptr;
  const std::vector<SecretPattern>* patterns = nullptr;
  Borders* borders = nullptr;
  bool loose = false;
  std::size_t longest = 0;
  // The windows that a long match found in the text itself may reach into.
  std::vector<bool> reached_windows;
  const std::vector<PatternBlocks>* blocks = nullptr;
};

// The searches of the decoded views of one stretch of a text, in windows.
class WindowedSearch {
 public:
  WindowedSearch(const MaskTables& tables, std::string_view text, std::size_t base, bool loose,
                 std::vector<Stretch> windows, Borders& exact_borders, Borders& loose_borders,
                 std::vector<SecretRange>& ranges, std::size_t& work)
      : tables_(tables),
        text_(text),
        base_(base),
        loose_(loose),
        windows_(std::move(windows)),
        ranges_(ranges),
        work_(work) {
    for (const bool loose_kind : {false, true}) {
      kinds_[loose_kind ? 1 : 0] =
          KindSearch{.automaton = loose_kind ? &tables.loose_automaton : &tables.exact_automaton,
                     .patterns = loose_kind ? &tables.loose : &tables.exact,
                     .borders = loose_kind ? &loose_borders : &exact_borders,
                     .loose = loose_kind,
                     .longest = 0,
                     .reached_windows = {},
                     .blocks = loose_kind ? &tables.loose_blocks : &tables.exact_blocks};
    }
    for (KindSearch& kind : kinds_) {
      kind.reached_windows.assign(windows_.size(), false);
      for (const SecretPattern& pattern : *kind.patterns)
        kind.longest = std::max(kind.longest, pattern.bytes.size());
    }
  }

  // Which windows a long match that the text itself holds may reach: `heads` are where a long
  // pattern's head begins in the text's own view of the kind and where the view stopped going on with
  // the pattern. A head outside every window is in every decoded view too, which may go on with
  // the pattern where the text did not.
  void reached_by(bool loose, const std::vector<Stretch>& heads) {
    KindSearch& kind = kinds_[loose ? 1 : 0];
    for (const Stretch& head : heads) {
      if (window_at(head.begin) != kNoWindow) continue;
      for (std::size_t index = 0; index < windows_.size(); ++index) {
        if (windows_[index].end > head.begin && windows_[index].begin <= head.end)
          kind.reached_windows[index] = true;
      }
    }
  }

  // The ranges of the text itself that are long enough to have an inside, apart from each other: of
  // ranges that overlap, the first, which holds the others or most of them.
  void set_long_ranges(const std::vector<SecretRange>& found) {
    std::vector<Stretch> spans;
    for (const SecretRange& range : found) {
      if (range.end - range.begin >= kLongRangeBytes)
        spans.push_back(Stretch{.begin = range.begin - base_, .end = range.end - base_});
    }
    std::sort(spans.begin(), spans.end(), [](const Stretch& left, const Stretch& right) {
      return left.begin != right.begin ? left.begin < right.begin : left.end > right.end;
    });
    for (const Stretch& span : spans) {
      if (long_ranges_.empty() || long_ranges_.back().end <= span.begin) long_ranges_.push_back(span);
    }
  }

  // Each decoded view of the text in turn, as the whole text's decoded views are visited.
  void run() {
    WindowedView plain;
    for (const Stretch& window : windows_)
      plain.push_back(ChainWindow{
          .at = window,
          .view = TextView{.bytes = std::string(text_.substr(window.begin, window.end - window.begin)),
                           .begins = {},
                           .ends = {}}});
    walk(plain, 0);
  }

 private:
  static constexpr std::size_t kNoWindow = ~std::size_t{0};

  std::size_t window_at(std::size_t at) const {
    const auto after =
        std::upper_bound(windows_.begin(), windows_.end(), at,
                         [](std::size_t place, const Stretch& window) { return place < window.begin; });
    if (after == windows_.begin() || (after - 1)->end <= at) return kNoWindow;
    return static_cast<std::size_t>(after - 1 - windows_.begin());
  }

  void walk(const WindowedView& view, int depth) {
    if (depth > 0) {
      search(view, kinds_[0]);
      if (loose_) search(view, kinds_[1]);
    }
    if (depth == kDecodeDepth) return;
    for (const Decoder decoder : kDecoders) {
      std::optional<WindowedView> decoded = decoded_of(view, decoder);
      if (decoded && first_time(*decoded)) walk(*decoded, depth + 1);
    }
  }

  bool first_time(const WindowedView& view) {
    if (gaps_.empty()) {
      // The text between the windows, hashed once for every view.
      std::size_t from = 0;
      for (const Stretch& window : windows_) {
        gaps_.push_back(bytes_hash(text_.substr(from, window.begin - from)));
        from = window.end;
      }
      gaps_.push_back(bytes_hash(text_.substr(from)));
      work_ += text_.size();
    }
    std::size_t size = 0;
    std::uint64_t hash = 0;
    for (std::size_t index = 0; index <= view.size(); ++index) {
      const std::size_t gap_begin = index == 0 ? 0 : windows_[index - 1].end;
      const std::size_t gap_end = index < view.size() ? windows_[index].begin : text_.size();
      hash = hash * hash_power(gap_end - gap_begin) + gaps_[index];
      size += gap_end - gap_begin;
      if (index == view.size()) break;
      const std::string& bytes = view[index].view.bytes;
      hash = bytes_hash(bytes, hash);
      size += bytes.size();
      work_ += bytes.size();
    }
    const std::pair<std::size_t, std::uint64_t> key{size, hash};
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
    seen_.push_back(key);
    return true;
  }

  // `view` read by `decoder`, window by window; none where the whole view's decoder changes nothing.
  std::optional<WindowedView> decoded_of(const WindowedView& view, Decoder decoder) {
    std::size_t query = std::string_view::npos;
    if (decoder == Decoder::Query) {
      // The view's first "?" or "=": one in the text between windows stands as it is in every view.
      if (!query_outside_) {
        query_outside_ = std::string_view::npos;
        std::size_t from = 0;
        for (std::size_t index = 0; index <= windows_.size() && *query_outside_ == std::string_view::npos;
             ++index) {
          const std::size_t to = index < windows_.size() ? windows_[index].begin : text_.size();
          const std::size_t found = first_query(text_.substr(from, to - from));
          work_ += to - from;
          if (found != std::string_view::npos) query_outside_ = from + found;
          if (index < windows_.size()) from = windows_[index].end;
        }
      }
      query = *query_outside_;
      for (const ChainWindow& window : view) {
        if (window.at.begin >= query) break;
        const std::size_t found = first_query(window.view.bytes);
        if (found != std::string::npos) {
          query = std::min(query, window.at.begin + window.view.begin_of(found));
          break;
        }
      }
      if (query == std::string_view::npos) return std::nullopt;
      bool blanks = false;
      for (const ChainWindow& window : view) {
        if (window.at.end <= query) continue;
        const std::string& bytes = window.view.bytes;
        for (std::size_t at = bytes.find('+'); at != std::string::npos && !blanks;
             at = bytes.find('+', at + 1))
          blanks = window.at.begin + window.view.begin_of(at) > query;
        work_ += bytes.size();
        if (blanks) break;
      }
      if (!blanks) return std::nullopt;
    }
    WindowedView decoded;
    decoded.reserve(view.size());
    bool changed = false;
    for (const ChainWindow& window : view) {
      std::size_t plus_from = std::string_view::npos;
      if (decoder == Decoder::Query) {
        if (query < window.at.begin) {
          plus_from = 0;
        } else if (query < window.at.end) {
          plus_from = first_query(window.view.bytes) + 1;
        }
      }
      std::optional<TextView> read = decoded_window(window.view, decoder, plus_from, work_);
      if (read) {
        changed = true;
        decoded.push_back(ChainWindow{.at = window.at, .view = std::move(*read)});
      } else {
        decoded.push_back(ChainWindow{.at = window.at, .view = window.view});
      }
    }
    if (!changed) return std::nullopt;
    return decoded;
  }

  // The letters and digits of `bytes` from `from` on: where the `count`-th ends, or none.
  static std::optional<std::size_t> after_letters(std::string_view bytes, std::size_t from,
                                                  std::size_t count) {
    for (std::size_t at = from; at < bytes.size(); ++at) {
      if (is_alphanumeric(bytes[at]) && --count == 0) return at + 1;
    }
    return std::nullopt;
  }
  // ... and before `to`: where the `count`-th of them stands, or none.
  static std::optional<std::size_t> before_letters(std::string_view bytes, std::size_t to,
                                                   std::size_t count) {
    for (std::size_t at = to; at > 0; --at) {
      if (is_alphanumeric(bytes[at - 1]) && --count == 0) return at - 1;
    }
    return std::nullopt;
  }

  // A stretch of a window's view that is searched, and the long range whose inside ends or begins
  // at its ends (none for a window's own end).
  struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    const Stretch* inside_after = nullptr;
    const Stretch* inside_before = nullptr;
  };

  // `window` but the insides of the long ranges of the text itself: what a match that a range does
  // not hold wholly can reach there.
  std::vector<Piece> pieces_of(const ChainWindow& window) {
    std::vector<Piece> pieces{Piece{.begin = 0, .end = window.view.bytes.size()}};
    const std::string_view bytes = window.view.bytes;
    for (const Stretch& range : long_ranges_) {
      if (range.end <= window.at.begin || range.begin >= window.at.end) continue;
      // The view's bytes from the range's start, and those up to its end.
      std::size_t first = 0;
      std::size_t last = bytes.size();
      if (window.view.identity()) {
        first = range.begin > window.at.begin ? range.begin - window.at.begin : 0;
        last = std::min(bytes.size(), range.end - window.at.begin);
      } else {
        const std::uint32_t begin =
            range.begin > window.at.begin ? static_cast<std::uint32_t>(range.begin - window.at.begin) : 0;
        const auto end = static_cast<std::uint32_t>(
            std::min(range.end - window.at.begin, window.at.end - window.at.begin));
        first = static_cast<std::size_t>(
            std::lower_bound(window.view.begins.begin(), window.view.begins.end(), begin) -
            window.view.begins.begin());
        last =
            static_cast<std::size_t>(std::upper_bound(window.view.ends.begin(), window.view.ends.end(), end) -
                                     window.view.ends.begin());
      }
      work_ += 2 * kReachLetters;
      const auto inside_from = after_letters(bytes.substr(0, last), first, kReachLetters);
      const auto inside_to = before_letters(bytes.substr(0, last), last, kReachLetters);
      if (!inside_from || !inside_to || *inside_from >= *inside_to) continue;
      Piece& piece = pieces.back();
      if (*inside_from <= piece.begin || *inside_to > piece.end) continue;
      Piece after{.begin = *inside_to,
                  .end = piece.end,
                  .inside_after = &range,
                  .inside_before = piece.inside_before};
      piece.end = *inside_from;
      piece.inside_before = &range;
      pieces.push_back(after);
    }
    return pieces;
  }

  // The view's bytes [begin, end) as a view of their own, mapped relative to the window's start or,
  // where the window's view is the text itself, to the piece's; and what that start adds.
  static std::pair<TextView, std::size_t> slice(const TextView& view, std::size_t begin, std::size_t end) {
    TextView part{.bytes = view.bytes.substr(begin, end - begin), .begins = {}, .ends = {}};
    if (view.identity()) return {std::move(part), begin};
    part.begins.assign(view.begins.begin() + static_cast<std::ptrdiff_t>(begin),
                       view.begins.begin() + static_cast<std::ptrdiff_t>(end));
    part.ends.assign(view.ends.begin() + static_cast<std::ptrdiff_t>(begin),
                     view.ends.begin() + static_cast<std::ptrdiff_t>(end));
    return {std::move(part), 0};
  }

  template <typename Read>
  void search_view(const TextView& view, std::size_t base, KindSearch& kind, bool piece,
                   std::vector<SecretRange>& into, std::vector<HeadReach>* heads, Read&& read) {
    search_kind(tables_, view, base, kind.loose, *kind.borders, into, work_, piece, heads, read);
  }

  static char compared_byte(bool loose, char c) { return loose ? c : read_exactly(c); }

  // Whether `read`, a piece that begins where the inside of `range` ends, begins with the rest of a
  // long pattern that begins inside and reaches past the range: a match that the range does not
  // hold wholly, whose head was out of sight.
  bool goes_on_past(KindSearch& kind, const TextView& read, std::size_t base, const Stretch& range,
                    bool text_ends) {
    const std::string_view bytes = read.bytes;
    if (bytes.size() < 2 * kBlockBytes) return false;
    std::string start(bytes.substr(0, 2 * kBlockBytes));
    for (char& c : start) c = compared_byte(kind.loose, c);
    for (std::size_t index = 0; index < kind.patterns->size(); ++index) {
      const std::string& pattern = (*kind.patterns)[index].bytes;
      if (pattern.size() <= kPatternHeadBytes || index >= kind.blocks->size()) continue;
      bool goes_on = false;
      for (std::size_t at = 0; at < kBlockBytes && !goes_on; ++at) {
        work_ += kBlockBytes;
        (*kind.blocks)[index].each(
            bytes_hash(std::string_view(start).substr(at, kBlockBytes)), [&](std::uint32_t block) {
              if (goes_on || block < at) return;
              const std::size_t offset = block - at;
              const std::size_t count = std::min(bytes.size(), pattern.size() - offset);
              std::size_t same = 0;
              while (same < count && compared_byte(kind.loose, bytes[same]) == pattern[offset + same]) ++same;
              work_ += same + 1;
              if (same < count) return;
              // Ending inside the range, it is held wholly, or its head is in sight before the inside.
              goes_on = (count == bytes.size() && !text_ends) || base + read.end_of(count - 1) > range.end;
            });
      }
      if (goes_on) return true;
    }
    return false;
  }

  // The stretch of the text around window `index` that a long match holding a byte of it may take:
  // as many letters and digits between the windows as the longest pattern holds, each way, and the
  // windows within whole.
  Stretch reach_of(std::size_t index, std::size_t longest) const {
    Stretch reach = windows_[index];
    std::size_t left = longest + 1;
    std::size_t window = index;
    while (left > 0 && reach.begin > 0) {
      if (window > 0 && reach.begin == windows_[window - 1].end) {
        reach.begin = windows_[--window].begin;
        continue;
      }
      --reach.begin;
      if (is_alphanumeric(text_[reach.begin])) --left;
    }
    left = longest + 1;
    window = index;
    while (left > 0 && reach.end < text_.size()) {
      if (window + 1 < windows_.size() && reach.end == windows_[window + 1].begin) {
        reach.end = windows_[++window].end;
        continue;
      }
      if (is_alphanumeric(text_[reach.end])) --left;
      ++reach.end;
    }
    return reach;
  }

  // The decoded view's bytes over the text's `reach`, mapped relative to its start.
  TextView joined(const WindowedView& view, Stretch reach) {
    TextView out{.bytes = {}, .begins = {}, .ends = {}};
    const auto copy_text = [&](std::size_t from, std::size_t to) {
      out.bytes.append(text_.substr(from, to - from));
      for (std::size_t at = from; at < to; ++at) {
        out.begins.push_back(static_cast<std::uint32_t>(at - reach.begin));
        out.ends.push_back(static_cast<std::uint32_t>(at + 1 - reach.begin));
      }
    };
    std::size_t from = reach.begin;
    for (const ChainWindow& window : view) {
      if (window.at.end <= reach.begin || window.at.begin >= reach.end) continue;
      copy_text(from, window.at.begin);
      const TextView& part = window.view;
      out.bytes += part.bytes;
      for (std::size_t at = 0; at < part.bytes.size(); ++at) {
        out.begins.push_back(static_cast<std::uint32_t>(window.at.begin - reach.begin + part.begin_of(at)));
        out.ends.push_back(static_cast<std::uint32_t>(window.at.begin - reach.begin + part.end_of(at)));
      }
      from = window.at.end;
    }
    copy_text(from, reach.end);
    work_ += out.bytes.size();
    return out;
  }

  void search(const WindowedView& view, KindSearch& kind) {
    if (kind.automaton->empty()) return;
    std::vector<std::vector<SecretRange>> found(view.size());
    std::vector<bool> whole = kind.reached_windows;
    for (std::size_t index = 0; index < view.size(); ++index) {
      const ChainWindow& window = view[index];
      for (const Piece& piece : pieces_of(window)) {
        const bool all = piece.begin == 0 && piece.end == window.view.bytes.size();
        std::pair<TextView, std::size_t> part;
        if (!all) part = slice(window.view, piece.begin, piece.end);
        const TextView& searched = all ? window.view : part.first;
        const std::size_t base = base_ + window.at.begin + (all ? 0 : part.second);
        // Where the piece ends the text, no match goes on past it.
        const bool text_ends = piece.end == window.view.bytes.size() && window.at.end == text_.size();
        std::vector<HeadReach> heads;
        search_view(searched, base, kind, true, found[index], &heads, [&](const TextView& read) {
          for (const HeadReach& head : heads) {
            if (!head.ran_off || text_ends) continue;
            // Into an inside: a match from a head within the range is held by it or goes on past it.
            if (piece.inside_before != nullptr &&
                base + read.begin_of(head.from) >= base_ + piece.inside_before->begin)
              continue;
            whole[index] = true;
          }
          if (!whole[index] && piece.inside_after != nullptr)
            whole[index] = goes_on_past(
                kind, read, base,
                Stretch{.begin = base_ + piece.inside_after->begin, .end = base_ + piece.inside_after->end},
                text_ends);
        });
      }
    }
    // Where a long match may go on past a window, the stretch that it can take is searched whole:
    // the reaches of such windows, those that meet as one.
    std::vector<Stretch> reaches;
    for (std::size_t index = 0; index < view.size(); ++index) {
      if (!whole[index]) continue;
      const Stretch reach = reach_of(index, kind.longest);
      if (!reaches.empty() && reach.begin <= reaches.back().end) {
        reaches.back().end = std::max(reaches.back().end, reach.end);
      } else {
        reaches.push_back(reach);
      }
    }
    std::size_t next = 0;
    bool searched = false;
    for (std::size_t index = 0; index < view.size(); ++index) {
      const std::size_t at = view[index].at.begin;
      while (next < reaches.size() && reaches[next].end <= at) {
        ++next;
        searched = false;
      }
      if (next < reaches.size() && reaches[next].begin <= at) {
        if (!searched) {
          const TextView stretch = joined(view, reaches[next]);
          search_view(stretch, base_ + reaches[next].begin, kind, false, ranges_, nullptr,
                      [](const TextView&) {});
          searched = true;
        }
        continue;
      }
      ranges_.insert(ranges_.end(), found[index].begin(), found[index].end());
    }
  }

  const MaskTables& tables_;
  std::string_view text_;
  std::size_t base_;
  bool loose_;
  std::vector<Stretch> windows_;
  std::vector<SecretRange>& ranges_;
  std::size_t& work_;
  std::array<KindSearch, 2> kinds_;
  std::vector<std::uint64_t> gaps_;
  // The text's first "?" or "=" between the windows, once sought.
  std::optional<std::size_t> query_outside_;
  std::vector<Stretch> long_ranges_;
  std::vector<std::pair<std::size_t, std::uint64_t>> seen_;
};
// Searches every view of `text` (at `base` of the joined text), each once, while the view it was
// read from stands: the text itself, then its decoded views, in windows where that reads less.
void search_views(const MaskTables& tables, std::string_view text, std::size_t base, bool loose,
                  DecodedViews views, Borders& exact_borders, Borders& loose_borders,
                  std::vector<SecretRange>& ranges, std::size_t& work) {
  const auto borders = [&](bool loose_kind) -> Borders& {
    return loose_kind ? loose_borders : exact_borders;
  };
  const bool decodable = text.size() < kMaxViewTextBytes;
  std::vector<Stretch> windows;
  if (decodable && views != DecodedViews::Whole) windows = escape_windows(text, work);
  const std::size_t text_from = ranges.size();
  // Where the text's own view of each kind holds a long pattern's head, and how far it goes on.
  std::array<std::vector<Stretch>, 2> heads_seen;
  {
    // Written into one buffer of the thread's: most texts masked are short, and a run masks many.
    thread_local TextView plain;
    plain.bytes.assign(text);
    work += text.size();
    struct Release {
      ~Release() {
        if (plain.bytes.capacity() > 64 * 1024) std::string().swap(plain.bytes);
      }
    } release;
    for (const bool loose_kind : {false, true}) {
      if (loose_kind && !loose) break;
      std::vector<HeadReach> heads;
      search_kind(tables, plain, base, loose_kind, borders(loose_kind), ranges, work, false,
                  windows.empty() ? nullptr : &heads, [&](const TextView& read) {
                    for (const HeadReach& head : heads) {
                      const bool to_end = head.ran_off || head.reached >= read.bytes.size();
                      heads_seen[loose_kind ? 1 : 0].push_back(
                          Stretch{.begin = read.begin_of(head.from),
                                  .end = to_end ? text.size() : read.begin_of(head.reached)});
                    }
                  });
    }
  }
  if (!decodable) return;
  std::size_t windowed = 0;
  for (const Stretch& window : windows) windowed += window.end - window.begin;
  const bool long_range =
      std::any_of(ranges.begin() + static_cast<std::ptrdiff_t>(text_from), ranges.end(),
                  [](const SecretRange& range) { return range.end - range.begin >= kLongRangeBytes; });
  const bool in_windows = views == DecodedViews::Windows ||
                          (views == DecodedViews::Chosen && (2 * windowed <= text.size() || long_range));
  if (views != DecodedViews::Whole && windows.empty()) return;  // no decoder changes a text without escapes
  if (!in_windows) {
    for_each_decoded(
        text, work,
        [&](const TextView& view) {
          for (const bool loose_kind : {false, true}) {
            if (loose_kind && !loose) break;
            search_kind(tables, view, base, loose_kind, borders(loose_kind), ranges, work, false, nullptr,
                        [](const TextView&) {});
          }
        },
        false);
    return;
  }
  const std::vector<SecretRange> found_in_text(ranges.begin() + static_cast<std::ptrdiff_t>(text_from),
                                               ranges.end());
  WindowedSearch search(tables, text, base, loose, std::move(windows), exact_borders, loose_borders, ranges,
                        work);
  search.set_long_ranges(found_in_text);
  search.reached_by(false, heads_seen[0]);
  if (loose) search.reached_by(true, heads_seen[1]);
  search.run();
}

}  // namespace

PatternBlocks::PatternBlocks(std::string_view pattern) {
  for (std::size_t at = 0; at + kBytes <= pattern.size(); at += kBytes)
    blocks_.emplace_back(bytes_hash(pattern.substr(at, kBytes)), static_cast<std::uint32_t>(at));
  std::sort(blocks_.begin(), blocks_.end());
}

std::vector<PatternBlocks> blocks_of(const std::vector<SecretPattern>& patterns) {
  std::vector<PatternBlocks> blocks(patterns.size());
  for (std::size_t index = 0; index < patterns.size(); ++index) {
    if (patterns[index].bytes.size() > kPatternHeadBytes)
      blocks[index] = PatternBlocks(patterns[index].bytes);
  }
  return blocks;
}

std::optional<LooseReach> loose_reach_of(const std::vector<SecretPattern>& patterns) {
  LooseReach reach;
  std::array<bool, 256> held{};
  for (const SecretPattern& pattern : patterns) {
    if (pattern.bytes.empty()) continue;
    reach.begins[static_cast<unsigned char>(pattern.bytes[0])] = true;
    reach.reach = std::max(reach.reach, pattern.bytes.size());
    for (const char c : pattern.bytes) held[static_cast<unsigned char>(c)] = true;
  }
  // A capital letter is never part of a loose key, which is folded.
  const auto free = std::find(held.begin() + 'A', held.end(), false);
  if (free == held.end()) return std::nullopt;
  reach.separator = static_cast<char>(free - held.begin());
  reach.stops = loose_stops(reach.begins);
  return reach;
}

std::vector<SecretRange> secret_ranges(const MaskTables& tables, std::string_view joined,
                                       std::span<const PieceSpan> pieces, bool cut_after, MatchQuery query,
                                       std::size_t& work) {
  std::vector<SecretRange> ranges;
  const bool loose = query.loose && !tables.loose.empty();
  const std::vector<Stretch> own = own_placeholders(tables, joined, work);
  Borders exact_borders(tables.exact, tables.exact_borders);
  Borders loose_borders(tables.loose, tables.loose_borders);
  // Most texts are one piece that no cut bounds and that no mask wrote into: searched as they are.
  if (pieces.size() == 1 && pieces[0].begin == 0 && pieces[0].end == joined.size() && own.empty() &&
      !(query.cuts && (cut_after || pieces[0].cut_before))) {
    search_views(tables, joined, 0, loose, query.views, exact_borders, loose_borders, ranges, work);
    return ranges;
  }
  // The stretches between cuts, and the cuts before each and after the last.
  std::vector<Stretch> spans;
  std::vector<bool> cut_before;
  for (const PieceSpan& piece : pieces) {
    if (spans.empty() || piece.cut_before) {
      spans.push_back(Stretch{.begin = piece.begin, .end = piece.end});
      cut_before.push_back(piece.cut_before);
    } else {
      spans.back().end = piece.end;
    }
  }
  if (spans.empty()) return ranges;
  const bool any_cut =
      query.cuts && (cut_after || std::find(cut_before.begin(), cut_before.end(), true) != cut_before.end());
  std::vector<Segment> segments(spans.size());
  std::size_t longest = 0;
  for (const SecretPattern& pattern : tables.exact) longest = std::max(longest, pattern.bytes.size());
  for (const SecretPattern& pattern : tables.loose) longest = std::max(longest, pattern.bytes.size());
  const std::size_t window = kWidestEscapeBytes * longest + kWidestEscapeBytes;
  auto next_own = own.begin();
  for (std::size_t index = 0; index < spans.size(); ++index) {
    const Stretch span = spans[index];
    // The stretches of the span between the mask's own placeholders.
    std::vector<Stretch> parts;
    std::size_t from = span.begin;
    while (next_own != own.end() && next_own->end <= span.begin) ++next_own;
    for (; next_own != own.end() && next_own->begin < span.end; ++next_own) {
      if (next_own->begin > from) parts.push_back(Stretch{.begin = from, .end = next_own->begin});
      from = std::max(from, std::min(next_own->end, span.end));
    }
    if (from < span.end || parts.empty()) parts.push_back(Stretch{.begin = from, .end = span.end});
    Segment& segment = segments[index];
    segment.single = parts.size() == 1 && parts[0].begin == span.begin && parts[0].end == span.end;
    for (std::size_t part = 0; part < parts.size(); ++part) {
      const Stretch stretch = parts[part];
      const std::string_view text = joined.substr(stretch.begin, stretch.end - stretch.begin);
      search_views(tables, text, stretch.begin, loose, query.views, exact_borders, loose_borders, ranges,
                   work);
      if (!any_cut) continue;
      // What a cut shows of a secret lies within as many bytes of it as the longest pattern takes in
      // its widest encoding: only those are read again, in views of their own.
      const bool at_start = stretch.begin == span.begin;
      const bool at_end = stretch.end == span.end;
      if (text.size() > window) segment.single = false;
      if (text.size() <= window) {
        auto set = std::make_shared<const ViewSet>(views_of(text, stretch.begin, loose, work));
        if (at_start) segment.first = set;
        if (at_end) segment.last = set;
        continue;
      }
      if (at_start)
        segment.first =
            std::make_shared<const ViewSet>(views_of(text.substr(0, window), stretch.begin, loose, work));
      if (at_end) {
        auto set = std::make_shared<ViewSet>(
            views_of(text.substr(text.size() - window), stretch.end - window, loose, work));
        segment.last = std::move(set);
      }
    }
  }
  if (!any_cut) return ranges;
  // The cuts: gap g stands before segment g, and gap `segments.size()` after the last.
  const std::size_t count = segments.size();
  const auto gap = [&](std::size_t at) { return at < count ? cut_before[at] || at > 0 : cut_after; };
  const auto judge = [&](const std::vector<SecretPattern>& patterns, bool loose_views) {
    const auto views = [&](const ViewSet& set) -> const std::vector<TextView>& {
      return loose_views ? set.loose : set.exact;
    };
    for (const SecretPattern& pattern : patterns) {
      for (std::size_t at = 0; at <= count;) {
        if (!gap(at)) {
          ++at;
          continue;
        }
        std::vector<SecretRange> parts;
        std::size_t total = 0;
        if (at > 0 && segments[at - 1].last) {
          const Shown end =
              shown_at_end(*segments[at - 1].last, views(*segments[at - 1].last), pattern, work);
          if (end.chars > 0) parts.push_back(end.range);
          total += end.chars;
        }
        std::size_t next = at;
        while (next < count && gap(next + 1) && segments[next].single && segments[next].first) {
          const Shown inside =
              shown_inside(*segments[next].first, views(*segments[next].first), pattern, work);
          if (inside.chars == 0) break;
          parts.push_back(inside.range);
          total += inside.chars;
          ++next;
        }
        if (next < count && segments[next].first) {
          const Shown start =
              shown_at_start(*segments[next].first, views(*segments[next].first), pattern, work);
          if (start.chars > 0) parts.push_back(start.range);
          total += start.chars;
        }
        if (total > kMostShownChars) ranges.insert(ranges.end(), parts.begin(), parts.end());
        at = next + 1;
      }
    }
  };
  judge(tables.exact, false);
  if (loose) judge(tables.loose, true);
  return ranges;
}

std::string replaced_ranges(std::string_view text, std::vector<SecretRange> ranges,
                            const MaskTables& tables) {
  if (ranges.empty()) return std::string(text);
  // Stable: of two ranges alike, the one found first names the stretch (the text's own view is
  // searched before its decoded ones), in a text of any number of ranges.
  std::stable_sort(ranges.begin(), ranges.end(), [](const SecretRange& left, const SecretRange& right) {
    return left.begin != right.begin ? left.begin < right.begin : left.end > right.end;
  });
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t covered = 0;
  std::uint32_t last_secret = 0;
  for (const SecretRange& range : ranges) {
    if (range.end <= covered) continue;  // inside what is hidden already
    if (range.begin >= covered) {
      out.append(text.substr(copied, range.begin - copied));
      out += tables.placeholders[range.secret];
    } else if (range.secret != last_secret) {
      out += tables.placeholders[range.secret];
    }
    last_secret = range.secret;
    covered = range.end;
    copied = range.end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tav::runner::api::internal
