// Texts bound for evidence: the runner's clip to 1024 bytes and the masking of the run's secrets.
//
// Every text that a run keeps for evidence is masked first and clipped after (`mask_and_clip`):
// clipping first would cut a secret that straddles the limit, and its head would then escape the
// mask. JSON values (call arguments, selectors, results) are masked in their member names as well
// as in their strings, since a script may use a secret as a key.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/input.h"

namespace tav::runner {

// The most bytes a clipped text holds.
inline constexpr std::size_t kClipBytes = 1024;

// `text` when it holds at most 1024 bytes; otherwise its longest prefix of at most 1021 bytes that
// ends on a character boundary, followed by "…" (U+2026), so never more than 1024 bytes.
std::string clip_text(std::string_view text);

// The run's secret values, ready to be masked out of texts. Empty values are ignored (they would
// match everywhere). Cheap to copy; immutable after construction, so it can be shared by threads.
class SecretMask {
 public:
  SecretMask() = default;
  // `values` maps each secret's name to its value.
  explicit SecretMask(const std::map<std::string, std::string>& values);

  bool empty() const { return secrets_.empty(); }

  // `text` with every occurrence of a secret's value replaced by "<secret:" + its name + ">".
  // Occurrences that overlap each other, of one secret or of several, are replaced as one stretch
  // (by the placeholders of the secrets that extend it, in order), so no part of any of them is
  // left in clear; a value found inside a longer one is hidden by the longer one's placeholder.
  std::string mask(std::string_view text) const;

  // Masks every string and every object member name inside `value`, at any depth. Two names that
  // mask to the same text keep the later member's value.
  void mask_value(json::Value& value) const;

  // `clip_text(mask(text))`: the form in which every evidence text is kept.
  std::string mask_and_clip(std::string_view text) const { return clip_text(mask(text)); }

 private:
  struct Secret {
    std::string value;
    std::string placeholder;
  };
  std::vector<Secret> secrets_;
};

}  // namespace tav::runner
