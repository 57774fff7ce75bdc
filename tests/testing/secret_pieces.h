// Secrets for the tests of masking, and the places where an output gives a piece of one away.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tav::testing {

// A secret of `bytes` random consonants, in capitals: no other text of a run or of a reply puts six
// of them in a row, so any piece of the secret that shows is a leak.
inline std::string consonant_secret(std::size_t bytes) {
  static constexpr std::string_view kLetters = "BCDFGHJKLMNPQRSTVWXZ";
  std::mt19937 random(11);
  std::string secret;
  while (secret.size() < bytes) secret += kLetters[random() % kLetters.size()];
  return secret;
}

// Where `content` holds six characters in a row of `secret` (as any piece of it of six characters
// or more does), each with a few characters around it; the first ten only.
inline std::vector<std::string> secret_pieces(std::string_view content, std::string_view secret) {
  constexpr std::size_t kPiece = 6;
  std::unordered_set<std::string_view> pieces;
  for (std::size_t at = 0; at + kPiece <= secret.size(); ++at) pieces.insert(secret.substr(at, kPiece));
  std::vector<std::string> found;
  for (std::size_t at = 0; at + kPiece <= content.size() && found.size() < 10; ++at) {
    if (!pieces.contains(content.substr(at, kPiece))) continue;
    const std::size_t from = at > 40 ? at - 40 : 0;
    found.emplace_back(content.substr(from, 80 + kPiece));
    at += kPiece - 1;
  }
  return found;
}

}  // namespace tav::testing
