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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"
#include "runner/api/run_result.h"

namespace tav::runner::api {

namespace internal {
struct SecretRange;
struct MatchQuery;
enum class DecodedViews : std::uint8_t;
}  // namespace internal

// The most bytes a clipped text holds.
inline constexpr std::size_t kClipBytes = 1024;

// `text` when it holds at most 1024 bytes; otherwise its longest prefix of at most 1021 bytes that
// ends on a character boundary, followed by "…" (U+2026), so never more than 1024 bytes.
std::string clip_text(std::string_view text);

// How a text reached the mask: whole, or cut short by whoever sent it (a page function that bounds
// its answer), so that its end may be the start of a secret whose rest was cut off; or perhaps cut
// without a sign (what was typed into a field, which the field's maxlength cuts). A cut end is
// masked only where it shows more than 5 characters of a secret (in any view of the text), so that a
// text that merely ends with a secret's first letters stays as it is.
enum class TextEnd { Whole, Cut, MayBeCut };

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

// A piece of a text that the run keeps in pieces (a preview's head and tail, texts side by side in a
// line of the page), and whether some of the text was cut out just before it.
struct TextPiece {
  std::string_view text;
  bool cut_before = false;
};

// The run's secrets, ready to be masked out of texts. Immutable after construction, so it can be
// shared by threads, and cheap to copy: copies share one set of tables. Building it takes a time and
// memory that grow with the secrets' lengths, so a run builds its mask once and every text of the
// run is masked with it.
//
// A text is read in views (internal/secret_views.h): as it is, percent-decoded (and with "+" as a
// blank in a query), JSON-unescaped and HTML-unescaped, and each of those decoded once more. Each
// secret (ascending order of names, empty values skipped) is searched for in every view at once: its
// value with each run of its white space as any run of white space (as a page lays it out), and its
// base64 texts. Every occurrence, overlapping ones too, masks the bytes of the text that it was read
// from, and the union of what they cover is replaced: each stretch by "<secret:" + its first
// secret's name + ">", followed by the placeholder of each other secret that takes the stretch
// further. The mask's own placeholders already in a text (a text masked before) are left as they
// are.
//
// The texts that the run keeps and shows are also searched in their loose view: decomposed,
// combining marks dropped, fully case-folded, white space and invisible format characters dropped,
// for the loose key of each secret with at least 8 characters that are not white space. A text that
// the script reads is masked with `reading()`, in the exact forms only: a page that shows a user
// name capitalised is not a secret's leak that a test must not see. A text that a check compares is
// masked with `compared`, whole occurrences in the exact forms and nothing more.
//
// A text cut at its end may end with a secret's head, one cut at its start begin with a secret's
// tail, and only one cut at both ends may lie wholly inside a secret. Where pieces are cut, what they
// show of one secret around the cuts is counted together, in characters of the secret (not bytes of
// an encoding of it): more than 5 in all, and each piece that shows a part is masked there.
class SecretMask {
 public:
  SecretMask() = default;
  // `values` maps each secret's name to its value.
  explicit SecretMask(const std::map<std::string, std::string>& values);

  bool empty() const;

  // This mask for the texts that the script reads: the exact forms only, and the cuts that a call
  // names (a value handed back to the script that may end with a secret's head).
  SecretMask reading() const;

  // What a check compares: every whole occurrence of a secret's value, in the exact forms, replaced
  // and nothing more, so that an expected text is compared with what the page showed.
  std::string compared(std::string_view text) const;

  // A text that may be any piece of what held a secret (a field into which the run typed a secret
  // and whose page cut it, a label that becomes a file name): masked in every form as cut at both
  // ends.
  std::string mask_fully(std::string_view text) const;

  // Masks pieces of one text judged together: a secret across pieces that touch, or across a cut
  // between them, masks each piece that holds a part of it. Each piece comes back masked on its own;
  // the text's end was cut when `end` says so.
  std::vector<std::string> mask_pieces(const std::vector<TextPiece>& pieces,
                                       TextEnd end = TextEnd::Whole) const;

  // Whether two texts that differ read alike once masked for keeping: what a failing check says of
  // an expected and a received text that differ only inside a secret.
  bool differ_inside_secrets(std::string_view left, std::string_view right) const;

