/*
 * Turns the host text of a URL into its serialized form, or into the reason for refusing it.
 * parse_host chooses the route: bracketed text goes through the IPv6 parser and serializer, the
 * hosts of non-special schemes are checked and percent-encoded, and the rest is percent-decoded
 * and mapped to an ASCII domain. That ASCII result is then tested for a numeric last part, which
 * makes it an IPv4 address instead of a domain. The order matters, because decoding and mapping
 * can both produce digits, dots and forbidden characters. The one piece of shared state is the ICU
 * handle, opened on first use.
 */
#include "base/url/internal/host.h"

#include <unicode/uidna.h>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "base/url/internal/percent_encoding.h"
#include "base/url/internal/url.h"

namespace tav::url::internal {
namespace {

// The caller has to check that `c` is a hex digit, as other bytes give meaningless values. Setting
// bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), which gives 5 + 10 = 15.
int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Code points that may appear in no host, opaque or not ("%" is allowed in opaque hosts).
bool is_forbidden_host_byte(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Code points that may appear in no domain: the forbidden host code points, C0 controls, "%" and DEL.
bool is_forbidden_domain_byte(char c) {
  // Compared as unsigned, since bytes from 0x80 up are negative where char is signed and would
  // pass for C0 controls.
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// The parts are views into `text`, whose bytes must outlive them. The result is never empty: ""
// gives one empty part and "a." gives "a" and "", so callers may use back() at once.
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// One part of an IPv4 address: decimal, octal after a leading "0", hex after "0x". Values above
// 2^32 are clamped, which is enough to refuse them. Nothing when the part is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // "0x" alone leaves nothing to read, so the loop below does not run and the part counts as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // 2^33 lies above the largest limit in parse_ipv4 (2^32), so a clamped number is still refused
  // there. It also keeps the next step, at most 2^33 * 16 + 15, well inside 64 bits.
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (const char c : part) {
    const bool is_digit = radix == 16 ? is_ascii_hex_digit(c) : (c >= '0' && c < '0' + radix);
    if (!is_digit) return std::nullopt;
    value = value * radix + static_cast<std::uint64_t>(hex_digit_value(c));
    if (value > kClamp) value = kClamp;
  }
  return value;
}

// True when the last dot-separated part (ignoring one trailing dot) is a number, so the host has to
// be an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four numbers, with one trailing dot allowed. An empty part elsewhere, as in "1..2",
// fails as a non-number.
Result<std::uint32_t> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_on_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return failure_error(Failure::InvalidIpv4);
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return failure_error(Failure::InvalidIpv4);
    numbers.push_back(*number);
  }
  for (std::size_t idx = 0; idx + 1 < numbers.size(); ++idx) {
    if (numbers[idx] > 255) return failure_error(Failure::InvalidIpv4);
  }
  // The last number fills all the bytes that the parts before it left.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  // "127.1" has two numbers, so the last may use three bytes and must be below 2^24. The address
  // is then 1 + (127 << 24), written as 127.0.0.1.
  if (numbers.back() >= last_limit) return failure_error(Failure::InvalidIpv4);
  std::uint64_t address = numbers.back();
  for (std::size_t idx = 0; idx + 1 < numbers.size(); ++idx) address += numbers[idx] << (8 * (3 - idx));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 address into pieces 6 and 7 (`piece_idx` is where it starts).
bool parse_embedded_ipv4(std::string_view text, std::size_t& pos, Ipv6Address& address,
                         std::size_t& piece_idx) {
  // The four numbers fill two pieces, so piece 6 is the last possible start. This also keeps the
  // writes below inside the array.
  if (piece_idx > 6) return false;
  int numbers_seen = 0;
  while (pos < text.size()) {
    if (numbers_seen > 0) {
      if (text[pos] != '.' || numbers_seen >= 4) return false;
      ++pos;
    }
    if (pos >= text.size() || !is_ascii_digit(text[pos])) return false;
    // -1 means that no digit has been read yet, which tells it apart from a real 0: "0" is
    // accepted, while "01" is refused at its second digit.
    int piece = -1;
    while (pos < text.size() && is_ascii_digit(text[pos])) {
      const int digit = text[pos] - '0';
      if (piece == 0) return false;  // no leading zeros
      piece = piece < 0 ? digit : piece * 10 + digit;
      if (piece > 255) return false;
      ++pos;
    }
    // Two numbers share a piece, the first in the high byte: 192 and then 168 give 192 * 0x100 +
    // 168 = 0xC0A8.
    address[piece_idx] = static_cast<std::uint16_t>(address[piece_idx] * 0x100 + piece);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece_idx;
  }
  return numbers_seen == 4;
}

// Expects the text without its brackets. Pieces are stored from the left as they are read, and
// those after a "::" are moved into place at the end.
Result<Ipv6Address> parse_ipv6(std::string_view text) {
  const Error invalid = failure_error(Failure::InvalidIpv6);
  Ipv6Address address{};
  std::size_t piece_idx = 0;
  std::optional<std::size_t> compress;
  std::size_t pos = 0;
  if (!text.empty() && text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return invalid;
    pos = 2;
    // The "::" takes up a piece of its own, as it stands for at least one zero piece. `compress`
    // is the index just after it.
    compress = ++piece_idx;
  }
  while (pos < text.size()) {
    if (piece_idx == 8) return invalid;
    if (text[pos] == ':') {
      // With a second "::" it would be unclear how many zero pieces each one stands for.
      if (compress) return invalid;
      ++pos;
      compress = ++piece_idx;
      continue;
    }
    std::uint16_t value = 0;
    std::size_t length = 0;
    while (length < 4 && pos < text.size() && is_ascii_hex_digit(text[pos])) {
      value = static_cast<std::uint16_t>(value * 0x10 + hex_digit_value(text[pos]));
      ++pos;
      ++length;
    }
    if (pos < text.size() && text[pos] == '.') {
      if (length == 0) return invalid;
      // The hex loop has already consumed the first decimal number, so step back and read it again
      // as decimal.
      pos -= length;
      if (!parse_embedded_ipv4(text, pos, address, piece_idx)) return invalid;
      break;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      // A single colon must be followed by another piece or a second colon, so "1:" fails here.
      if (pos == text.size()) return invalid;
    } else if (pos < text.size()) {
      return invalid;
    }
    address[piece_idx++] = value;
  }
  if (compress) {
    // Move the pieces after the "::" to the end; the gap between stays zero.
    std::size_t swaps = piece_idx - *compress;
    // For "1::2" the pieces are read as 1, 0, 2 with `compress` 2 and one piece to move, so
    // address[2] is swapped with address[7]. Going from the last piece down keeps their order.
    for (std::size_t last = 7; last != 0 && swaps > 0; --last, --swaps) {
      std::swap(address[last], address[*compress + swaps - 1]);
    }
  } else if (piece_idx != 8) {
    return invalid;
  }
  return address;
}

// Lower-case hex pieces, the first longest run of two or more zero pieces written as "::".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<std::size_t> compress;
  // Starting at 1 leaves a lone zero piece written as "0". The strict comparison below keeps the
  // first of two equally long runs.
  std::size_t longest = 1;
  for (std::size_t start = 0; start < 8;) {
    std::size_t end = start;
    while (end < 8 && address[end] == 0) ++end;
    if (end - start > longest) {
      longest = end - start;
      compress = start;
    }
    start = end == start ? start + 1 : end;
  }
  std::string out = "[";
  for (std::size_t idx = 0; idx < 8; ++idx) {
    if (compress && idx == *compress) {
      // Inside the address the piece before the run has already written one colon, so a second
      // completes the "::".
      out += idx == 0 ? "::" : ":";
      idx += longest - 1;
      continue;
    }
    out += fmt::format("{:x}", address[idx]);
    if (idx != 7) out += ':';
  }
  out += ']';
  return out;
}

// The UTS 46 options of URL hosts: non-transitional processing with the bidi and joiner checks, and
// without STD3 rules, hyphen checks or DNS length limits (those errors are ignored below).
const UIDNA* uts46() {
  // Opened once, on the first call, and kept for the life of the process. A failed open is
  // remembered as null, and domain_to_ascii then refuses domains that need mapping.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                             UIDNA_NONTRANSITIONAL_TO_UNICODE;
    UIDNA* opened = uidna_openUTS46(options, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                        UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                        UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// An ASCII domain without Punycode labels maps to its lower-case form, so it needs no ICU call.
bool maps_to_lower_case(std::string_view domain) {
  for (const char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  for (const std::string_view label : split_on_dots(domain)) {
    if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return false;
    }
  }
  return true;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  const Error invalid = failure_error(Failure::InvalidDomainName);
  std::string ascii;
  if (maps_to_lower_case(domain)) {
    ascii.reserve(domain.size());
    for (const char c : domain) ascii.push_back(ascii_lower(c));
  } else {
    const UIDNA* idna = uts46();
    // ICU takes 32-bit lengths. This bound keeps the input size and the first buffer size, twice
    // the input plus 16, within them.
    if (idna == nullptr || domain.size() > INT32_MAX / 8) return invalid;
    ascii.resize(domain.size() * 2 + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), ascii.data(),
                                 static_cast<int32_t>(ascii.size()), &info, &status);
      // On overflow ICU reports the length it needs, so the second attempt has a buffer of that
      // size. An overflow there counts as a failure.
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        ascii.resize(static_cast<std::size_t>(length));
        continue;
      }
      if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return invalid;
      ascii.resize(static_cast<std::size_t>(length));
      break;
    }
  }
  // Mapping can remove all there is: a domain made of soft hyphens (U+00AD) comes out empty.
  if (ascii.empty()) return invalid;
  // Checked after decoding and mapping, since either can create such bytes: "a%2Fb" arrives here
  // as "a/b" and is refused.
  for (const char c : ascii) {
    if (is_forbidden_domain_byte(c)) return failure_error(Failure::InvalidDomainCharacter);
  }
  return ascii;
}

