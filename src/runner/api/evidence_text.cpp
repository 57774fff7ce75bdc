#include "runner/api/evidence_text.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <utility>

#include "base/json/value.h"
#include "base/text/utf8.h"
#include "runner/api/internal/secret_matcher.h"

namespace tav::runner::api {

struct SecretMask::Tables : internal::MaskTables {};

namespace {

constexpr std::size_t kClipKeepBytes = kClipBytes - 3;
constexpr std::string_view kEllipsis = "\u2026";
// What the browser gives for half of a character beyond U+FFFF that its cut split.
constexpr std::string_view kBrokenCharacter = "\uFFFD";

std::atomic<std::size_t> secret_mask_builds{0};

// Whether each cut of `cuts` lies after the one before and within a text of `size` bytes.
bool cuts_in_order(const std::vector<TextCut>& cuts, std::size_t size) {
  std::size_t from = 0;
  for (const TextCut& cut : cuts) {
    if (cut.at < from || cut.mark_bytes > size - cut.at || cut.at > size) return false;
    from = cut.at + cut.mark_bytes;
  }
  return true;
}

}  // namespace

void CutText::append(const CutText& other) {
  for (const TextCut& cut : other.cuts)
    cuts.push_back(TextCut{.at = text.size() + cut.at, .mark_bytes = cut.mark_bytes});
  text += other.text;
}

CutText preview_text(std::string_view text) {
  CutText shown{.text = std::string(text), .cuts = {}};
  // The code units up to each character, and where the one at `kPreviewTextChars` / 2 begins.
  std::size_t units = 0;
  std::optional<std::size_t> middle;
  std::size_t last = 0;
  for (std::size_t position = 0; position < text.size();) {
    const text::DecodedChar decoded = text::decode_char(text, position);
    const std::size_t length = decoded.valid ? decoded.length : 1;
    if (units == kPreviewTextChars / 2 && text.substr(position, kEllipsis.size()) == kEllipsis)
      middle = position;
    last = position;
    units += decoded.valid && decoded.value > 0xFFFF ? 2 : 1;
    position += length;
  }
  if (units != kPreviewTextChars) return shown;
  if (middle) {
    shown.cuts.push_back(TextCut{.at = *middle, .mark_bytes = kEllipsis.size()});
  } else if (text.substr(last) == kEllipsis) {
    shown.cuts.push_back(TextCut{.at = last, .mark_bytes = kEllipsis.size()});
  }
  return shown;
}

TextEnd end_at_limit(std::string_view text, std::size_t limit) {
  return text.size() + 3 >= limit ? TextEnd::Cut : TextEnd::Whole;
}

std::string clip_text(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  std::string clipped(text::clip_bytes(text, kClipKeepBytes));
  clipped += kEllipsis;
  return clipped;
}

std::string keep_script_text(std::string_view text, const SecretMask& mask, std::uint64_t left_out) {
  std::string kept = mask.mask(text, left_out > 0 ? TextEnd::Cut : TextEnd::Whole);
  // The mask alone can bring a whole text under the bound, its placeholders being shorter than
  // its secrets: nothing of it is cut then.
  if (left_out == 0 && kept.size() <= kScriptTextBytes) return kept;
  // The count is of the masked text's bytes only: the engine's bytes past its cut were never
  // masked, and their count would tell the length of what they hold.
  const std::size_t keep = text::clip_bytes(kept, kScriptTextBytes).size();
  const std::size_t masked_left_out = kept.size() - keep;
  kept.resize(keep);
  kept += kEllipsis;
  if (masked_left_out > 0)
    kept += " [" + std::to_string(masked_left_out) + " more bytes of the masked text not kept]";
  return kept;
}

SecretMask::SecretMask(const std::map<std::string, std::string>& values) {
  ++secret_mask_builds;
  auto tables = std::make_shared<Tables>();
  internal::TakenPatterns taken;
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    const auto secret = static_cast<std::uint32_t>(tables->names.size());
    tables->names.push_back(name);
    tables->placeholders.push_back("<secret:" + name + ">");
    tables->longest_name = std::max(tables->longest_name, name.size());
    internal::add_secret_patterns(value, secret, taken, tables->exact, tables->loose);
  }
  if (tables->names.empty()) return;
  const auto automaton_of = [](const std::vector<internal::SecretPattern>& patterns, bool spaces_as_blank) {
    std::vector<std::string_view> bytes;
    bytes.reserve(patterns.size());
    for (const internal::SecretPattern& pattern : patterns) bytes.emplace_back(pattern.bytes);
    return internal::PatternAutomaton(bytes, spaces_as_blank);
  };
  // The exact views read each lone white space as a blank.
  tables->exact_automaton = automaton_of(tables->exact, true);
  tables->loose_automaton = automaton_of(tables->loose, false);
  tables->loose_reach = internal::loose_reach_of(tables->loose);
  tables->exact_blocks = internal::blocks_of(tables->exact);
  tables->loose_blocks = internal::blocks_of(tables->loose);
  const auto borders_for = [](const std::vector<internal::SecretPattern>& patterns) {
    std::vector<std::unique_ptr<internal::KeptBorders>> kept(patterns.size());
    for (auto& borders : kept) borders = std::make_unique<internal::KeptBorders>();
    return kept;
  };
  tables->exact_borders = borders_for(tables->exact);
  tables->loose_borders = borders_for(tables->loose);
  tables_ = std::move(tables);
}