  // Linear in the text's length: each view of it is read once with every secret's patterns at
  // once; for a cut text, each pattern passes once more over as many bytes at the cut as it holds.
  std::string mask(std::string_view text, TextEnd end = TextEnd::Whole,
                   TextStart start = TextStart::Whole) const;
  // `mask`, adding the steps its searches take to `work`.
  std::string mask_counting_for_test(std::string_view text, std::size_t& work, TextEnd end = TextEnd::Whole,
                                     TextStart start = TextStart::Whole) const;
  // `mask`, the decoded views of the text read whole or in windows around its escapes, whichever
  // the mask would choose: the two read alike.
  std::string mask_reading_views_for_test(std::string_view text, bool in_windows,
                                          TextEnd end = TextEnd::Whole,
                                          TextStart start = TextStart::Whole) const;
  // Masks the pieces of a text between its cuts judged together (`mask_pieces`; the last piece ends
  // as `end` says), the marks of the cuts kept as they are, and a U+FFFD beside a cut (a character
  // that the cut split) left out of the piece. Cuts out of order or beyond the text are not taken as
  // cuts.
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
  // secret lies across them. What was typed into a field that may have cut it (at its maxlength)
  // comes masked as such in the page's snapshot, which alone can tell: here it is a whole text.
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

 private:
  struct Tables;
  enum class Forms { All, Exact, Compared };

  std::string masked_text(std::string_view text, TextEnd end, TextStart start, std::size_t& work) const;
  internal::MatchQuery match_query() const;
  // The ranges of each piece that its secrets cover, in the piece's own bytes.
  std::vector<std::vector<internal::SecretRange>> piece_ranges(const std::vector<TextPiece>& pieces,
                                                               TextEnd end, std::size_t& work) const;
  void mask_accessibility_children(json::Value& children, MemberNames names, TextEnd end,
                                   TextStart start) const;
  void mask_accessibility_node(json::Value& node, MemberNames names, TextEnd end, TextStart start) const;

  // Null when nothing is masked.
  std::shared_ptr<const Tables> tables_;
  Forms forms_ = Forms::All;
  // As the matcher chooses (its zero value), unless a test says.
  internal::DecodedViews views_{};
};

// What a failing check's message adds when the texts that it compared differ only inside a secret,
// so that they read alike once masked.
inline constexpr std::string_view kDifferInsideSecretsNote = " (they differ inside a masked secret)";
// What it adds instead when the expected text holds a secret's value as it is: the text read is
// masked before the comparison, so no page can show a text that matches it.
inline constexpr std::string_view kExpectedHoldsSecretNote =
    " (the expected text holds a secret's value, and a text read is masked before it is compared, so it "
    "cannot match)";

// The note of a failing check that expected `expected` and compared `compared` (the text read, as
// the check masked it): `kExpectedHoldsSecretNote` where the expected text holds a form of a
// secret's value that a check masks, else `kDifferInsideSecretsNote` where the two read alike once
// masked for keeping, else none.
std::string_view mismatch_note(const SecretMask& mask, std::string_view expected, std::string_view compared);

// The texts of a finished result masked: its message and output, each step's name and error, each
// soft failure's message and step, and the content of each snapshot item (`masked_evidence_bytes`).
// Nothing changes when there are no secrets.
void mask_result_secrets(RunResult& result, const SecretMask& mask);

// The content of an evidence item of kind `kind` as a finished result keeps it: a snapshot's read
// as UTF-8 (an invalid sequence becoming U+FFFD) and masked when there are secrets; none when the
// content is kept as it is.
std::optional<std::string> masked_evidence_bytes(EvidenceKind kind, std::string_view bytes,
                                                 const SecretMask& mask);

// The most bytes that a run keeps of one text that its script hands it: a step's name, an
// assertion's message, the message of what the script threw.
inline constexpr std::size_t kScriptTextBytes = 16'384;

// A script's text as the run keeps it: `text` came whole, or (`left_out` > 0) the script's engine
// already cut it with that many bytes after it. It is masked (as a cut text when the engine cut it),
// so that no head of a secret across the cut is left; a whole text of at most `kScriptTextBytes` once
// masked is kept so. Any other is then cut at a character boundary to at most `kScriptTextBytes` and
// followed by "…", then by " [N more bytes of the masked text not kept]" when N, the bytes of the
// masked text past this cut, is not 0. The engine's bytes past its own cut, which the run never
// held, are not masked text: N does not count them.
std::string keep_script_text(std::string_view text, const SecretMask& mask, std::uint64_t left_out = 0);

}  // namespace tav::runner::api
