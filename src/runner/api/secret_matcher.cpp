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
void for_each_decoded(std::string_view text, std::size_t& work, Visit&& visit) {
  std::vector<std::pair<std::size_t, std::size_t>> seen;
  const auto first_time = [&](const TextView& view) {
    const std::pair<std::size_t, std::size_t> key{view.bytes.size(), std::hash<std::string>{}(view.bytes)};
    work += view.bytes.size();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
    seen.push_back(key);
    return true;
  };
  const std::function<void(const TextView&, int)> walk = [&](const TextView& view, int depth) {
    visit(view);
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

// Calls `exact` with each view of `text` read exactly (each run of white space one blank) and
// `loose` with each loose view, one at a time.
template <typename Exact, typename Loose>
void for_each_view(std::string_view text, bool loose, ViewMap map, const LooseReach* sparse,
                   std::size_t& work, Exact&& exact, Loose&& loose_visit) {
  for_each_decoded(text, work, [&](const TextView& view) {
    // The exact automaton reads a lone white space as a blank: only runs need a view of their own.
    std::optional<TextView> collapsed;
    if (map == ViewMap::Kept || has_space_runs(view.bytes, work)) collapsed = collapsed_view(view, work, map);
    if (collapsed) {
      exact(*collapsed);
    } else {
      exact(view);
    }
    if (loose) loose_visit(loose_view(view, work, map, sparse));
  });
}

ViewSet views_of(std::string_view text, std::size_t base, bool loose, std::size_t& work) {
  ViewSet set{.base = base, .size = text.size(), .exact = {}, .loose = {}};
  for_each_view(
      text, loose, ViewMap::Kept, nullptr, work, [&](const TextView& view) { set.exact.push_back(view); },
      [&](TextView view) { set.loose.push_back(std::move(view)); });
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
  explicit Borders(const std::vector<SecretPattern>& patterns) : patterns_(patterns) {}
  std::unique_ptr<std::vector<std::uint32_t>>& of(const SecretPattern& pattern) {
    if (kept_.empty()) kept_.resize(patterns_.size());
    return kept_[static_cast<std::size_t>(&pattern - patterns_.data())];
  }

 private:
  const std::vector<SecretPattern>& patterns_;
  std::vector<std::unique_ptr<std::vector<std::uint32_t>>> kept_;
};

// The search for one pattern longer than its head in a view (Knuth-Morris-Pratt), from where its
// head was found. Every occurrence begins with its head, so once no prefix of the pattern ends at
// the byte reached, the search waits for the next head that the automaton finds: it reads the
// bytes after each head as far as they go on with the pattern, each byte at most twice.
class WholeSearch {
 public:
  WholeSearch(const SecretPattern& pattern, Borders& borders, std::size_t ranges_at)
      : pattern_(&pattern), borders_of_(&borders), at_(ranges_at) {}

  // Searches from the head that begins at `from`, unless a search from an earlier head went past it.
  void from_head(std::size_t base, const TextView& view, std::size_t from, std::size_t& work) {
    if (from < reached_) return;
    const std::string_view bytes = view.bytes;
    const std::string_view whole = pattern_->bytes;
    if (whole.size() > bytes.size() - from) {
      // No occurrence fits from here on.
      reached_ = bytes.size();
      return;
    }
    if (borders_ == nullptr) {
      std::unique_ptr<std::vector<std::uint32_t>>& kept = borders_of_->of(*pattern_);
      if (kept == nullptr) kept = std::make_unique<std::vector<std::uint32_t>>(prefix_borders(whole, work));
      borders_ = kept.get();
    }
    const std::vector<std::uint32_t>& borders = *borders_;
    std::size_t matched = 0;
    std::size_t at = from;
    for (; at < bytes.size(); ++at) {
      ++work;
      // A lone white space reads as a blank, as the automaton reads it.
      const char c = is_blank_alike(bytes[at]) ? ' ' : bytes[at];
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
  }

  // Where in the ranges its occurrences stand: where the first head was found.
  std::size_t ranges_at() const { return at_; }
  const std::vector<SecretRange>& found() const { return found_; }

 private:
  static bool is_blank_alike(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

  const SecretPattern* pattern_;
  Borders* borders_of_;
  const std::vector<std::uint32_t>* borders_ = nullptr;
  std::size_t at_;
  // The first byte from which a head begins a search of its own.
  std::size_t reached_ = 0;
  std::vector<SecretRange> found_;
};

void add_occurrences(std::size_t base, const TextView& view, const PatternAutomaton& automaton,
                     const std::vector<SecretPattern>& patterns, Borders& borders,
                     std::vector<SecretRange>& ranges, std::size_t& work) {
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
    searches[search_of[index]].from_head(base, view, end - kPatternHeadBytes, work);
  });
  // Each long pattern's occurrences stand where its first head was found, as if all of them had
  // been found there: the last first, so that the places of the earlier ones stay.
  for (auto search = searches.rbegin(); search != searches.rend(); ++search) {
    const auto at = ranges.begin() + static_cast<std::ptrdiff_t>(search->ranges_at());
    ranges.insert(at, search->found().begin(), search->found().end());
  }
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

}  // namespace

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
  return reach;
}

std::vector<SecretRange> secret_ranges(const MaskTables& tables, std::string_view joined,
                                       const std::vector<PieceSpan>& pieces, bool cut_after, MatchQuery query,
                                       std::size_t& work) {
  std::vector<SecretRange> ranges;
  const bool loose = query.loose && !tables.loose.empty();
  const std::vector<Stretch> own = own_placeholders(tables, joined, work);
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
  Borders exact_borders(tables.exact);
  Borders loose_borders(tables.loose);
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
      // Each view is searched once, while the view it was read from stands.
      for_each_view(
          text, loose, ViewMap::Replayed, tables.loose_reach ? &*tables.loose_reach : nullptr, work,
          [&](const TextView& view) {
            add_occurrences(stretch.begin, view, tables.exact_automaton, tables.exact, exact_borders, ranges,
                            work);
          },
          [&](const TextView& view) {
            add_occurrences(stretch.begin, view, tables.loose_automaton, tables.loose, loose_borders, ranges,
                            work);
          });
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