Result<Host> parse_opaque_host(std::string_view input) {
  for (const char c : input) {
    if (is_forbidden_host_byte(c)) return failure_error(Failure::InvalidDomainCharacter);
  }
  Host host{HostKind::Opaque, {}};
  // "%" is not forbidden here and is not encoded again, so existing escapes stay as they were
  // written.
  append_percent_encoded(host.text, input, EncodeSet::C0Control);
  return host;
}

}  // namespace

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return failure_error(Failure::InvalidIpv6);
    TAV_TRY(const Ipv6Address address, parse_ipv6(input.substr(1, input.size() - 2)));
    return Host{HostKind::Ipv6, serialize_ipv6(address)};
  }
  if (input.empty()) {
    if (is_opaque) return Host{HostKind::Empty, {}};
    return failure_error(Failure::EmptyHost);
  }
  if (is_opaque) return parse_opaque_host(input);
  TAV_TRY(std::string ascii, domain_to_ascii(percent_decode(input)));
  // Tested on the mapped text, so that "%31" or full-width digits in the last part lead to the
  // IPv4 parser too.
  if (!ends_in_a_number(ascii)) return Host{HostKind::Domain, std::move(ascii)};
  TAV_TRY(const std::uint32_t address, parse_ipv4(ascii));
  return Host{HostKind::Ipv4, serialize_ipv4(address)};
}

}  // namespace tav::url::internal
