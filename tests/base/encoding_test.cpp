/*
 * Pins base64 and hexadecimal conversion in both directions, with the exact error text for what
 * decoding refuses. Tables of cases drive most tests, and a trace names the row that failed.
 * Offsets in the errors count characters of the encoded text from 0, so a change in the order of
 * the decoder's checks shows up as a different message.
 */
#include "base/encoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "testing/result_matchers.h"

namespace tav {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;

// Each char converts to an unsigned byte, so "\xfb" becomes 251 even where char is signed.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// RFC 4648 section 10, plus bytes that use `+` and `/`.
struct Base64Vector {
  std::string_view bytes;
  std::string_view text;
};
// The bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, which are `+/+/`. The zero bytes
// need an explicit length, since a view made from the literal alone would end at the first of
// them.
constexpr Base64Vector kBase64Vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff\xbf", "+/+/"},
    {std::string_view("\0\0", 2), "AAA="},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  for (const auto& vector : kBase64Vectors) {
    SCOPED_TRACE(vector.text);
    EXPECT_EQ(base64_encode(vector.bytes), vector.text);
    // The overload for a byte vector must agree with the one for text.
    EXPECT_EQ(base64_encode(bytes_of(vector.bytes)), vector.text);
    EXPECT_THAT(base64_decode(vector.text), HasValue(bytes_of(vector.bytes)));
  }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryRemainder) {
  std::vector<std::uint8_t> bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
  // Sizes 256, 255 and 254 leave 1, 0 and 2 bytes after the last full group of three, so both
  // padded endings and the unpadded one are covered.
  for (const std::size_t size : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THAT(base64_decode(base64_encode(part)), HasValue(part));
  }
}

TEST(Base64, RefusesEveryNonCanonicalText) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A length error gives the start of the incomplete group: 4 for the five characters of "QUJDQ".
  // A trailing-bits error gives the last symbol before the padding: in "QR==", `R` is 17 (010001),
  // and its low four bits, which belong to no byte, are not zero.
  const Case cases[] = {
      {"QQ", "invalid length at 0"},  // padding is required
      {"QUJDQ", "invalid length at 4"},
      {"-_", "invalid length at 0"},  // length is checked before symbols
      {"ab-_", "invalid symbol at 2"},
      {"QUJD_A==", "invalid symbol at 4"},
      {" QQ=", "invalid symbol at 0"},     // white space is the caller's to remove
      {"QU\vD", "invalid symbol at 2"},    // vertical tab
      {"QUJ\xc3", "invalid symbol at 3"},  // non-ASCII byte
      {"QQ=A", "invalid symbol at 2"},     // `=` inside a group
      {"Q=Q=", "invalid symbol at 1"},
      {"QQ==QUJD", "invalid symbol at 2"},  // padding before the last group
      {"====", "invalid padding length at 0"},
      {"Q===", "invalid padding length at 1"},
      {"QUJDQ===", "invalid padding length at 5"},
      {"QR==", "non-zero trailing bits at 1"},  // "QQ==" is the spelling of "A"
      {"QUJ=", "non-zero trailing bits at 2"},  // "QUI=" is the spelling of "AB"
      {"QUJDQf==", "non-zero trailing bits at 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(base64_decode(c.text), FailsWith(std::string(c.error)));
  }
}

TEST(Base64, DecodesEmptyTextToNoBytes) {
  EXPECT_THAT(base64_decode(""), HasValue(std::vector<std::uint8_t>{}));
}

TEST(Hex, EncodesLowerCaseHighNibbleFirst) {
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{0x00, 0x0f, 0xab, 0xff}), "000fabff");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_THAT(hex_decode("000fABff"), HasValue(std::vector<std::uint8_t>{0x00, 0x0f, 0xab, 0xff}));
  EXPECT_THAT(hex_decode(""), HasValue(std::vector<std::uint8_t>{}));
}

TEST(Hex, RefusesOddLengthAndNonDigits) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Only the first row has an odd length. The others are even, so that they reach the check of the
  // digits, and the offset is that of the first character refused.
  const Case cases[] = {
      {"abc", "invalid hex text: expected an even number of digits, found 3"},
      {"0g", "invalid hex text: expected a hexadecimal digit at 1"},
      {"0x00", "invalid hex text: expected a hexadecimal digit at 1"},
      {" 0", "invalid hex text: expected a hexadecimal digit at 0"},
      {"00-1", "invalid hex text: expected a hexadecimal digit at 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(hex_decode(c.text), FailsWith(std::string(c.error)));
  }
}

TEST(Hex, TellsDigitValues) {
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  // `g` follows `f` in ASCII and `/` comes just before `0`, so these two catch a range that is one
  // too wide.
  EXPECT_EQ(hex_digit_value('g'), -1);
  EXPECT_EQ(hex_digit_value('/'), -1);
}

}  // namespace
}  // namespace tav
