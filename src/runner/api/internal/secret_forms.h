// The forms that a secret takes in the texts that give it away, as a mask keeps them: the texts that
// encoders and writers make of its value (`add_secret_forms`), and the value as a page may show it
// (`loose_forms`). The matcher (secret_matcher.h) finds them in a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tav::runner::api::internal {

// The bytes of a form that a mask keeps: a longer form is made again from its recipe when a text
// holds these.
inline constexpr std::size_t kFormHeadBytes = 256;

// A secret with fewer characters than this that are not white space has no loose form: as short a
// value shown in another case or with its blanks dropped is told apart from ordinary words by
// nothing.
inline constexpr std::size_t kMinLooseChars = 8;

// A secret's forms are kept as the steps that make them from the value, not as texts: the forms of
// a secret of 1 MiB take some hundreds of MB, and the text of a long form is needed only when a
// text that is being masked holds its head.
enum class FormTransform : std::uint8_t {
  Json,        // `json_escaped`
  Percent,     // one of the percent encoders
  LowerHex,    // `lower_case_escapes`
  UrlDisplay,  // `url_display_form`
  Unicode,     // `json_unicode_escaped`, `UnicodeEscapes` * 2 + `HexCase`
  Latin1,      // `latin1_bytes`
  Base64,      // `base64_piece`
  UrlSafe,     // `url_safe_alphabet`
  FileName,    // `file_name_form`
  UrlSpaces,   // `without_url_spaces`
  Slashes,     // `backslashes_as_slashes`
  Html,        // `html_escaped`, one of `HtmlEscapes`
};

struct FormStep {
  FormTransform transform;
  std::uint8_t variant = 0;
};

// The steps that make a form from its secret's value. The deepest: the JSON text escaped once more,
// percent-encoded, as a browser shows that, in a file name.
struct FormRecipe {
  static constexpr std::size_t kMaxSteps = 5;
  std::array<FormStep, kMaxSteps> steps{};
  std::uint8_t count = 0;
};

// The form that `recipe` makes of `value` (whose steps all applied when the recipe was made).
std::string made_form(const FormRecipe& recipe, std::string_view value);

// For each prefix of `pattern`, the length of its longest proper prefix that is also its suffix:
// where a search goes on after a mismatch without looking at any element of the text again.
template <typename Text>
std::vector<std::uint32_t> prefix_borders(const Text& pattern) {
  std::vector<std::uint32_t> borders(pattern.size(), 0);
  std::uint32_t border = 0;
  for (std::size_t at = 1; at < pattern.size(); ++at) {
    while (border > 0 && pattern[at] != pattern[border]) border = borders[border - 1];
    if (pattern[at] == pattern[border]) ++border;
    borders[at] = border;
  }
  return borders;
}

// One form of one secret. `head` is the form when it holds at most `kFormHeadBytes`, else its first
// `kFormHeadBytes`, with its search table; `tail` the same of its end, with the search table of its
// bytes in reverse order (a text cut at its start is searched from its start backwards).
struct SecretForm {
  std::string head;
  std::vector<std::uint32_t> head_borders;
  std::string tail;
  std::vector<std::uint32_t> tail_borders;
  std::size_t length = 0;
  FormRecipe recipe;
  std::uint32_t secret = 0;
};

// What tells the forms already taken from the others: the first form of each text claims it.
struct TakenForms {
  std::unordered_set<std::string> keys;
};

// Appends to `forms` every form of `value` (the secret numbered `secret`) that `taken` does not hold
// yet: the value, its URL forms (percent-encoded once or twice, either case of hex), its JSON forms
// (with or without "\u" escapes, and those carried in another JSON text or a URL), its HTML forms
// (the five characters that a page escapes as entities, or as numeric references, and every
// character beyond ASCII as a numeric reference), its base64 forms and each of those as a browser
// writes it into a download's name.
void add_secret_forms(std::string_view value, std::uint32_t secret, TakenForms& taken,
                      std::vector<SecretForm>& forms);

// A secret's value as a page may show it, to be found in a text shown the same way (`LooseView`):
// without white space (which the browser collapses into one blank, drops or trims, and which a
// join of the page's pieces may add) and each character case-folded, with its search tables
// forwards and backwards.
struct LooseForm {
  std::u32string folded;
  std::vector<std::uint32_t> borders;
  std::vector<std::uint32_t> reversed_borders;
  std::uint32_t secret = 0;
  // The bytes that can begin a character whose folding begins the form: the search skips to them.
  std::array<bool, 256> first_bytes{};
};

// The loose forms of `value`: the value, and its upper and lower case as a browser makes them
// (`toUpperCase`, `toLowerCase`, a style's `text-transform`: "ß" as "SS", a Greek final sigma, the
// Turkish dotted and dotless i), each folded as `LooseView` folds a text; none when the value has
// fewer than `kMinLooseChars` characters that are not white space.
std::vector<LooseForm> loose_forms(std::string_view value, std::uint32_t secret);

// The white space that a page collapses, drops or adds.
bool is_loose_space(char32_t c);

// Appends the case folding of `c` (one to three code points) to `out`.
void append_folded(char32_t c, std::u32string& out);

}  // namespace tav::runner::api::internal
