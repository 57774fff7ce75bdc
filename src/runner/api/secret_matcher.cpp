#include "runner/api/internal/secret_matcher.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "base/text/utf8.h"

namespace tav::runner::api::internal {
namespace {

constexpr std::string_view kPlaceholderOpen = "<secret:";

// A stretch of a text that the matcher leaves alone: one of the mask's own placeholders.
struct OwnPlaceholder {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The mask's own placeholders that `text` holds ("<secret:" + a name of the mask + ">"), in order:
// what a mask already wrote into a text that comes to it again. A page's own "<secret:" that no
// name of the mask and ">" follow is text like any other. Each opening costs at most the longest
// name, and openings do not overlap.
std::vector<OwnPlaceholder> own_placeholders(const MaskTables& tables, std::string_view text,
                                             std::size_t& work) {
  std::vector<OwnPlaceholder> found;
  for (auto at = text.find(kPlaceholderOpen); at != std::string_view::npos;) {
    const std::size_t name = at + kPlaceholderOpen.size();
    const std::string_view reach = text.substr(name, tables.longest_name + 1);
    work += reach.size() + 1;
    const auto close = reach.find('>');
    if (close != std::string_view::npos &&
        std::binary_search(tables.names.begin(), tables.names.end(), reach.substr(0, close))) {
      found.push_back(OwnPlaceholder{.begin = at, .end = name + close + 1});
      at = text.find(kPlaceholderOpen, name + close + 1);
    } else {
      at = text.find(kPlaceholderOpen, at + 1);
    }
  }
  return found;
}

// Whether [begin, end) lies wholly inside one of `own`.
bool inside_own(const std::vector<OwnPlaceholder>& own, std::size_t begin, std::size_t end) {
  const auto after =
      std::upper_bound(own.begin(), own.end(), begin,
                       [](std::size_t at, const OwnPlaceholder& each) { return at < each.begin; });
  if (after == own.begin()) return false;
  const OwnPlaceholder& before = *std::prev(after);
  return before.begin <= begin && end <= before.end;
}

// The first place from `at` where `first` stands, counting the bytes passed over; none when it
// stands nowhere after it. Where nothing is matched yet, the search goes straight there.
std::optional<std::size_t> next_candidate(std::string_view text, char first, std::size_t at,
                                          std::size_t& work) {
  const auto next = text.find(first, at);
  work += (next == std::string_view::npos ? text.size() : next) - at;
  if (next == std::string_view::npos) return std::nullopt;
  return next;
}

// How many bytes of `pattern` are matched once `byte` follows `matched` matched ones, with the
// pattern's table of borders.
std::size_t next_matched(char byte, std::string_view pattern, const std::uint32_t* borders,
                         std::size_t matched, std::size_t& work) {
  ++work;
  while (matched > 0 && byte != pattern[matched]) {
    matched = borders[matched - 1];
    ++work;
  }
  return byte == pattern[matched] ? matched + 1 : matched;
}

// Adds every occurrence of `form` in `text` (overlapping ones too) to `ranges`. A Knuth-Morris-Pratt
// search: each byte of the text is passed at most twice, whatever the text and the form. It searches
// with the head's table until the head is found, then makes the whole form and its table (once, in a
// time linear in the form, which is no longer than the text) and goes on with those.
void add_occurrences(std::string_view text, const SecretForm& form, std::string_view value,
                     const std::vector<OwnPlaceholder>& own, std::vector<SecretRange>& ranges,
                     std::size_t& work) {
  if (form.length > text.size()) return;
  std::string_view from = form.head;
  const std::uint32_t* borders = form.head_borders.data();
  std::string whole;
  std::vector<std::uint32_t> whole_borders;
  std::size_t matched = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (matched == 0) {
      const auto next = next_candidate(text, from.front(), at, work);
      if (!next) break;
      at = *next;
    }
    matched = next_matched(text[at], from, borders, matched, work);
    if (matched < from.size()) continue;
    if (from.size() < form.length) {
      whole = made_form(form.recipe, value);
      whole_borders = prefix_borders(whole);
      work += whole.size();
      from = whole;
      borders = whole_borders.data();
      continue;
    }
    const std::size_t begin = at + 1 - from.size();
    if (!inside_own(own, begin, at + 1)) ranges.push_back(SecretRange{begin, at + 1, form.secret});
    matched = borders[matched - 1];
  }
}

// For a text cut at its end: how many of its last bytes begin `form`. Only the last bytes as many
// as the form holds can, and they are searched with the head's table: an end that holds the head of
// a longer form counts from there as the form's start as a whole, so the form is never made.
std::size_t end_overlap(std::string_view text, const SecretForm& form, std::size_t& work) {
  const std::size_t first = text.size() > form.length ? text.size() - form.length : 0;
  const std::string_view from = form.head;
  std::size_t matched = 0;
  for (std::size_t at = first; at < text.size(); ++at) {
    if (matched == 0) {
      const auto next = next_candidate(text, from.front(), at, work);
      if (!next) break;
      at = *next;
    }
    matched = next_matched(text[at], from, form.head_borders.data(), matched, work);
    if (matched < from.size()) continue;
    if (from.size() < form.length) return text.size() - (at + 1 - from.size());
    // A whole occurrence, which the search for occurrences has found.
    matched = form.head_borders[matched - 1];
  }
  return matched;
}

// For a text cut at its start: how many of its first bytes end `form`, as `end_overlap` finds the
// other end, with the tail's bytes in reverse order from the last byte that could belong to it
// backwards.
std::size_t start_overlap(std::string_view text, const SecretForm& form, std::size_t& work) {
  const std::string& tail = form.tail;
  const std::size_t size = tail.size();
  std::size_t matched = 0;
  for (std::size_t at = std::min(text.size(), form.length); at-- > 0;) {
    ++work;
    while (matched > 0 && text[at] != tail[size - 1 - matched]) {
      matched = form.tail_borders[matched - 1];
      ++work;
    }
    if (text[at] == tail[size - 1 - matched]) ++matched;
    if (matched < size) continue;
    if (size < form.length) return at + size;
    matched = form.tail_borders[matched - 1];
  }
  return matched;
}

// What stands in a loose view for one of the mask's own placeholders: it matches nothing.
constexpr char32_t kViewBarrier = 0xFFFFFFFF;

// A text as the loose forms are searched for in it: its characters without white space, each
// case-folded (one to three code points), with where the character that each came from begins (8
// bytes a character in all, for texts of many MB).
struct LooseView {
  std::u32string folded;
  std::vector<std::uint32_t> begins;
};

// The texts whose places a view's 32 bits hold: a longer text is searched for the exact forms only.
constexpr std::size_t kMaxLooseTextBytes = std::size_t{0xFFFFFFFF};

// Where the character of `text` that begins at `begin` ends (a byte that is not UTF-8 is one).
std::size_t character_end(std::string_view text, std::size_t begin) {
  if (static_cast<unsigned char>(text[begin]) < 0x80) return begin + 1;
  const text::DecodedChar decoded = text::decode_char(text, begin);
  return begin + (decoded.valid ? decoded.length : 1);
}

// The view of `text` from `from` to `to` (each at a character's start).
LooseView loose_view(std::string_view text, std::size_t from, std::size_t to,
                     const std::vector<OwnPlaceholder>& own, std::size_t& work) {
  LooseView view;
  view.folded.reserve(to - from);
  view.begins.reserve(to - from);
  auto next_own =
      std::find_if(own.begin(), own.end(), [&](const OwnPlaceholder& each) { return each.end > from; });
  for (std::size_t position = from; position < to;) {
    ++work;
    if (next_own != own.end() && next_own->begin <= position) {
      view.folded += kViewBarrier;
      view.begins.push_back(static_cast<std::uint32_t>(position));
      position = next_own->end;
      ++next_own;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[position]);
    char32_t c = byte;
    std::size_t length = 1;
    if (byte >= 0x80) {
      const text::DecodedChar decoded = text::decode_char(text, position);
      if (decoded.valid) {
        c = decoded.value;
        length = decoded.length;
      }
    }
    if (!is_loose_space(c)) {
      append_folded(c, view.folded);
      view.begins.resize(view.folded.size(), static_cast<std::uint32_t>(position));
    }
    position += length;
  }
  return view;
}

// Where the last stretch of `text` that holds `units` characters that are not white space begins (a
// character's start), or 0.
std::size_t tail_start(std::string_view text, std::size_t units) {
  std::size_t begin = text.size();
  for (std::size_t counted = 0; begin > 0 && counted < units;) {
    const auto byte = static_cast<unsigned char>(text[--begin]);
    if ((byte & 0xC0) != 0x80 && !is_loose_space(byte)) ++counted;
  }
  return begin;
}

// Where the first stretch of `text` that holds `units` characters that are not white space ends.
std::size_t head_end(std::string_view text, std::size_t units) {
  std::size_t end = 0;
  for (std::size_t counted = 0;
       end < text.size() && (counted < units || (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
       ++end) {
    const auto byte = static_cast<unsigned char>(text[end]);
    if ((byte & 0xC0) != 0x80 && !is_loose_space(byte)) ++counted;
  }
  return end;
}

// Adds every stretch of `text` that shows `form` (overlapping ones too) to `ranges`, from the first
// byte of its first character to the last of its last: a Knuth-Morris-Pratt search over the text's
// characters as they are read, white space passed over and each folded, which skips to the bytes
// that can begin a match while nothing is matched and treats the mask's own placeholders as breaks.
void add_loose_occurrences(std::string_view text, const LooseForm& form,
                           const std::vector<OwnPlaceholder>& own, std::vector<SecretRange>& ranges,
                           std::size_t& work) {
  const std::u32string_view value = form.folded;
  const std::size_t size = value.size();
  if (size == 0 || size > 3 * text.size()) return;
  // Where each of the last characters matched begins, enough for a match as long as the form.
  std::vector<std::uint32_t> where(size + 1);
  const std::size_t ring = where.size();
  auto next_own = own.begin();
  std::size_t matched = 0;
  std::size_t searched = 0;
  std::u32string folded;
  for (std::size_t position = 0; position < text.size();) {
    if (matched == 0) {
      const std::size_t from = position;
      while (position < text.size() && !form.first_bytes[static_cast<unsigned char>(text[position])])
        ++position;
      work += position - from;
      if (position == text.size()) break;
    }
    while (next_own != own.end() && next_own->end <= position) ++next_own;
    if (next_own != own.end() && next_own->begin <= position) {
      position = next_own->end;
      matched = 0;
      continue;
    }
    ++work;
    const auto byte = static_cast<unsigned char>(text[position]);
    char32_t c = byte;
    std::size_t length = 1;
    if (byte >= 0x80) {
      const text::DecodedChar decoded = text::decode_char(text, position);
      if (decoded.valid) {
        c = decoded.value;
        length = decoded.length;
      }
    }
    if (is_loose_space(c)) {
      position += length;
      continue;
    }
    folded.clear();
    append_folded(c, folded);
    for (const char32_t unit : folded) {
      where[searched++ % ring] = static_cast<std::uint32_t>(position);
      while (matched > 0 && unit != value[matched]) {
        matched = form.borders[matched - 1];
        ++work;
      }
      if (unit == value[matched]) ++matched;
      if (matched < size) continue;
      ranges.push_back(SecretRange{where[(searched - size) % ring], position + length, form.secret});
      matched = form.borders[matched - 1];
    }
    position += length;
  }
}

// For a text cut at its end: how many units at the end of its view begin `form`.
std::size_t loose_end_overlap(const LooseView& view, const LooseForm& form, std::size_t& work) {
  const std::u32string_view value = form.folded;
  const std::u32string_view text = view.folded;
  std::size_t matched = 0;
  for (std::size_t at = text.size() > value.size() ? text.size() - value.size() : 0; at < text.size(); ++at) {
    ++work;
    while (matched > 0 && text[at] != value[matched]) matched = form.borders[matched - 1];
    if (text[at] == value[matched]) ++matched;
    if (matched == value.size()) matched = form.borders[matched - 1];
  }
  return matched;
}

// For a text cut at its start: how many units at the start of its view end `form`.
std::size_t loose_start_overlap(const LooseView& view, const LooseForm& form, std::size_t& work) {
  const std::u32string_view value = form.folded;
  const std::u32string_view text = view.folded;
  const std::size_t size = value.size();
  std::size_t back = 0;
  for (std::size_t at = std::min(text.size(), size); at-- > 0;) {
    ++work;
    while (back > 0 && text[at] != value[size - 1 - back]) back = form.reversed_borders[back - 1];
    if (text[at] == value[size - 1 - back]) ++back;
    if (back == size) back = form.reversed_borders[back - 1];
  }
  return back;
}

}  // namespace

std::vector<SecretRange> secret_ranges(const MaskTables& tables, std::string_view text, MatchQuery query,
                                       std::size_t& work) {
  std::vector<SecretRange> ranges;
  if (text.empty()) return ranges;
  const std::vector<OwnPlaceholder> own = own_placeholders(tables, text, work);
  // A page may begin a text inside a secret, which a cut then ends inside it: a cut text that lies
  // wholly in a secret's value longer than itself is that secret.
  if ((query.cut_end || query.cut_start) && text.size() >= kCutFormBytes) {
    for (std::size_t secret = 0; secret < tables.values.size(); ++secret) {
      const std::string& value = tables.values[secret];
      if (value.size() <= text.size()) continue;
      const auto inside = std::search(value.begin(), value.end(),
                                      std::boyer_moore_horspool_searcher(text.begin(), text.end()));
      work += text.size() + static_cast<std::size_t>(inside - value.begin());
      if (inside != value.end()) {
        ranges.push_back(SecretRange{0, text.size(), static_cast<std::uint32_t>(secret)});
        return ranges;
      }
    }
  }
  for (const SecretForm& form : tables.forms) {
    // A form longer than the text cannot occur in it: a long secret costs nothing in short texts.
    if (form.length > text.size()) continue;
    add_occurrences(text, form, tables.values[form.secret], own, ranges, work);
  }
  const bool loose = query.loose && !tables.loose.empty() && text.size() < kMaxLooseTextBytes;
  if (loose) {
    for (const LooseForm& form : tables.loose) add_loose_occurrences(text, form, own, ranges, work);
  }
  // A cut end or start is searched for the loose forms over a view of as many of its characters as
  // the longest form holds.
  std::size_t longest_loose = 0;
  for (std::size_t index = 0; loose && index < tables.loose.size(); ++index)
    longest_loose = std::max(longest_loose, tables.loose[index].folded.size());
  if (query.cut_end) {
    const std::size_t begin = loose ? tail_start(text, longest_loose) : text.size();
    const LooseView view = loose ? loose_view(text, begin, text.size(), own, work) : LooseView{};
    for (const SecretForm& form : tables.forms) {
      const std::size_t overlap = end_overlap(text, form, work);
      if (overlap >= kCutFormBytes && !inside_own(own, text.size() - overlap, text.size()))
        ranges.push_back(SecretRange{text.size() - overlap, text.size(), form.secret});
    }
    for (std::size_t index = 0; loose && index < tables.loose.size(); ++index) {
      const LooseForm& form = tables.loose[index];
      const std::size_t overlap = loose_end_overlap(view, form, work);
      if (overlap >= kCutFormBytes)
        ranges.push_back(SecretRange{view.begins[view.folded.size() - overlap], text.size(), form.secret});
    }
  }
  if (query.cut_start) {
    const LooseView view =
        loose ? loose_view(text, 0, head_end(text, longest_loose), own, work) : LooseView{};
    for (const SecretForm& form : tables.forms) {
      const std::size_t overlap = start_overlap(text, form, work);
      if (overlap >= kCutFormBytes && !inside_own(own, 0, overlap))
        ranges.push_back(SecretRange{0, overlap, form.secret});
    }
    for (std::size_t index = 0; loose && index < tables.loose.size(); ++index) {
      const LooseForm& form = tables.loose[index];
      const std::size_t overlap = loose_start_overlap(view, form, work);
      if (overlap >= kCutFormBytes)
        ranges.push_back(SecretRange{0, character_end(text, view.begins[overlap - 1]), form.secret});
    }
  }
  return ranges;
}

std::string replaced_ranges(std::string_view text, std::vector<SecretRange> ranges,
                            const MaskTables& tables) {
  if (ranges.empty()) return std::string(text);
  std::sort(ranges.begin(), ranges.end(), [](const SecretRange& left, const SecretRange& right) {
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