bool SecretMask::empty() const { return tables_ == nullptr; }

SecretMask SecretMask::reading() const {
  SecretMask exact = *this;
  exact.forms_ = Forms::Exact;
  return exact;
}

bool SecretMask::differ_inside_secrets(std::string_view left, std::string_view right) const {
  if (empty() || left == right) return false;
  SecretMask all = *this;
  all.forms_ = Forms::All;
  return all.mask(left) == all.mask(right);
}

std::size_t SecretMask::builds_for_test() { return secret_mask_builds; }

std::string SecretMask::mask(std::string_view text, TextEnd end, TextStart start) const {
  std::size_t work = 0;
  return masked_text(text, end, start, work);
}

std::string SecretMask::mask_counting_for_test(std::string_view text, std::size_t& work, TextEnd end,
                                               TextStart start) const {
  return masked_text(text, end, start, work);
}

std::string SecretMask::mask_reading_views_for_test(std::string_view text, bool in_windows, TextEnd end,
                                                    TextStart start) const {
  SecretMask read = *this;
  read.views_ = in_windows ? internal::DecodedViews::Windows : internal::DecodedViews::Whole;
  std::size_t work = 0;
  return read.masked_text(text, end, start, work);
}

std::string SecretMask::compared(std::string_view text) const {
  if (empty()) return std::string(text);
  SecretMask exact = *this;
  exact.forms_ = Forms::Compared;
  std::size_t work = 0;
  return exact.masked_text(text, TextEnd::Whole, TextStart::Whole, work);
}

std::string SecretMask::mask_fully(std::string_view text) const {
  if (empty()) return std::string(text);
  SecretMask all = *this;
  all.forms_ = Forms::All;
  std::size_t work = 0;
  return all.masked_text(text, TextEnd::Cut, TextStart::Cut, work);
}

std::vector<std::string> SecretMask::mask_pieces(const std::vector<TextPiece>& pieces, TextEnd end) const {
  std::vector<std::string> masked;
  masked.reserve(pieces.size());
  if (empty()) {
    for (const TextPiece& piece : pieces) masked.emplace_back(piece.text);
    return masked;
  }
  std::size_t work = 0;
  const auto ranges = piece_ranges(pieces, end, work);
  for (std::size_t index = 0; index < pieces.size(); ++index)
    masked.push_back(internal::replaced_ranges(pieces[index].text, ranges[index], *tables_));
  return masked;
}

