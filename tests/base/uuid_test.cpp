/*
 * Exercises Uuid through its text readers, its writer, its version 4 and version 7 makers, and its
 * ordering and hashing. One fixed value, held both as text and as bytes, anchors the reading and
 * writing tests. The makers are checked by version, variant and order, since their output differs
 * on every run. The exact bit layout of version 7 ids is pinned separately through
 * internal::UuidV7Sequence, which takes the time and the random bytes as arguments and so gives
 * repeatable results. That sequence keeps state between calls, so the order of the steps in its
 * test matters.
 */
#include "base/uuid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/internal/uuid.h"
#include "testing/result_matchers.h"

namespace tav {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::HasSubstr;

// The same value as kUuid below, in lower case with hyphens. The two must change together, because
// the tests compare one against the other.
constexpr std::string_view kText = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const Uuid kUuid(Uuid::Bytes{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e,
                             0x5f, 0xe0, 0xc8});

// Folds the first six bytes, highest first, into one number: bytes 01 23 45 67 89 ab give
// 0x0123456789ab. Forty-eight bits fit in the signed 64-bit result, so it is never negative. Only
// meaningful for version 7 ids, which keep their millisecond time there.
std::int64_t unix_ms_of(const Uuid& uuid) {
  std::int64_t ms = 0;
  for (int idx = 0; idx < 6; ++idx) ms = (ms << 8) | uuid.bytes()[idx];
  return ms;
}

// The top two bits of byte 8 must be 10, so the byte lies in 0x80 to 0xbf. In kUuid that byte is
// 0x92, and 0x92 & 0xc0 is 0x80.
bool has_rfc_variant(const Uuid& uuid) { return (uuid.bytes()[8] & 0xc0) == 0x80; }

TEST(Uuid, WritesTheHyphenatedLowerCaseForm) {
  EXPECT_EQ(kUuid.to_string(), kText);
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_FALSE(kUuid.is_nil());
}

TEST(Uuid, ReadsEachFormWithItsOwnReader) {
  using Reader = Result<Uuid> (*)(std::string_view);
  struct Case {
    std::string_view text;
    Reader reader;
  };
  const Case cases[] = {
      {"67e55044-10b1-426f-9247-bb680e5fe0c8", &Uuid::parse_hyphenated},
      {"67E55044-10B1-426F-9247-BB680E5FE0C8", &Uuid::parse_hyphenated},
      {"67e5504410b1426f9247bb680e5fe0c8", &Uuid::parse_simple},
      {"67E5504410b1426F9247BB680e5fe0c8", &Uuid::parse_simple},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8}", &Uuid::parse_braced},
      {"urn:uuid:67e55044-10b1-426f-9247-BB680E5FE0C8", &Uuid::parse_urn},
  };
  // The form's own reader and parse_any_form must agree on the value, whatever the case of the
  // digits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(c.reader(c.text), HasValue(kUuid));
    EXPECT_THAT(Uuid::parse_any_form(c.text), HasValue(kUuid));
  }
  // Each form's own reader takes only that form.
  EXPECT_THAT(Uuid::parse_hyphenated("67e5504410b1426f9247bb680e5fe0c8"),
              FailsWith(HasSubstr("expected 36")));
  // kText has 36 characters, so it is refused here as a whole form rather than at its first
  // hyphen.
  EXPECT_THAT(Uuid::parse_simple(kText), FailsWith(HasSubstr("expected 32 hexadecimal digits")));
  EXPECT_THAT(Uuid::parse_braced(kText), FailsWith(HasSubstr("in braces")));
  EXPECT_THAT(Uuid::parse_urn(kText), FailsWith(HasSubstr("urn:uuid:")));
}

