#include "runner/api/evidence_text.h"

#include <algorithm>
#include <utility>

#include "base/json/value.h"
#include "base/text/utf8.h"

namespace tav::runner {
namespace {

constexpr std::size_t kClipKeepBytes = kClipBytes - 3;
constexpr std::string_view kEllipsis = "\u2026";

// The application/x-www-form-urlencoded bytes of `value`: letters, digits and "*-._" stay, a space
// becomes "+", every other byte "%XX".
std::string form_urlencoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xF];
    }
  }
  return encoded;
}

std::string plus_as_percent20(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t copied = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  if (copied == 0) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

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
    const std::string encoded = form_urlencoded(value);
    for (std::string text : {value, encoded, plus_as_percent20(encoded)}) {
      const bool taken = std::any_of(candidates_.begin(), candidates_.end(),
                                     [&](const Candidate& candidate) { return candidate.text == text; });
      if (!taken) candidates_.push_back(Candidate{std::move(text), "<secret:" + name + ">"});
    }
  }
  std::stable_sort(candidates_.begin(), candidates_.end(), [](const Candidate& left, const Candidate& right) {
    return left.text.size() > right.text.size();
  });
}

std::string SecretMask::mask(std::string_view text) const {
  std::string masked(text);
  for (const Candidate& candidate : candidates_) replace_all(masked, candidate.text, candidate.placeholder);
  return masked;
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

std::string mask_secrets(const std::map<std::string, std::string>& secrets, std::string_view text) {
  return SecretMask(secrets).mask(text);
}

void mask_json_secrets(json::Value& value, const std::map<std::string, std::string>& secrets) {
  SecretMask(secrets).mask_value(value, SecretMask::MemberNames::Kept);
}

void mask_result_secrets(RunResult& result, const std::map<std::string, std::string>& secrets) {
  if (secrets.empty()) return;
  const SecretMask mask(secrets);
  const auto mask_optional = [&](std::optional<std::string>& text) {
    if (text) text = mask.mask(*text);
  };
  mask_optional(result.message);
  mask_optional(result.output);
  for (Step& step : result.steps) mask_optional(step.error);
  for (SoftFailure& failure : result.soft_failures) failure.message = mask.mask(failure.message);
  for (Evidence& item : result.evidence) {
    if (item.kind == EvidenceKind::Snapshot) item.bytes = mask.mask(text::to_valid_utf8(item.bytes));
  }
}

}  // namespace tav::runner
