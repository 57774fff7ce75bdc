/*
 * Each test judges the bytes of one text, either against a fixed list or by walking its
 * characters, and keeps no state between calls. Dotted names and slashed paths are cut with
 * split_text and judged piece by piece, so the tests rely on empty pieces being kept.
 * is_dns_subdomain builds on is_dns_label and is_metadata_field_path on is_pod_field_path, so a
 * change to the inner test also changes what the outer one accepts.
 */
#include "spec/rules/k8s_fields.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "spec/rules/text_checks.h"

namespace tav::spec {
namespace {

constexpr std::size_t kMaxSubdomainBytes = 253;
constexpr std::size_t kMaxSubdomainLabelBytes = 63;
constexpr std::size_t kMaxObjectKeyBytes = 253;

// The empty entry lets a bare number such as "5" pass; without it every quantity would need a
// suffix.
constexpr std::array<std::string_view, 10> kQuantitySuffixes = {"",  "m",  "k",  "M",  "G",
                                                                "T", "Ki", "Mi", "Gi", "Ti"};

constexpr std::array<std::string_view, 6> kContainerResourceFields = {
    "limits.cpu",   "limits.memory",   "limits.ephemeral-storage",
    "requests.cpu", "requests.memory", "requests.ephemeral-storage",
};

constexpr std::array<std::string_view, 9> kPodFields = {
    "metadata.name", "metadata.namespace", "metadata.uid", "spec.nodeName", "spec.serviceAccountName",
    "status.hostIP", "status.hostIPs",     "status.podIP", "status.podIPs",
};

// Each prefix ends with the opening quote, so the key begins exactly at prefix.size().
constexpr std::array<std::string_view, 2> kKeyedPodFields = {"metadata.labels['", "metadata.annotations['"};

constexpr std::array<std::string_view, 3> kReservedAnnotationPrefixes = {
    "container.apparmor.security.beta.kubernetes.io/",
    "seccomp.security.alpha.kubernetes.io/",
    "container.seccomp.security.alpha.kubernetes.io/",
};
constexpr std::string_view kRequiredSccAnnotation = "openshift.io/required-scc";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool contains(std::span<const std::string_view> list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// An optional sign, digits with at most one "." (at least one digit), then optionally "e" or "E",
// an optional sign and one or more digits; nothing else.
bool is_decimal_numeral(std::string_view text) {
  // One cursor moves through sign, digits and exponent; the text passes only if the cursor ends at
  // text.size().
  std::size_t position = 0;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  std::size_t digits = 0;
  bool seen_point = false;
  for (; position < text.size(); ++position) {
    const char c = text[position];
    if (is_digit(c)) {
      ++digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      // A second point also stops the loop: "1.2.3" halts at the second ".", which is no exponent
      // mark, and fails below.
      break;
    }
  }
  // Refuses "", "+" and ".", which have no digit before the exponent.
  if (digits == 0) return false;
  if (position == text.size()) return true;
  if (text[position] != 'e' && text[position] != 'E') return false;
  ++position;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
  const std::size_t exponent_start = position;
  while (position < text.size() && is_digit(text[position])) ++position;
  // The first half refuses "1e" and "1e+", the second "1e5x".
  return position > exponent_start && position == text.size();
}

}  // namespace

bool is_dns_label(std::string_view text, std::size_t limit) {
  // This must come first, because front() and back() are undefined on an empty view.
  if (text.empty() || text.size() > limit) return false;
  if (text.front() == '-' || text.back() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || is_digit(c) || c == '-'; });
}

bool is_dns_subdomain(std::string_view text) {
  // The total is a limit of its own: four labels of 63 bytes with three dots make 255 bytes and
  // fail, though each label is valid.
  if (text.size() > kMaxSubdomainBytes) return false;
  const std::vector<std::string_view> pieces = split_text(text, '.');
  return std::all_of(pieces.begin(), pieces.end(),
                     [](std::string_view piece) { return is_dns_label(piece, kMaxSubdomainLabelBytes); });
}

bool is_quantity(std::string_view text) {
  std::size_t number_end = text.size();
  while (number_end > 0 && is_ascii_letter(text[number_end - 1])) --number_end;
  const std::string_view number = text.substr(0, number_end);
  const std::string_view suffix = text.substr(number_end);
  if (number.empty() || !is_decimal_numeral(number)) return false;
  if (!contains(kQuantitySuffixes, suffix)) return false;
  // The numeral is well formed, so strtod reads all of it; too large a one gives infinity, too small
  // a negative one negative zero, neither of them below zero unless negative infinity.
  const std::string copy(number);
  // strtod needs a terminating null, which a string_view does not promise, hence the copy.
  return !(std::strtod(copy.c_str(), nullptr) < 0.0);
}

bool is_object_key(std::string_view text) {
  // "." and ".." need their own test because they consist of allowed characters.
  if (text.empty() || text.size() > kMaxObjectKeyBytes || text == "." || text == "..") return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_letter(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool is_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return false;
  const std::vector<std::string_view> pieces = split_text(text, '/');
  // The empty-piece test refuses "a//b" and "a/"; a single "." piece passes, as in "./a".
  return std::none_of(pieces.begin(), pieces.end(),
                      [](std::string_view piece) { return piece.empty() || piece == ".."; });
}

bool is_container_resource_field(std::string_view text) { return contains(kContainerResourceFields, text); }

bool is_pod_field_path(std::string_view text) {
  if (contains(kPodFields, text)) return true;
  for (std::string_view prefix : kKeyedPodFields) {
    if (!text.starts_with(prefix) || !text.ends_with("']")) continue;
    // The prefix's own quote can double as the closing one. "metadata.labels[']" has 18 bytes and
    // passes both tests above, but the prefix takes 17 and the ending 2; without this line the
    // unsigned length below would wrap around.
    if (text.size() < prefix.size() + 2) continue;
    const std::string_view key = text.substr(prefix.size(), text.size() - prefix.size() - 2);
    // The quote test keeps out "metadata.labels['a']['b']", whose key would otherwise read as
    // a']['b.
    if (!key.empty() && key.find('\'') == std::string_view::npos) return true;
  }
  return false;
}

bool is_metadata_field_path(std::string_view text) {
  if (text == "metadata.labels" || text == "metadata.annotations") return true;
  // The "metadata." test shuts out the spec and status fields that is_pod_field_path also accepts.
  return text.starts_with("metadata.") && is_pod_field_path(text);
}

bool is_reserved_pod_annotation(std::string_view key) {
  // The "/" must follow the domain directly, so "tavolin.io/x" is reserved and
  // "tavolin.io.example/x" is not.
  if (key.starts_with(kOwnAnnotationDomain) && key.substr(kOwnAnnotationDomain.size()).starts_with('/')) {
    return true;
  }
  for (std::string_view prefix : kReservedAnnotationPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  return key == kRequiredSccAnnotation;
}

}  // namespace tav::spec
