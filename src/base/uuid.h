// UUIDs (RFC 9562): new random (version 4) and time-ordered (version 7) ids, and their text forms.
//
// Ids are written in the hyphenated lower-case form of 36 characters (8-4-4-4-12). Readers come one
// per accepted text form, each strict about its form; hexadecimal digits may be of either case.
// Random bits come from the system's CSPRNG (OpenSSL's on Linux, BCrypt's on Windows); a failing
// CSPRNG ends the process (an id made from weak randomness would be worse than none).
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tav {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  // The nil UUID (all zero).
  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A new random id (version 4).
  static Uuid new_v4();
  // A new time-ordered id (version 7): the Unix time in milliseconds in the first 48 bits, then a
  // 12-bit sequence and 62 random bits. Ids made by this process sort in the order they were made,
  // even within one millisecond or when the wall clock steps back.
  static Uuid new_v7();

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (36 characters).
  static Result<Uuid> parse_hyphenated(std::string_view text);
  // 32 hexadecimal digits without hyphens.
  static Result<Uuid> parse_simple(std::string_view text);
  // The hyphenated form in braces (38 characters).
  static Result<Uuid> parse_braced(std::string_view text);
  // The hyphenated form after "urn:uuid:" (45 characters).
  static Result<Uuid> parse_urn(std::string_view text);
  // Any of the four forms above, told apart by length.
  static Result<Uuid> parse_any_form(std::string_view text);

  const Bytes& bytes() const { return bytes_; }
  // The version field (the high nibble of byte 6): 4 or 7 for ids made here.
  int version() const { return bytes_[6] >> 4; }
  bool is_nil() const { return *this == Uuid(); }

  // The hyphenated lower-case form.
  std::string to_string() const;

  // Ordered by bytes, which is also the order of the lower-case texts.
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace tav

template <>
struct std::hash<tav::Uuid> {
  std::size_t operator()(const tav::Uuid& uuid) const noexcept;
};