// A mask that no test set reads its decoded views as the matcher chooses.
static_assert(internal::DecodedViews{} == internal::DecodedViews::Chosen);

internal::MatchQuery SecretMask::match_query() const {
  return internal::MatchQuery{
      .loose = forms_ == Forms::All, .cuts = forms_ != Forms::Compared, .views = views_};
}

std::vector<std::vector<internal::SecretRange>> SecretMask::piece_ranges(const std::vector<TextPiece>& pieces,
                                                                         TextEnd end,
                                                                         std::size_t& work) const {
  std::vector<std::vector<internal::SecretRange>> each(pieces.size());
  if (empty() || pieces.empty()) return each;
  std::string joined_pieces;
  std::vector<internal::PieceSpan> spans;
  spans.reserve(pieces.size());
  for (const TextPiece& piece : pieces) {
    const std::size_t at = spans.empty() ? 0 : spans.back().end;
    spans.push_back(
        internal::PieceSpan{.begin = at, .end = at + piece.text.size(), .cut_before = piece.cut_before});
    if (pieces.size() > 1) joined_pieces += piece.text;
  }
  // One piece is its own joined text.
  const std::string_view joined = pieces.size() == 1 ? pieces[0].text : std::string_view(joined_pieces);
  std::vector<internal::SecretRange> ranges =
      internal::secret_ranges(*tables_, joined, spans, end != TextEnd::Whole, match_query(), work);
  // Stable, as the replacement's order is: of two ranges alike, the one found first names the stretch.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const internal::SecretRange& left, const internal::SecretRange& right) {
                     return left.begin < right.begin;
                   });
  // Each range clipped to each piece that it reaches.
  for (const internal::SecretRange& range : ranges) {
    auto piece =
        std::upper_bound(spans.begin(), spans.end(), range.begin,
                         [](std::size_t at, const internal::PieceSpan& span) { return at < span.end; });
    for (; piece != spans.end() && piece->begin < range.end; ++piece) {
      if (piece->begin == piece->end) continue;
      const std::size_t begin = std::max(range.begin, piece->begin);
      const std::size_t end_at = std::min(range.end, piece->end);
      if (begin >= end_at) continue;
      each[static_cast<std::size_t>(piece - spans.begin())].push_back(
          internal::SecretRange{begin - piece->begin, end_at - piece->begin, range.secret});
    }
  }
  return each;
}

std::string SecretMask::mask(const CutText& text, TextEnd end) const {
  if (!cuts_in_order(text.cuts, text.text.size())) return mask(text.text, end);
  if (empty()) return text.text;
  const std::string_view whole = text.text;
  // Each piece without the half of a character beyond U+FFFF that a cut beside it split, which
  // reaches the agent as U+FFFD and which no secret holds: it stands outside the piece.
  struct Part {
    std::string_view before;
    std::string_view piece;
    std::string_view after;
    std::string_view mark;
  };
  std::vector<Part> parts;
  std::vector<TextPiece> pieces;
  std::size_t from = 0;
  for (std::size_t index = 0; index <= text.cuts.size(); ++index) {
    const bool last = index == text.cuts.size();
    const std::size_t to = last ? whole.size() : text.cuts[index].at;
    Part part{.before = {}, .piece = whole.substr(from, to - from), .after = {}, .mark = {}};
    if (index > 0 && part.piece.starts_with(kBrokenCharacter)) {
      part.before = part.piece.substr(0, kBrokenCharacter.size());
      part.piece.remove_prefix(kBrokenCharacter.size());
    }
    if ((!last || end != TextEnd::Whole) && part.piece.ends_with(kBrokenCharacter)) {
      part.after = part.piece.substr(part.piece.size() - kBrokenCharacter.size());
      part.piece.remove_suffix(kBrokenCharacter.size());
    }
    if (!last) {
      part.mark = whole.substr(to, text.cuts[index].mark_bytes);
      from = to + text.cuts[index].mark_bytes;
    }
    pieces.push_back(TextPiece{.text = part.piece, .cut_before = index > 0});
    parts.push_back(part);
  }
  const std::vector<std::string> masked = mask_pieces(pieces, end);
  std::string out;
  out.reserve(whole.size());
  for (std::size_t index = 0; index < parts.size(); ++index) {
    out += parts[index].before;
    out += masked[index];
    out += parts[index].after;
    out += parts[index].mark;
  }
  return out;
}

