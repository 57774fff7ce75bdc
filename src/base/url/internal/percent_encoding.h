// Percent-encoding and -decoding of URL components, byte by byte.
//
// The parser works on UTF-8 bytes. Every encode set holds all bytes above 0x7E, so a non-ASCII
// character is always written as the percent-encoded bytes of its UTF-8 form, which is the same as
// encoding it code point by code point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tav::url::internal {

// The encode sets of URL components, each a superset of the one before it where the names say so.
enum class EncodeSet : std::uint8_t {
  C0Control,     // C0 controls and every byte above 0x7E: opaque paths and opaque hosts
  Fragment,      // C0Control and space " < > `
  Query,         // C0Control and space " # < >
  SpecialQuery,  // Query and ' (queries of special URLs)
  Path,          // Query and ? ^ ` { }
  Userinfo,      // Path and / : ; = @ [ \ ] |
};

bool is_in_encode_set(unsigned char byte, EncodeSet set);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when it is in `set`.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Appends every byte of `bytes` the same way.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// `bytes` with every "%XX" (two hex digits) replaced by its byte; other "%" stay as they are.
std::string percent_decode(std::string_view bytes);

}  // namespace tav::url::internal
