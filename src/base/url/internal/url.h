// What the parser and the host parser share: the reasons a URL is refused.
#pragma once

#include "base/error.h"

namespace tav::url::internal {

// Why a URL does not parse. Each has one fixed message, which callers put after their own context
// ("invalid URL \"x\": empty host").
enum class Failure {
  EmptyHost,
  InvalidDomainName,
  InvalidPort,
  InvalidIpv4,
  InvalidIpv6,
  InvalidDomainCharacter,
  RelativeWithoutBase,
  RelativeWithOpaqueBase,
  TooLong,
};

Error failure_error(Failure failure);

// ASCII classes of the bytes the parsers look at; `c` is a byte value or -1 for the end of input.
inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

}  // namespace tav::url::internal
