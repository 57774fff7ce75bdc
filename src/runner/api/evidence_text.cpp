#include "runner/api/evidence_text.h"

#include <algorithm>
#include <utility>

#include "base/json/value.h"
#include "base/text/utf8.h"

namespace tav::runner {
namespace {

constexpr std::size_t kClipKeepBytes = kClipBytes - 3;
constexpr std::string_view kEllipsis = "\u2026";

// Where one secret's value occurs in a text.
struct Occurrence {
  std::size_t start;
  std::size_t end;
  std::size_t secret;
};

}  // namespace

std::string clip_text(std::string_view text) {
  if (text.size() <= kClipBytes) return std::string(text);
  std::string clipped(text::clip_bytes(text, kClipKeepBytes));
  clipped += kEllipsis;
  return clipped;
}

SecretMask::SecretMask(const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    if (value.empty()) continue;
    secrets_.push_back(Secret{value, "<secret:" + name + ">"});
  }
}

std::string SecretMask::mask(std::string_view text) const {
  std::vector<Occurrence> occurrences;
  for (std::size_t index = 0; index < secrets_.size(); ++index) {
    const std::string& value = secrets_[index].value;
    // Step by one byte, not by the value's length, so that overlapping occurrences of one value
    // are all found.
    for (auto at = text.find(value); at != std::string_view::npos; at = text.find(value, at + 1)) {
      occurrences.push_back(Occurrence{at, at + value.size(), index});
    }
  }
  if (occurrences.empty()) return std::string(text);
  // By start, the longest first, so that a value found inside a longer one adds nothing.
  std::sort(occurrences.begin(), occurrences.end(), [](const Occurrence& left, const Occurrence& right) {
    if (left.start != right.start) return left.start < right.start;
    if (left.end != right.end) return left.end > right.end;
    return left.secret < right.secret;
  });

  std::string masked;
  masked.reserve(text.size());
  std::size_t copied_to = 0;
  std::size_t next = 0;
  while (next < occurrences.size()) {
    // One stretch: this occurrence and every later one that overlaps what the stretch covers.
    const std::size_t start = occurrences[next].start;
    std::size_t end = occurrences[next].end;
    masked.append(text.substr(copied_to, start - copied_to));
    std::size_t last_secret = occurrences[next].secret;
    masked += secrets_[last_secret].placeholder;
    for (++next; next < occurrences.size() && occurrences[next].start < end; ++next) {
      if (occurrences[next].end <= end) continue;
      end = occurrences[next].end;
      if (occurrences[next].secret == last_secret) continue;
      last_secret = occurrences[next].secret;
      masked += secrets_[last_secret].placeholder;
    }
    copied_to = end;
  }
  masked.append(text.substr(copied_to));
  return masked;
}

void SecretMask::mask_value(json::Value& value) const {
  if (empty()) return;
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_array()) {
    for (auto& element : value) mask_value(element);
    return;
  }
  if (!value.is_object()) return;
  json::Value masked = json::Value::object();
  for (auto& [name, member] : value.get_ref<json::Value::object_t&>()) {
    mask_value(member);
    masked[mask(name)] = std::move(member);
  }
  value = std::move(masked);
}

}  // namespace tav::runner