std::string SecretMask::masked_text(std::string_view text, TextEnd end, TextStart start,
                                    std::size_t& work) const {
  if (empty()) return std::string(text);
  // One piece: its ranges as they are, which the replacement puts in order.
  const internal::PieceSpan span{.begin = 0, .end = text.size(), .cut_before = start == TextStart::Cut};
  return internal::replaced_ranges(text,
                                   internal::secret_ranges(*tables_, text, std::span(&span, 1),
                                                           end != TextEnd::Whole, match_query(), work),
                                   *tables_);
}

void SecretMask::mask_value(json::Value& value, MemberNames names) const {
  if (empty()) return;
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_array() || (value.is_object() && names == MemberNames::Kept)) {
    for (auto& element : value) mask_value(element, names);
    return;
  }
  if (!value.is_object()) return;
  json::Value masked = json::Value::object();
  for (auto& [name, member] : value.get_ref<json::Value::object_t&>()) {
    mask_value(member, names);
    masked[mask(name)] = std::move(member);
  }
  value = std::move(masked);
}

namespace {

// A text of the accessibility tree that is only that: { role: "text", name }.
bool is_text_node(const json::Value& node) {
  if (!node.is_object() || node.size() != 2) return false;
  const auto role = node.find("role");
  const auto name = node.find("name");
  return role != node.end() && *role == "text" && name != node.end() && name->is_string();
}

const std::string& text_of(const json::Value& node) {
  return node.find("name")->get_ref<const std::string&>();
}

// The text that a node shows among its siblings: a text's, or the name of an element that stands
// in a line of text (a link, a button); none for a node without a name.
const std::string* shown_text(const json::Value& node) {
  if (!node.is_object()) return nullptr;
  const auto name = node.find("name");
  return name != node.end() && name->is_string() ? &name->get_ref<const std::string&>() : nullptr;
}

// The end of a text cut at `limit` by the browser, or at `end` by its place among its siblings.
TextEnd either_end(std::string_view text, std::size_t limit, TextEnd end) {
  const TextEnd at_limit = end_at_limit(text, limit);
  if (at_limit == TextEnd::Cut || end == TextEnd::Cut) return TextEnd::Cut;
  return end;
}

}  // namespace

