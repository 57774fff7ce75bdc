// Texts bound for evidence: the runner's clip to 1024 bytes and the masking of the run's secrets.
//
// Every text that a run keeps for evidence is masked first and clipped after (`mask_and_clip`):
// clipping first would cut a secret that straddles the limit, and its head would then escape the
// mask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

// The most bytes a clipped text holds.
inline constexpr std::size_t kClipBytes = 1024;

// `text` when it holds at most 1024 bytes; otherwise its longest prefix of at most 1021 bytes that
// ends on a character boundary, followed by "…" (U+2026), so never more than 1024 bytes.
std::string clip_text(std::string_view text);

// How a text reached the mask: whole, or cut short by whoever sent it (a page function that bounds
// its answer), so that its end may be the start of a secret whose rest was cut off; or perhaps cut
// without a sign (what was typed into a field, which the field's maxlength cuts), masked as cut
// where its end holds at least `kMayBeCutBytes` of a secret's start, so that a text that merely
// ends with a secret's first letter stays as it is.
enum class TextEnd { Whole, Cut, MayBeCut };
inline constexpr std::size_t kMayBeCutBytes = 4;

// How a text reached the mask at its start: whole, or cut by whoever sent it (the end of a text
// that the browser shortened in the middle), so that its start may be the end of a secret whose
// head was cut off.
enum class TextStart { Whole, Cut };

// A place where whoever sent a text cut some of it out: what comes before `at` is cut at its end,
// what follows the `mark_bytes` from `at` (the sender's own mark of the cut, "…", or none) is cut
// at its start.
struct TextCut {
  std::size_t at = 0;
  std::size_t mark_bytes = 0;
};

// A text with the places where its pieces were cut, in order.
struct CutText {
  std::string text;
  std::vector<TextCut> cuts;

  void append(std::string_view piece) { text += piece; }
  void append(const CutText& other);
};

// The browser shortens each text of a remote object's preview (a string, a symbol's or an error's
// description) to 100 UTF-16 code units: its first 99 and "…", or a string its first 50, "…" and
// its last 49.
inline constexpr std::size_t kPreviewTextChars = 100;

// `text` as a text of a preview, with its cut when it has the length and the mark of one.
CutText preview_text(std::string_view text);

// The cuts that the browser makes in texts before the agent receives them, in characters: a
// target's title (Target.getTargetInfo), and each string of the accessibility tree (a node's name,
// value and address).
inline constexpr std::size_t kBrowserTitleChars = 4096;
inline constexpr std::size_t kAccessibilityTextChars = 10000;
// The message of a page's dialog (alert, confirm, prompt), which the page's renderer cuts.
inline constexpr std::size_t kDialogMessageChars = 10240;

// How a text ended that whoever sent it cuts at `limit` characters without saying so: cut once it
// is long enough to have been cut there, whether the limit counts UTF-16 code units or bytes and
// whether the cut kept a character whole (so its UTF-8 form holds at least `limit` - 3 bytes);
// a shorter text came whole.
TextEnd end_at_limit(std::string_view text, std::size_t limit);

// A text as the agent received it from outside (a page's answer), and how it ended.
struct ReceivedText {
  std::string text;
  TextEnd end = TextEnd::Whole;
};

// The run's secrets, ready to be masked out of texts. Immutable after construction, so it can be
// shared by threads, and cheap to copy: copies share one set of tables. Building it takes a time and
// memory that grow with the secrets' lengths (a secret of 1 MiB has forms of some hundreds of MB in
// all), so a run builds its mask once and every text of the run is masked with it.
//
// The rule: for each secret in ascending order of names (empty values skipped), the texts that give
// it away are taken (`secret_forms` in the .cpp file: the value, its URL forms (percent-encoded once
// or twice, either case of hex), its JSON forms (with or without "\u" escapes, and those carried in
// another JSON text or a URL) and base64 forms); a text already taken (from this secret or an
// earlier one) is skipped.
// The candidates are sorted longest first (stable), and each in turn has every occurrence, found
// left to right without overlap, replaced by "<secret:" + its secret's name + ">" in the result of
// the previous replacements.
//
// Each secret's value is found too as a page may show it (white space left out on both sides, so
// that one collapsed, dropped, trimmed or added at a join still matches, and ASCII letters in
// either case): each stretch of a text that shows it so, from its first byte to its last, is
// replaced after the candidates.
//
// A cut text (`TextEnd::Cut`) is masked as if it went on with the rest of every form that its end
// begins: once every occurrence is replaced, the longest end of the text that is the start of a
// form (a form's first byte is enough), or of a value as a page shows it, becomes the placeholder
// of its secret. A form longer than the text is not made for that (a secret of 1 MiB has forms of up
// to 18 MiB): an end that begins with the form's head of 256 bytes counts as its start as a whole,
// so a text cut inside a secret longer than the cut comes back as the placeholder. A text cut at its
// start (`TextStart::Cut`) is masked the same way at its start, with the ends of the forms (their
// tails of 256 bytes). A cut text that lies wholly inside a secret's value longer than itself (a
// page that began its text inside the secret, and a cut that ended it there) is the placeholder as
// a whole.
class SecretMask {
 public:
  SecretMask() = default;
  // `values` maps each secret's name to its value.
  explicit SecretMask(const std::map<std::string, std::string>& values);

