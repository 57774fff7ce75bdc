/*
 * Makes version 4 and version 7 UUIDs, reads four text forms and writes one. Each reader checks
 * the length and any wrapping first, then hands the digits to one shared loop that does no bounds
 * checks of its own. The version and variant of a parsed id are not checked, so the nil id is
 * accepted too. Version 7 ids come from a single shared sequence, whose last time and counter are
 * used under a lock.
 */
#include "base/uuid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <span>

#include "base/encoding.h"
#include "base/internal/random_bytes.h"
#include "base/internal/uuid.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace tav {
namespace {

constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kBracedLength = 38;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// This is 9 + 36 = 45. The four lengths must stay distinct, because parse_any_form picks the
// reader by length alone.
constexpr std::size_t kUrnLength = kUrnPrefix.size() + kHyphenatedLength;
// Longer input is clipped in messages: an id that long is no id, and the message stays readable.
constexpr std::size_t kMaxQuotedBytes = 48;
// The largest time that fits the 48-bit field of a version 7 id.
constexpr std::int64_t kMaxV7Millis = (std::int64_t{1} << 48) - 1;

// A hostile id can be long; the message shows enough of it to recognise.
std::string quote_for_message(std::string_view text) {
  const std::string_view shown = text::clip_bytes(text, kMaxQuotedBytes);
  return shown.size() < text.size() ? text::quoted(shown) + "\u2026" : text::quoted(shown);
}

Error invalid_uuid(std::string_view text, std::string_view expected) {
  return make_error("invalid uuid {}: {}", quote_for_message(text), expected);
}

// Counts from the first digit, not from the start of the text: in the URN form the first hyphen
// stands at 9 + 8 = 17.
bool is_hyphen_position(std::size_t idx) { return idx == 8 || idx == 13 || idx == 18 || idx == 23; }

// Reads the 36-character 8-4-4-4-12 form (with_hyphens) or 32 digits starting at `start` of
// `text`; the caller has checked the length. Positions in messages count from the start of `text`.
Result<Uuid> read_digits(std::string_view text, std::size_t start, bool with_hyphens) {
  Uuid::Bytes bytes{};
  const std::size_t length = with_hyphens ? kHyphenatedLength : kSimpleLength;
  // Counts digits only, so hyphens leave no gap in the bytes: the digit at idx 9 is nibble 8 and
  // starts byte 4.
  std::size_t nibble_idx = 0;
  for (std::size_t idx = 0; idx < length; ++idx) {
    const char c = text[start + idx];
    if (with_hyphens && is_hyphen_position(idx)) {
      if (c != '-') return invalid_uuid(text, fmt::format("expected \"-\" at position {}", start + idx));
      continue;
    }
    const int value = hex_digit_value(c);
    if (value < 0) {
      return invalid_uuid(text, fmt::format("expected a hexadecimal digit at position {}", start + idx));
    }
    auto& byte = bytes[nibble_idx / 2];
    // The first digit of a pair sets the high half and the second fills the low half: "a7" gives
    // 0xa0, then 0xa7.
    byte = static_cast<std::uint8_t>(nibble_idx % 2 == 0 ? value << 4 : byte | value);
    ++nibble_idx;
  }
  return Uuid(bytes);
}

}  // namespace

namespace internal {

// Packs the time and then the counter ahead of the random bits, so comparing two ids by bytes
// compares those first. It takes no lock itself; callers sharing a sequence must take turns.
Uuid UuidV7Sequence::next(std::int64_t unix_ms, const RandomBytes& random) {
  unix_ms = std::clamp<std::int64_t>(unix_ms, 0, kMaxV7Millis);
  // Keeps 11 bits, so the 12-bit counter starts in its lower half and has at least 2048 increments
  // left.
  const auto seed = static_cast<std::uint16_t>(((random[0] << 8) | random[1]) & 0x7ff);
  if (unix_ms > last_ms_) {
    last_ms_ = unix_ms;
    counter_ = seed;
  } else if (counter_ < 0xfff) {
    // The clock stood still or stepped back, so the last time is kept and only the counter moves.
    ++counter_;
  } else {
    // The counter is used up, so the stored time runs ahead of the clock: 1000 becomes 1001. Later
    // calls count up from the new seed until the clock passes 1001.
    last_ms_ = std::min(last_ms_ + 1, kMaxV7Millis);
    counter_ = seed;
  }
  Uuid::Bytes bytes{};
  for (std::size_t idx = 0; idx < 6; ++idx) {
    // Most significant byte first, with shifts from 40 down to 0, so that byte order is time
    // order.
    bytes[idx] = static_cast<std::uint8_t>(last_ms_ >> (8 * (5 - idx)));
  }
  // The version shares this byte with the counter's top four bits: 0xabc gives 0x7a here and 0xbc
  // in the next byte.
  bytes[6] = static_cast<std::uint8_t>(0x70 | (counter_ >> 8));
  bytes[7] = static_cast<std::uint8_t>(counter_);
  // The variant takes the top two bits (binary 10) and leaves six random ones.
  bytes[8] = static_cast<std::uint8_t>(0x80 | (random[2] & 0x3f));
  // The first three random bytes are spent above; the rest must fit bytes 9 to 15.
  std::copy(random.begin() + 3, random.end(), bytes.begin() + 9);
  return Uuid(bytes);
}

}  // namespace internal