void SecretMask::mask_accessibility_children(json::Value& children, MemberNames names, TextEnd end,
                                             TextStart start) const {
  const std::size_t count = children.size();
  // Each child's ends: the outer ones from the parent.
  std::vector<TextEnd> ends(count, TextEnd::Whole);
  std::vector<TextStart> starts(count, TextStart::Whole);
  if (count > 0) {
    ends[count - 1] = end;
    starts[0] = start;
  }
  // A line of texts and elements that the page shows as one (a text, a link, a button): their
  // texts are judged together, and so are the texts alone (a name that the browser joins from two
  // labels with a field between). What each shows masked in that line replaces its name.
  std::vector<std::optional<std::string>> in_line(count);
  std::size_t work = 0;
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    bool mixed = false;
    for (; last < count && shown_text(children[last]) != nullptr; ++last)
      mixed = mixed || !is_text_node(children[last]);
    if (last - first >= 2 && mixed) {
      std::vector<TextPiece> line;
      std::vector<std::size_t> texts;
      std::vector<TextPiece> texts_line;
      for (std::size_t index = first; index < last; ++index) {
        const std::string& shown = *shown_text(children[index]);
        const bool cut_before = (index == first && starts[index] == TextStart::Cut) ||
                                (index > first && end_at_limit(*shown_text(children[index - 1]),
                                                               kAccessibilityTextChars) == TextEnd::Cut);
        line.push_back(TextPiece{.text = shown, .cut_before = cut_before});
        if (!is_text_node(children[index])) continue;
        texts.push_back(index);
        texts_line.push_back(TextPiece{.text = shown, .cut_before = texts_line.empty() && cut_before});
      }
      const TextEnd line_end = last == count ? end : TextEnd::Whole;
      auto ranges = piece_ranges(line, line_end, work);
      const auto text_ranges = piece_ranges(texts_line, line_end, work);
      for (std::size_t at = 0; at < texts.size(); ++at) {
        auto& into = ranges[texts[at] - first];
        into.insert(into.end(), text_ranges[at].begin(), text_ranges[at].end());
      }
      for (std::size_t index = first; index < last; ++index) {
        const std::string& shown = *shown_text(children[index]);
        std::string masked = internal::replaced_ranges(shown, ranges[index - first], *tables_);
        if (masked != shown) in_line[index] = std::move(masked);
      }
    }
    first = std::max(last, first + 1);
  }
  json::Value masked = json::Value::array();
  for (std::size_t first = 0; first < count;) {
    if (!is_text_node(children[first]) || in_line[first]) {
      if (in_line[first]) {
        // The name as the line shows it, and the texts inside that say the same.
        json::Value& node = children[first];
        const std::string original = *shown_text(node);
        std::vector<bool> same;
        if (auto inner = node.find("children"); inner != node.end() && inner->is_array()) {
          for (const auto& child : *inner) same.push_back(is_text_node(child) && text_of(child) == original);
        }
        mask_accessibility_node(node, names, ends[first], starts[first]);
        node["name"] = *in_line[first];
        if (auto inner = node.find("children");
            inner != node.end() && inner->is_array() && inner->size() == same.size()) {
          for (std::size_t at = 0; at < same.size(); ++at) {
            if (same[at]) (*inner)[at]["name"] = *in_line[first];
          }
        }
      } else {
        mask_accessibility_node(children[first], names, ends[first], starts[first]);
      }
      masked.push_back(std::move(children[first]));
      ++first;
      continue;
    }
    // Texts side by side are one text in pieces: the browser splits a field's text every 8,192
    // characters, and a page may write a text in parts. A secret across two pieces is in neither.
    std::size_t last = first;
    std::string joined;
    std::vector<std::string> apart;
    for (; last < count && is_text_node(children[last]) && !in_line[last]; ++last) {
      const std::string& text = text_of(children[last]);
      joined += text;
      apart.push_back(mask(text, either_end(text, kAccessibilityTextChars, ends[last]), starts[last]));
    }
    const std::string whole =
        mask(joined, either_end(text_of(children[last - 1]), kAccessibilityTextChars, ends[last - 1]),
             starts[first]);
    std::string rejoined;
    for (const std::string& piece : apart) rejoined += piece;
    if (rejoined != whole) {
      // Only as one text is the secret masked: the pieces become that text.
      masked.push_back(json::Value{{"role", "text"}, {"name", whole}});
    } else {
      for (std::string& piece : apart)
        masked.push_back(json::Value{{"role", "text"}, {"name", std::move(piece)}});
    }
    first = last;
  }
  children = std::move(masked);
}

void SecretMask::mask_accessibility_tree(json::Value& tree, MemberNames names) const {
  if (empty()) return;
  if (tree.is_array()) {
    mask_accessibility_children(tree, names, TextEnd::Whole, TextStart::Whole);
    return;
  }
  mask_accessibility_node(tree, names, TextEnd::Whole, TextStart::Whole);
}