  bool empty() const;

  // Linear in the text's length: each candidate no longer than the text passes over it once, each
  // byte at most twice, and each value as a page shows it once more; for a cut text, each candidate
  // passes once more over as many bytes at the cut end as its form holds.
  std::string mask(std::string_view text, TextEnd end = TextEnd::Whole,
                   TextStart start = TextStart::Whole) const;
  // `mask`, adding the steps its searches take to `work`.
  std::string mask_counting_for_test(std::string_view text, std::size_t& work, TextEnd end = TextEnd::Whole,
                                     TextStart start = TextStart::Whole) const;
  // Masks each piece of a text between its cuts as a text cut there (the last piece ends as `end`
  // says), the marks of the cuts kept as they are. Cuts out of order or beyond the text are not
  // taken as cuts.
  std::string mask(const CutText& text, TextEnd end = TextEnd::Whole) const;

  // Whether the member names of objects are masked too. The capture's documents mask them (a
  // secret used as a key must not show); the values a script reads back keep their keys.
  enum class MemberNames { Masked, Kept };

  // Masks every string inside `value`, at any depth (and the member names, unless kept); numbers,
  // booleans and null stay as they are. Two names that mask alike keep the later member.
  void mask_value(json::Value& value, MemberNames names = MemberNames::Masked) const;

  // Masks a page's accessibility snapshot (as `mask_value`): the name, value and address of each
  // node are strings that the browser cuts (`kAccessibilityTextChars`), masked as such; texts side
  // by side among a node's children are masked as one text too, and become that one text where a
  // secret lies across them.
  void mask_accessibility_tree(json::Value& tree, MemberNames names = MemberNames::Masked) const;
  // Masks where a page stands, { url, title, pages, page, tree } (as `mask_value`): its title as
  // the page gave it, cut at `page_title_chars`, each page's title from the browser
  // (`kBrowserTitleChars`) and the tree's texts (`mask_accessibility_tree`) as texts that may be cut.
  void mask_page_location(json::Value& location, std::size_t page_title_chars,
                          MemberNames names = MemberNames::Masked) const;

  // `clip_text(mask(text))`: the form in which every evidence text is kept.
  std::string mask_and_clip(std::string_view text) const { return clip_text(mask(text)); }

  // How many masks this process has built from secrets.
  static std::size_t builds_for_test();

  struct Candidate;

 private:
  struct Tables;

  std::string masked_text(std::string_view text, TextEnd end, TextStart start, std::size_t& work) const;
  void mask_accessibility_children(json::Value& children, MemberNames names, TextEnd end,
                                   TextStart start) const;
  void mask_accessibility_node(json::Value& node, MemberNames names, TextEnd end, TextStart start) const;

  // Null when nothing is masked.
  std::shared_ptr<const Tables> tables_;
};

// The texts of a finished result masked: its message and output, each step's error, each soft
// failure's message and the content of each snapshot item (read as UTF-8, an invalid sequence
// becoming U+FFFD). Nothing changes when there are no secrets.
void mask_result_secrets(RunResult& result, const SecretMask& mask);

// The most bytes that a run keeps of one text that its script hands it: a step's name, an
// assertion's message, the message of what the script threw.
inline constexpr std::size_t kScriptTextBytes = 16'384;

// A script's text as the run keeps it: `text` came whole, or (`left_out` > 0) the script's engine
// already cut it with that many bytes after it. A whole text of at most `kScriptTextBytes` is kept
// as it is. Any other is masked first (as a cut text when the engine cut it), so that no head of a
// secret across the cut is left; a whole text that the mask brought within `kScriptTextBytes` is
// kept so. Any other is then cut at a character boundary to at most `kScriptTextBytes` and followed
// by "… [N more bytes of the masked text not kept]", N counting what the engine left out and the
// bytes of the masked text past this cut.
std::string keep_script_text(std::string_view text, const SecretMask& mask, std::uint64_t left_out = 0);

}  // namespace tav::runner::api