Uuid Uuid::new_v4() {
  Bytes bytes;
  internal::fill_random(bytes);
  // Version and variant overwrite six of the 128 random bits, which leaves 122.
  bytes[6] = static_cast<std::uint8_t>(0x40 | (bytes[6] & 0x0f));
  bytes[8] = static_cast<std::uint8_t>(0x80 | (bytes[8] & 0x3f));
  return Uuid(bytes);
}

Uuid Uuid::new_v7() {
  static std::mutex mutex;
  static internal::UuidV7Sequence sequence;
  internal::UuidV7Sequence::RandomBytes random;
  internal::fill_random(random);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The clock is read before the lock is taken, so a thread can arrive with an older time than the
  // last id's; the sequence treats that like a clock that stepped back.
  const std::lock_guard lock(mutex);
  return sequence.next(unix_ms, random);
}

Result<Uuid> Uuid::parse_hyphenated(std::string_view text) {
  if (text.size() != kHyphenatedLength) {
    return invalid_uuid(text,
                        fmt::format("expected 36 characters in the form 8-4-4-4-12, found {}", text.size()));
  }
  return read_digits(text, 0, /*with_hyphens=*/true);
}

Result<Uuid> Uuid::parse_simple(std::string_view text) {
  if (text.size() != kSimpleLength) {
    return invalid_uuid(text,
                        fmt::format("expected 32 hexadecimal digits, found {} characters", text.size()));
  }
  return read_digits(text, 0, /*with_hyphens=*/false);
}

Result<Uuid> Uuid::parse_braced(std::string_view text) {
  // The length is tested first because front and back need a non-empty view.
  if (text.size() != kBracedLength || text.front() != '{' || text.back() != '}') {
    return invalid_uuid(text, "expected the form 8-4-4-4-12 in braces");
  }
  // Starting at 1 skips the brace, while error positions still count it.
  return read_digits(text, 1, /*with_hyphens=*/true);
}

Result<Uuid> Uuid::parse_urn(std::string_view text) {
  // The prefix must be in lower case, unlike the digits.
  if (text.size() != kUrnLength || !text.starts_with(kUrnPrefix)) {
    return invalid_uuid(text, "expected \"urn:uuid:\" followed by the form 8-4-4-4-12");
  }
  return read_digits(text, kUrnPrefix.size(), /*with_hyphens=*/true);
}

Result<Uuid> Uuid::parse_any_form(std::string_view text) {
  switch (text.size()) {
    case kHyphenatedLength:
      return parse_hyphenated(text);
    case kSimpleLength:
      return parse_simple(text);
    case kBracedLength:
      return parse_braced(text);
    case kUrnLength:
      return parse_urn(text);
    default:
      return invalid_uuid(text,
                          "expected the form 8-4-4-4-12, 32 hexadecimal digits, the form 8-4-4-4-12 in "
                          "braces or after \"urn:uuid:\"");
  }
}

std::string Uuid::to_string() const {
  const std::span<const std::uint8_t> all(bytes_);
  // Groups of 4, 2, 2, 2 and 6 bytes give the 8-4-4-4-12 digits.
  return fmt::format("{}-{}-{}-{}-{}", hex_encode(all.subspan(0, 4)), hex_encode(all.subspan(4, 2)),
                     hex_encode(all.subspan(6, 2)), hex_encode(all.subspan(8, 2)),
                     hex_encode(all.subspan(10)));
}

}  // namespace tav

std::size_t std::hash<tav::Uuid>::operator()(const tav::Uuid& uuid) const noexcept {
  // The bytes are random or a timestamp followed by random bits, so folding them is a good hash.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t idx = 0; idx < 8; ++idx) {
    high = (high << 8) | uuid.bytes()[idx];
    low = (low << 8) | uuid.bytes()[idx + 8];
  }
  // The multiplication mixes the low half before the XOR; without it, every id with two equal
  // halves would hash to 0.
  return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
}