void SecretMask::mask_accessibility_node(json::Value& node, MemberNames names, TextEnd end,
                                         TextStart start) const {
  if (!node.is_object()) {
    mask_value(node, names);
    return;
  }
  // What was typed into a field that may have cut it comes masked as such from the page's snapshot,
  // which alone learns which fields can.
  json::Value masked = json::Value::object();
  for (auto& [name, member] : node.get_ref<json::Value::object_t&>()) {
    if (member.is_string() && (name == "name" || name == "value" || name == "url")) {
      const std::string& text = member.get_ref<const std::string&>();
      if (name == "name") {
        member = mask(text, either_end(text, kAccessibilityTextChars, end), start);
      } else {
        member = mask(text, end_at_limit(text, kAccessibilityTextChars));
      }
    } else if (name == "children" && member.is_array()) {
      mask_accessibility_children(member, names, end, start);
    } else if (name == "children") {
      mask_accessibility_tree(member, names);
    } else {
      mask_value(member, names);
    }
    masked[names == MemberNames::Masked ? mask(name) : name] = std::move(member);
  }
  node = std::move(masked);
}

void SecretMask::mask_page_location(json::Value& location, std::size_t page_title_chars,
                                    MemberNames names) const {
  if (empty()) return;
  if (!location.is_object()) {
    mask_value(location, names);
    return;
  }
  const auto mask_title = [&](json::Value& title, std::size_t limit) {
    const std::string& text = title.get_ref<const std::string&>();
    title = mask(text, end_at_limit(text, limit));
  };
  json::Value masked = json::Value::object();
  for (auto& [name, member] : location.get_ref<json::Value::object_t&>()) {
    if (name == "title" && member.is_string()) {
      mask_title(member, page_title_chars);
    } else if (name == "tree") {
      mask_accessibility_tree(member, names);
    } else if (name == "pages" && member.is_array()) {
      for (auto& page : member) {
        if (!page.is_object()) {
          mask_value(page, names);
          continue;
        }
        json::Value described = json::Value::object();
        for (auto& [key, each] : page.get_ref<json::Value::object_t&>()) {
          if (key == "title" && each.is_string()) {
            mask_title(each, kBrowserTitleChars);
          } else {
            mask_value(each, names);
          }
          described[names == MemberNames::Masked ? mask(key) : key] = std::move(each);
        }
        page = std::move(described);
      }
    } else {
      mask_value(member, names);
    }
    masked[names == MemberNames::Masked ? mask(name) : name] = std::move(member);
  }
  location = std::move(masked);
}

std::string_view mismatch_note(const SecretMask& mask, std::string_view expected, std::string_view compared) {
  if (mask.empty()) return {};
  if (mask.compared(expected) != expected) return kExpectedHoldsSecretNote;
  if (mask.differ_inside_secrets(expected, compared)) return kDifferInsideSecretsNote;
  return {};
}

void mask_result_secrets(RunResult& result, const SecretMask& mask) {
  if (mask.empty()) return;
  const auto mask_optional = [&](std::optional<std::string>& text) {
    if (text) text = mask.mask(*text);
  };
  mask_optional(result.message);
  mask_optional(result.output);
  for (Step& step : result.steps) {
    step.name = mask.mask(step.name);
    mask_optional(step.error);
  }
  for (SoftFailure& failure : result.soft_failures) {
    failure.message = mask.mask(failure.message);
    mask_optional(failure.step);
  }
  for (Evidence& item : result.evidence) {
    if (auto masked = masked_evidence_bytes(item.kind, item.bytes, mask)) item.bytes = std::move(*masked);
  }
}

std::optional<std::string> masked_evidence_bytes(EvidenceKind kind, std::string_view bytes,
                                                 const SecretMask& mask) {
  if (mask.empty() || kind != EvidenceKind::Snapshot) return std::nullopt;
  return mask.mask(text::to_valid_utf8(bytes));
}

}  // namespace tav::runner::api
