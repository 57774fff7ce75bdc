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
  internal::TakenForms taken;
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    const auto secret = static_cast<std::uint32_t>(tables->values.size());
    tables->values.push_back(value);
    tables->names.push_back(name);
    tables->placeholders.push_back("<secret:" + name + ">");
    tables->longest_name = std::max(tables->longest_name, name.size());
    internal::add_secret_forms(value, secret, taken, tables->forms);
    for (auto& loose : internal::loose_forms(value, secret)) tables->loose.push_back(std::move(loose));
  }
  std::stable_sort(tables->forms.begin(), tables->forms.end(),
                   [](const internal::SecretForm& left, const internal::SecretForm& right) {
                     return left.length > right.length;
                   });
  if (!tables->forms.empty()) tables_ = std::move(tables);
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

std::string SecretMask::mask(const CutText& text, TextEnd end) const {
  if (!cuts_in_order(text.cuts, text.text.size())) return mask(text.text, end);
  const std::string_view whole = text.text;
  std::string masked;
  std::size_t from = 0;
  TextStart start = TextStart::Whole;
  // Each piece as a text cut at its ends: half of a character beyond U+FFFF that the cut split
  // reaches the agent as U+FFFD, which no form holds, so the piece is masked without it and it
  // follows (or goes before) what the mask made of the piece.
  const auto mask_piece = [&](std::string_view piece, TextEnd piece_end, TextStart piece_start) {
    const bool broken_start = piece_start == TextStart::Cut && piece.starts_with(kBrokenCharacter);
    if (broken_start) piece.remove_prefix(kBrokenCharacter.size());
    const bool broken_end = piece_end != TextEnd::Whole && piece.ends_with(kBrokenCharacter);
    if (broken_end) piece.remove_suffix(kBrokenCharacter.size());
    if (broken_start) masked += kBrokenCharacter;
    masked += mask(piece, piece_end, piece_start);
    if (broken_end) masked += kBrokenCharacter;
  };
  for (const TextCut& cut : text.cuts) {
    mask_piece(whole.substr(from, cut.at - from), TextEnd::Cut, start);
    masked += whole.substr(cut.at, cut.mark_bytes);
    from = cut.at + cut.mark_bytes;
    start = TextStart::Cut;
  }
  mask_piece(whole.substr(from), end, start);
  return masked;
}

std::string SecretMask::masked_text(std::string_view text, TextEnd end, TextStart start,
                                    std::size_t& work) const {
  if (empty()) return std::string(text);
  const internal::MatchQuery query{
      .loose = forms_ == Forms::All, .cut_end = end != TextEnd::Whole, .cut_start = start == TextStart::Cut};
  return internal::replaced_ranges(text, internal::secret_ranges(*tables_, text, query, work), *tables_);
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
  // Each child's ends: the outer ones from the parent, and an inner one where a secret lies across
  // a text and an element beside it (a link, a button) that the page shows as one line.
  std::vector<TextEnd> ends(count, TextEnd::Whole);
  std::vector<TextStart> starts(count, TextStart::Whole);
  if (count > 0) {
    ends[count - 1] = end;
    starts[0] = start;
  }
  for (std::size_t first = 0; first < count;) {
    std::size_t last = first;
    bool mixed = false;
    for (; last < count && shown_text(children[last]) != nullptr; ++last)
      mixed = mixed || !is_text_node(children[last]);
    if (last - first >= 2 && mixed) {
      std::string joined;
      std::string apart;
      for (std::size_t index = first; index < last; ++index) {
        joined += *shown_text(children[index]);
        apart += mask(*shown_text(children[index]));
      }
      if (mask(joined) != apart) {
        for (std::size_t index = first; index < last; ++index) {
          if (index > first) starts[index] = TextStart::Cut;
          if (index + 1 < last) ends[index] = TextEnd::Cut;
        }
      }
      // The texts alone, as a name that the browser joins from two labels with a field between.
      std::vector<std::size_t> texts;
      std::string texts_joined;
      std::string texts_apart;
      for (std::size_t index = first; index < last; ++index) {
        if (!is_text_node(children[index])) continue;
        texts.push_back(index);
        texts_joined += text_of(children[index]);
        texts_apart += mask(text_of(children[index]));
      }
      if (texts.size() >= 2 && mask(texts_joined) != texts_apart) {
        for (std::size_t at = 0; at < texts.size(); ++at) {
          if (at > 0) starts[texts[at]] = TextStart::Cut;
          if (at + 1 < texts.size()) ends[texts[at]] = TextEnd::Cut;
        }
      }
    }
    first = std::max(last, first + 1);
  }
  json::Value masked = json::Value::array();
  for (std::size_t first = 0; first < count;) {
    if (!is_text_node(children[first])) {
      mask_accessibility_node(children[first], names, ends[first], starts[first]);
      masked.push_back(std::move(children[first]));
      ++first;
      continue;
    }
    // Texts side by side are one text in pieces: the browser splits a field's text every 8,192
    // characters, and a page may write a text in parts. A secret across two pieces is in neither.
    std::size_t last = first;
    std::string joined;
    std::vector<std::string> apart;
    for (; last < count && is_text_node(children[last]); ++last) {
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
  if (mask.reading().mask(expected) != expected) return kExpectedHoldsSecretNote;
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
