/*
 * Exercises the console and network logs of a run and the documents written from them. Each log
 * has its own records, its own bounds and its own count of what it refused. A record's offset is
 * read from the shared manual clock relative to the log's start, and the step it belongs to is
 * worked out from that offset when the document is made. The byte tests derive their record sizes
 * from record_json_size, so they hold if the record format changes.
 */
#include "runner/capture/capture_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "testing/json_members.h"

namespace tav::runner::capture {
namespace {

using namespace std::chrono_literals;
using tav::testing::member_at;

const time::Timestamp kStart{std::chrono::seconds(1767323045)};
// Where a `ManualClock`'s monotonic reading starts.
const time::MonotonicInstant kRunStart{};

// The log's initializer reads the clock, so clock_ must be declared before log_. Both are built
// anew for each test, and a test moves time by advancing clock_.
class CaptureLogTest : public ::testing::Test {
 protected:
  std::shared_ptr<time::ManualClock> clock_ = std::make_shared<time::ManualClock>(kStart);
  CaptureLog log_{kRunStart, api::SecretMask(), clock_};
};

TEST_F(CaptureLogTest, DropsTheConsoleRecordAfterTheTwoThousandth) {
  for (int index = 0; index < 2001; ++index)
    log_.add_console_record(std::nullopt, ConsoleLevel::Log, "x", std::nullopt);
  EXPECT_EQ(log_.console().size(), 2000u);
  EXPECT_EQ(log_.console_dropped(), 1u);
  // A full console leaves the network log open, since the two are counted apart.
  log_.add_network_record("u", "GET", "Other", std::nullopt, std::nullopt);
  EXPECT_EQ(log_.network().size(), 1u);
}

TEST_F(CaptureLogTest, ConsoleBytesMayReachTheBoundExactly) {
  const auto size_of = [](std::size_t text_length) {
    return record_json_size(ConsoleRecord{.level = ConsoleLevel::Log, .text = std::string(text_length, 'a')});
  };
  const std::size_t base = size_of(0);
  // The space left after the last whole record must hold at least an empty record, or no final
  // record could fill it exactly. With invented sizes: a bound of 10,250, records of 1,000 and a
  // base of 100 leave 250 after ten records, so the last text is 150 letters long.
  std::size_t filler = 900;
  while (kMaxLogBytes % size_of(filler) < base) ++filler;
  const std::size_t count = kMaxLogBytes / size_of(filler);
  for (std::size_t index = 0; index < count; ++index) {
    log_.add_console_record(std::nullopt, ConsoleLevel::Log, std::string(filler, 'a'), std::nullopt);
  }
  const std::size_t room = kMaxLogBytes - count * size_of(filler);
  log_.add_console_record(std::nullopt, ConsoleLevel::Log, std::string(room - base, 'b'), std::nullopt);
  EXPECT_EQ(log_.console().size(), count + 1);
  EXPECT_EQ(log_.console_dropped(), 0u);
  // Not even an empty text fits now, which shows that the previous record ended on the bound and
  // not below it.
  log_.add_console_record(std::nullopt, ConsoleLevel::Log, "", std::nullopt);
  EXPECT_EQ(log_.console_dropped(), 1u);
}

// A page that floods its console: once no record fits, the connection is told to count the rest
// unread, and what it counts is part of the dropped count.
TEST_F(CaptureLogTest, AFullConsoleClosesItsShedAndCountsWhatItSheds) {
  struct Case {
    const char* name;
    std::size_t records;
    std::size_t text;
  };
  // The count bound, and the byte bound with fewer records.
  for (const auto& c : {Case{"count", 2000, 1}, Case{"bytes", 400, 1000}}) {
    SCOPED_TRACE(c.name);
    CaptureLog log{kRunStart, api::SecretMask(), clock_};
    const auto shed = std::make_shared<cdp::ConsoleShed>();
    log.set_console_shed(shed);
    std::size_t added = 0;
    // The shed must stay open until the log is full by count or by bytes, because closing it
    // sooner would lose records that still fit.
    while (!log.console_full()) {
      EXPECT_FALSE(shed->is_closed());
      // Once a long text no longer fits, empty ones fill what is left.
      const std::size_t length = log.console_dropped() == 0 ? c.text : 0;
      log.add_console_record(std::nullopt, ConsoleLevel::Log, std::string(length, 'x'), std::nullopt);
      // Limits the attempts, refused ones included, to c.records, and ends the test if the log
      // never reports itself full.
      ASSERT_LT(++added, c.records + 1);
    }
    EXPECT_TRUE(shed->is_closed());
    const std::uint64_t dropped = log.console_dropped();
    // Three ways to lose a record, each adding one to the same total: an add that the full log
    // refuses, a drop reported by the caller, and one counted by the closed shed.
    log.add_console_record(std::nullopt, ConsoleLevel::Debug, "", std::nullopt);
    log.note_console_dropped();
    EXPECT_TRUE(shed->shed_one());
    EXPECT_EQ(log.console_dropped(), dropped + 3);
    EXPECT_LE(log.console().size(), c.records);
  }
}

TEST_F(CaptureLogTest, NetworkRecordsOfPagesReserveHeadroom) {
  const auto size_of = [](std::size_t url_length) {
    return record_json_size(
        NetworkRecord{.method = "GET", .url = std::string(url_length, 'u'), .resource_type = "Other"});
  };
  // A length at which the room left after the last record that fits would hold one more record,
  // but not its headroom.
  std::size_t length = 900;
  while (kMaxLogBytes % (size_of(length) + kNetworkRecordHeadroom) < size_of(length)) ++length;
  // Each record is charged its size plus the headroom. With invented sizes: a bound of 13,100,
  // records of 1,000 and a headroom of 200 give ten records and 1,100 left over, so an eleventh
  // would be accepted if the headroom were ignored.
  const std::size_t fitting = kMaxLogBytes / (size_of(length) + kNetworkRecordHeadroom);
  for (std::size_t index = 0; index <= fitting; ++index) {
    log_.add_network_record(std::string(length, 'u'), "GET", "Other", std::nullopt, std::nullopt);
  }
  EXPECT_EQ(log_.network().size(), fitting);
  EXPECT_EQ(log_.network_dropped(), 1u);
}

TEST_F(CaptureLogTest, RequestStepsKeepLongFailuresToTheClip) {
  log_.record_request_step(RequestStep{.page = 3,
                                       .method = "POST",
                                       .url = "https://api.example/x",
                                       .duration_ms = 12,
                                       .failure = std::string(2000, 'f'),
                                       .blocked = false});
  ASSERT_EQ(log_.network().size(), 1u);
  const NetworkRecord& record = log_.network()[0];
  EXPECT_EQ(record.resource_type, "Request");
  // 1,021 letters and the three-byte ellipsis make 1,024 bytes.
  EXPECT_EQ(record.failed, std::string(1021, 'f') + "\u2026");
  EXPECT_EQ(record.page, 3u);
}

TEST_F(CaptureLogTest, DocumentsFillInStepsAndListMembersByName) {
  const std::vector<api::Step> steps = {
      api::Step{.name = "a", .offset_ms = 100, .result = api::StepOutcome::Passed},
      api::Step{.name = "b", .offset_ms = 200, .result = api::StepOutcome::NotRun},
      api::Step{.name = "c", .offset_ms = 300, .result = api::StepOutcome::Failed},
  };
  for (const auto offset : {0ms, 150ms, 250ms, 300ms, 900ms}) {
    // advance takes a distance, not a target, so the current reading is subtracted; the offsets
    // are listed in ascending order to keep time moving forward.
    clock_->advance(kRunStart + offset - clock_->monotonic_now());
    log_.add_console_record(std::nullopt, ConsoleLevel::Info, "t", std::nullopt);
  }
  const json::Value document = capture_console_json(log_, steps);
  std::vector<std::uint64_t> assigned;
  for (const json::Value& entry : member_at(document, "/entries"))
    assigned.push_back(member_at(entry, "/step"));
  // Offset 0 comes before any step and falls to step 0. At 250 the latest step is b, but it did
  // not run, so the record stays with a; 300 is exactly where c starts and already counts as c.
  EXPECT_EQ(assigned, (std::vector<std::uint64_t>{0, 0, 0, 2, 2}));

  // Starts at the clock's present reading, so the offset below is 1500 and not 2400.
  CaptureLog fresh{clock_->monotonic_now(), api::SecretMask(), clock_};
  clock_->advance(1500ms);
  // Setting the system's time moves no record.
  clock_->set(kStart - 24h);
  fresh.add_console_record(2, ConsoleLevel::Warning, "hi", "runner");
  fresh.add_network_record("https://a/", "GET", "Document", 1.0, std::nullopt);
  EXPECT_EQ(
      json::write_compact(capture_console_json(fresh, steps)),
      R"({"dropped":0,"entries":[{"level":"warning","offset_ms":1500,"page":2,"source":"runner","step":2,)"
      R"("text":"hi"}]})");
  // Unset values such as status and failed are written as null, while an unset page is left out
  // altogether.
  EXPECT_EQ(
      json::write_compact(capture_network_json(fresh, steps)),
      R"({"dropped":0,"entries":[{"blocked":false,"duration_ms":null,"encoded_bytes":null,"failed":null,)"
      R"("method":"GET","offset_ms":1500,"resource_type":"Document","status":null,"step":2,)"
      R"("url":"https://a/"}]})");
}

TEST(Capture, MakesBothDocumentsUnderOneLock) {
  auto clock = std::make_shared<time::ManualClock>(kStart);
  Capture capture(kRunStart, api::SecretMask(), clock);
  // The temporary returned by lock() ends with this statement, so the lock is free again when
  // capture_documents needs it.
  capture.lock()->add_console_record(std::nullopt, ConsoleLevel::Log, "x", std::nullopt);
  const CaptureDocuments documents = capture_documents(capture, {});
  EXPECT_EQ(member_at(documents.console, "/entries").size(), 1u);
  EXPECT_EQ(json::write_compact(documents.network), R"({"dropped":0,"entries":[]})");
}

}  // namespace
}  // namespace tav::runner::capture
