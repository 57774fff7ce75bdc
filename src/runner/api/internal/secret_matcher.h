// The matcher of the secret mask: where the forms of a run's secrets lie in one text. Every form of
// every secret is searched for in one pass each over the text as it came, the loose forms over one
// view of it (white space passed over, each character case-folded); the ranges found are merged
// across secrets and replaced at once, so that no range is searched for inside a placeholder that
// the mask wrote, and the union of two secrets that overlap is hidden.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runner/api/internal/secret_forms.h"

namespace tav::runner::api::internal {

// How many bytes of a form (or characters of a loose form, white space not counted) a cut end or a
// cut start must show to be taken for the secret: fewer tell a secret from chance too poorly (a text
// that ends in a secret's first letter), and no more than 5 characters of a secret show at a cut.
inline constexpr std::size_t kCutFormBytes = 6;

// The secrets of a mask, made ready: their values and placeholders, in ascending order of names;
// their forms, longest first; and their loose forms.
struct MaskTables {
  std::vector<std::string> values;
  std::vector<std::string> names;
  std::vector<std::string> placeholders;
  std::vector<SecretForm> forms;
  std::vector<LooseForm> loose;
  // The longest name, which bounds the search for the placeholders already in a text.
  std::size_t longest_name = 0;
};

// What one masking asks of the matcher: the loose forms too or not, and whether the text's end and
// start were cut.
struct MatchQuery {
  bool loose = false;
  bool cut_end = false;
  bool cut_start = false;
};

// A stretch of a text that gives a secret away.
struct SecretRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint32_t secret = 0;
};

// Every range of `text` that a form of a secret covers: its occurrences (overlapping ones too),
// and, for a cut end or start, the longest end (start) that shows at least `kCutFormBytes` of a
// form's start (end), or the whole text when it lies inside a secret's value longer than itself.
// None lies wholly inside one of the mask's own placeholders that the text holds already (a text
// masked before). Linear in the text for each form; `work` counts the steps.
std::vector<SecretRange> secret_ranges(const MaskTables& tables, std::string_view text, MatchQuery query,
                                       std::size_t& work);

// `text` with the union of `ranges` replaced: each stretch where ranges overlap by the placeholder
// of its first range's secret, followed by those of the other secrets whose ranges take it further.
std::string replaced_ranges(std::string_view text, std::vector<SecretRange> ranges, const MaskTables& tables);

}  // namespace tav::runner::api::internal