TEST(Uuid, RefusesMalformedTextSayingWhatWasExpected) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Positions count from zero over the whole input, prefix included: the bad digit at 35 in the
  // plain form is at 36 behind a brace, and the hyphen due at 8 is due at 17 behind the nine
  // characters of "urn:uuid:". Text whose length fits no form gets the list of forms; a fitting
  // length gets the precise complaint. So the 36-character text with a misplaced hyphen is
  // reported at position 8, where its first hyphen is due.
  const Case cases[] = {
      {"", R"x(invalid uuid "": expected the form 8-4-4-4-12, 32 hexadecimal digits, the form 8-4-4-4-12 )x"
           R"x(in braces or after "urn:uuid:")x"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", R"x(invalid uuid "67e55044-10b1-426f-9247-bb680e5fe0c": )x"
                                              "expected the form 8-4-4-4-12, 32 hexadecimal digits, the form "
                                              R"x(8-4-4-4-12 in braces or after "urn:uuid:")x"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       R"x(invalid uuid "67e55044-10b1-426f-9247-bb680e5fe0cg": expected a hexadecimal digit at position 35)x"},
      {"67e55044-10b1-426f-9247+bb680e5fe0c8",
       R"x(invalid uuid "67e55044-10b1-426f-9247+bb680e5fe0c8": expected "-" at position 23)x"},
      {"67e5504410b1-426f-9247-bb680e5fe0c8-",
       R"x(invalid uuid "67e5504410b1-426f-9247-bb680e5fe0c8-": expected "-" at position 8)x"},
      {"+7e55044-10b1-426f-9247-bb680e5fe0c8",
       R"x(invalid uuid "+7e55044-10b1-426f-9247-bb680e5fe0c8": expected a hexadecimal digit at position 0)x"},
      {"67e5504410b1426f9247bb680e5fe0c ",
       R"x(invalid uuid "67e5504410b1426f9247bb680e5fe0c ": expected a hexadecimal digit at position 31)x"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)",
       R"x(invalid uuid "{67e55044-10b1-426f-9247-bb680e5fe0c8)": expected the form 8-4-4-4-12 in braces)x"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0cX}",
       R"x(invalid uuid "{67e55044-10b1-426f-9247-bb680e5fe0cX}": expected a hexadecimal digit at position 36)x"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       R"x(invalid uuid "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8": expected "urn:uuid:" followed by the )x"
       "form 8-4-4-4-12"},
      {"urn:uuid:67e55044_10b1-426f-9247-bb680e5fe0c8",
       R"x(invalid uuid "urn:uuid:67e55044_10b1-426f-9247-bb680e5fe0c8": expected "-" at position 17)x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole message is given, not a part of it, so a change of wording in the parser has to be
    // repeated in the table.
    EXPECT_THAT(Uuid::parse_any_form(c.text), FailsWith(std::string(c.error)));
  }
}

TEST(Uuid, QuotesAwkwardTextInMessagesAndClipsLongText) {
  EXPECT_THAT(Uuid::parse_hyphenated("a\"b\\c\t\x01\xc3\xa9"),
              FailsWith(HasSubstr(R"x("a\"b\\c\t\u{1}é")x")));
  // Of 100 characters 48 are shown, and the ellipsis stands after the closing quote so that it
  // can't be read as part of the input.
  EXPECT_THAT(Uuid::parse_hyphenated(std::string(100, 'a')),
              FailsWith(HasSubstr("\"" + std::string(48, 'a') + "\"…: expected 36")));
}

TEST(Uuid, MakesRandomVersion4Ids) {
  const Uuid first = Uuid::new_v4();
  const Uuid second = Uuid::new_v4();
  EXPECT_EQ(first.version(), 4);
  EXPECT_TRUE(has_rfc_variant(first));
  // Version and variant fix 6 of the 128 bits, which leaves 122 random ones, so an equal pair by
  // chance is not a practical concern.
  EXPECT_NE(first, second);
}

TEST(Uuid, MakesVersion7IdsFromTheWallClockInCreationOrder) {
  const auto millis_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Read before the first id and again after the last, so that the two readings enclose the times
  // inside the ids. This relies on the system clock not being set back during the loop.
  const std::int64_t before = millis_now();
  std::vector<Uuid> ids;
  for (int idx = 0; idx < 1000; ++idx) ids.push_back(Uuid::new_v7());
  const std::int64_t after = millis_now();
  for (const Uuid& id : ids) {
    EXPECT_EQ(id.version(), 7);
    EXPECT_TRUE(has_rfc_variant(id));
  }
  EXPECT_GE(unix_ms_of(ids.front()), before);
  // A thousand ids within one millisecond may borrow the next few milliseconds, never more.
  EXPECT_LE(unix_ms_of(ids.back()), after + 1);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), std::less_equal<>()) &&
              std::adjacent_find(ids.begin(), ids.end()) == ids.end());
}

