#include "core/spec_kind.h"

#include "base/text/quote.h"

namespace tav::core {
namespace {

constexpr bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

constexpr bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::size_t kMaxDnsNameBytes = 253;

}  // namespace

std::string_view spec_kind_name(SpecKind kind) { return kSpecKindNames.at(static_cast<std::size_t>(kind)); }

Result<SpecKind> spec_kind_from_name(std::string_view text) {
  for (std::size_t index = 0; index < kSpecKindNames.size(); ++index) {
    if (kSpecKindNames[index] == text) return static_cast<SpecKind>(index);
  }
  return make_error("unknown SpecKind {}", text::quoted(text));
}

bool is_valid_name(SpecKind kind, std::string_view name) {
  if (name.empty()) return false;
  if (kind == SpecKind::Secret) {
    for (char c : name) {
      if (!is_identifier_byte(c)) return false;
    }
    return true;
  }
  if (name.size() > kMaxDnsNameBytes) return false;
  if (!is_lower_alnum(name.front()) || !is_lower_alnum(name.back())) return false;
  for (char c : name) {
    if (!is_lower_alnum(c) && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace tav::core
