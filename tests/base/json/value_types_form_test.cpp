// The forms of the base kit's UUIDs and instants inside records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>

#include "base/json/timestamp_form.h"
#include "base/json/uuid_form.h"
#include "base/json/value.h"
#include "read_json.h"
#include "testing/result_matchers.h"

namespace tav::json {
namespace form_sample {

// Equality compares the instant, so an event read with an offset can match one given in UTC.
struct Event {
  Uuid id;
  time::Timestamp at;
  friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace form_sample

template <>
struct Record<form_sample::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto members = std::tuple{
      required("id", &form_sample::Event::id),
      required("at", &form_sample::Event::at),
  };
};

namespace {

using form_sample::Event;
using ::tav::json::testing::read_json;
using ::tav::testing::FailsWith;
using ::tav::testing::HasValue;
using ::testing::HasSubstr;

// The same sixteen bytes that the id texts below spell out, in the order of their hex digits.
const Uuid kId(Uuid::Bytes{0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f, 0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f,
                           0xe0, 0xc8});
const time::Timestamp kAt = time::Timestamp(std::chrono::seconds(1767323045));  // 2026-01-02T03:04:05Z

// The four spellings differ in hyphens, braces, prefix and letter case but give one UUID. The time
// is two hours ahead of UTC, so 05:04:05+02:00 is 03:04:05Z, which is `kAt`.
TEST(ValueTypeForms, ReadEveryUuidFormAndAnOffsetAndWriteTheNarrowOnes) {
  const std::string ids[] = {
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67e55044-10b1-426F-9247-bb680e5fe0c8",
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_THAT(read_text<Event>(R"({"id": ")" + id + R"(", "at": "2026-01-02T05:04:05+02:00"})"),
                HasValue(Event{kId, kAt}));
  }
  // Writing has one spelling: a lower-case hyphenated UUID and a time in UTC with `Z`. Half a
  // second becomes `.5`, without trailing zeros.
  EXPECT_EQ(write_compact(Event{kId, kAt + std::chrono::milliseconds(500)}),
            R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2026-01-02T03:04:05.5Z"})");
}

// Each input has one bad member and one good one, so the path in the message is settled. A null
// counts as a wrong type for a required member, not as a missing one.
TEST(ValueTypeForms, NameWhatTheyExpect) {
  const auto read = read_json<Event>;
  EXPECT_THAT(read(R"({"id": 1, "at": "2026-01-02T03:04:05Z"})"),
              FailsWith("id: invalid type: integer `1`, expected a UUID string"));
  EXPECT_THAT(read(R"({"id": "67e55044", "at": "2026-01-02T03:04:05Z"})"),
              FailsWith(HasSubstr("id: invalid uuid ")));
  EXPECT_THAT(read(R"({"id": "67e55044-10b1-426f-9247-bb680e5fe0c8", "at": null})"),
              FailsWith("at: invalid type: null, expected an RFC 3339 timestamp"));
  // The space in place of `T` is refused. Only the start of the message is matched, which leaves
  // the wording of the detail after it free.
  EXPECT_THAT(read(R"({"id": "67e55044-10b1-426f-9247-bb680e5fe0c8", "at": "2026-01-02 03:04:05Z"})"),
              FailsWith(HasSubstr("at: invalid timestamp \"2026-01-02 03:04:05Z\"")));
}

}  // namespace
}  // namespace tav::json