TEST(UuidV7Sequence, KeepsIdsIncreasingWhenTheClockStandsStillOrStepsBack) {
  internal::UuidV7Sequence sequence;
  internal::UuidV7Sequence::RandomBytes random{0xff, 0xff, 0xff, 1, 2, 3, 4, 5, 6, 7};
  // The first two random bytes, 0xffff, are cut to 11 bits and seed the 12-bit counter with 0x7ff,
  // seen after the version digit in 77ff. The third byte, 0xff, becomes 0xbf once the variant bits
  // are set, and the remaining seven are copied unchanged.
  const Uuid first = sequence.next(0x0123456789ab, random);
  EXPECT_EQ(first.to_string(), "01234567-89ab-77ff-bf01-020304050607");  // counter seeded with 11 bits

  // The same millisecond and the same random bytes: only the counter moves, from 0x7ff to 0x800,
  // so the order can't come from the random part.
  const Uuid same_ms = sequence.next(0x0123456789ab, random);
  EXPECT_EQ(same_ms.to_string(), "01234567-89ab-7800-bf01-020304050607");
  // The clock has gone back, yet the id keeps the later time 89ab and counts on to 0x801.
  const Uuid earlier = sequence.next(0x012345678900, random);
  EXPECT_EQ(earlier.to_string(), "01234567-89ab-7801-bf01-020304050607");
  EXPECT_LT(first, same_ms);
  EXPECT_LT(same_ms, earlier);

  // A full counter moves on to the next millisecond.
  Uuid last = earlier;
  // The counter stands at 0x801 here, so the loop starts at 0x802 and makes one id per value up to
  // 0xfff, the largest that 12 bits hold.
  for (int idx = 0x802; idx <= 0xfff; ++idx) last = sequence.next(0x0123456789ab, random);
  EXPECT_EQ(last.to_string(), "01234567-89ab-7fff-bf01-020304050607");
  // The time part runs one millisecond ahead of the clock given, 89ac against 89ab, and the
  // counter is seeded again with 0x7ff.
  const Uuid rolled = sequence.next(0x0123456789ab, random);
  EXPECT_EQ(rolled.to_string(), "01234567-89ac-77ff-bf01-020304050607");

  // A later millisecond seeds the counter afresh.
  const Uuid later = sequence.next(0x0123456789b0, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(later.to_string(), "01234567-89b0-7001-8000-000000000000");
}

TEST(Uuid, OrdersByBytesLikeTheLowerCaseTextAndHashes) {
  std::vector<Uuid> ids;
  for (int idx = 0; idx < 50; ++idx) ids.push_back(Uuid::new_v4());
  std::vector<std::string> texts;
  for (const Uuid& id : ids) texts.push_back(id.to_string());
  std::sort(ids.begin(), ids.end());
  std::sort(texts.begin(), texts.end());
  // Both orders agree because the hyphens stand at fixed places and the digits 0-9 sort before a-f
  // in ASCII.
  for (std::size_t idx = 0; idx < ids.size(); ++idx) EXPECT_EQ(ids[idx].to_string(), texts[idx]);

  // Equal sizes mean that no two distinct ids were merged, and the lookup needs hash and equality
  // to agree.
  const std::unordered_set<Uuid> set(ids.begin(), ids.end());
  EXPECT_EQ(set.size(), ids.size());
  EXPECT_TRUE(set.contains(ids[7]));
}

}  // namespace
}  // namespace tav
