// The patterns of a secret, as the matcher (secret_matcher.h) looks for them in a text's views
// (secret_views.h): the value as a page lays it out (each run of its white space one blank), its
// base64 texts (a decoder no view reads back, since base64 looks like any word), and its loose key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tav::runner::api::internal {

// A secret with fewer characters than this that are not white space has no loose key: as short a
// value shown in another case or with its blanks dropped is told apart from ordinary words by
// nothing.
inline constexpr std::size_t kMinLooseChars = 8;

enum class PatternKind : std::uint8_t {
  // The value (each run of its white space one blank), searched for in the views read exactly.
  Value,
  // A base64 text of the value, searched for there too; its bytes are not the value's characters.
  Base64,
  // The loose key, searched for in the loose views.
  Loose,
};

struct SecretPattern {
  std::string bytes;
  std::uint32_t secret = 0;
  PatternKind kind = PatternKind::Value;
};

// How many characters of its secret the bytes [from, to) of `pattern` show: the UTF-8 characters
// that begin there for a value or a loose key, and every byte of a base64 text (a few bits more than
// a character of the secret each, counted as one so that no more shows).
std::size_t shown_chars(const SecretPattern& pattern, std::size_t from, std::size_t to);

// The patterns already taken, by their text: the first secret to have one claims it.
struct TakenPatterns {
  std::unordered_set<std::string> exact;
  std::unordered_set<std::string> loose;
};

// Appends the patterns of `value` (the secret numbered `secret`) that `taken` does not hold yet:
// its value pattern, its base64 texts for a value of at least 4 bytes (standard and URL-safe, of its
// UTF-8 bytes and, as btoa writes it, of its Latin-1 bytes: whole, without padding, and the
// characters that its bytes alone decide at each of the three offsets of a longer encoded text), and
// its loose key for a value of at least `kMinLooseChars` characters that are not white space.
void add_secret_patterns(std::string_view value, std::uint32_t secret, TakenPatterns& taken,
                         std::vector<SecretPattern>& exact, std::vector<SecretPattern>& loose);

}  // namespace tav::runner::api::internal
