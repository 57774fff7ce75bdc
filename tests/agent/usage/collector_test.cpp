#include "agent/usage/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "agent/usage/srum_fixture.h"
#include "agent/usage/workers.h"
#include "base/async/runtime.h"
#include "base/schedule_slot.h"
#include "platform/fakes/fake_ese.h"
#include "platform/fakes/fake_usage_sources.h"
#include "testing/eventually.h"
#include "testing/result_matchers.h"
#include "testing/temp_dir.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using namespace testing;

constexpr std::int64_t kCollectorTen = 1'700'000'000 / 3600 * 3600;

TEST(CollectionSchedule, CollectsAtTheFirstSlotStrictlyAfterNow) {
  const core::Duration hour{.seconds = 3600};
  EXPECT_EQ(collection_period_ms(core::Duration{.nanoseconds = 500'000'000}), 1000U);
  EXPECT_EQ(collection_period_ms(core::Duration{.seconds = 1}), 1000U);
  EXPECT_EQ(collection_period_ms(core::Duration{.seconds = 1, .nanoseconds = 500'000'000}), 1500U);
  EXPECT_EQ(collection_period_ms(hour), 3'600'000U);
  const struct {
    std::uint64_t now;
    std::uint64_t next;
  } cases[] = {{0, 700}, {699, 700}, {700, 1700}, {701, 1700}, {1699, 1700}, {10'700, 11'700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(next_slot_ms(c.now, 700, 1000), c.next);
  }
  // The phase depends on the object and the interval only.
  const std::uint64_t offset = slot_offset_ms("office", "usage", collection_period_ms(hour));
  EXPECT_LT(offset, 3'600'000U);
  EXPECT_EQ(offset, slot_offset_ms("office", "usage", collection_period_ms(hour)));
  EXPECT_NE(offset, slot_offset_ms("office2", "usage", collection_period_ms(hour)));
}

class Collection : public tav::testing::TempDirTest {
 protected:
  Collection() {
    sources_.ese = ese_;
    sources_.srum = files_;
    sources_.registry = registry_;
    sources_.sessions = sessions_;
    sources_.spawner = std::make_shared<platform::LinuxSessionSpawner>();
    sources_.clock = clock_;
    files_.get()->set_entries({{"SRUDB.dat", "C:\\Windows\\System32\\sru\\SRUDB.dat"}});
    ese_->add_table(id_map_table({{1, 0, "winword.exe"}}));
    ese_->add_table(
        timeline_table({{kCollectorTen + 60.0, 1, 100, 40}, {kCollectorTen + 3660.0, 1, 10, 10}}));
    registry_->set_view(
        platform::RegistryView::Bits64,
        {platform::FakeUninstallEntry{"w", {{"DisplayName", "WinWord"}, {"DisplayVersion", "16"}}, {}}});
  }

  wire::UsageConfig config() const {
    return wire::UsageConfig{.object = "office",
                             .interval = "1h",
                             .port = 0,
                             .unmapped = wire::UnmappedPolicy::Drop,
                             .products = {{"Word", {"WinWord*"}}}};
  }

  std::shared_ptr<UsageShared> shared() {
    auto loaded = load_usage_state(root_ / "usage.json");
    auto made = std::make_shared<UsageShared>(loaded.value(), root_ / "usage.json");
    refresh_usage_totals(*made);
    return made;
  }

  ProductMatcher matcher() const { return compile_products(config().products, config().unmapped).value(); }

  std::shared_ptr<platform::FakeEseApi> ese_ = std::make_shared<platform::FakeEseApi>();
  std::shared_ptr<platform::FakeSrumFiles> files_ = std::make_shared<platform::FakeSrumFiles>();
  std::shared_ptr<platform::FakeUninstallRegistry> registry_ =
      std::make_shared<platform::FakeUninstallRegistry>();
  std::shared_ptr<platform::FakeSessionList> sessions_ = std::make_shared<platform::FakeSessionList>();
  std::shared_ptr<time::ManualClock> clock_ =
      std::make_shared<time::ManualClock>(time::Timestamp(std::chrono::seconds(kCollectorTen + 3600 + 1200)));
  UsageSources sources_;
};

TEST_F(Collection, ARunFoldsTheCompleteHoursSavesAndCleansUp) {
  auto state = shared();
  run_usage_collection(*state, sources_, matcher());
  const wire::UsageReport report = usage_status_snapshot(*state);
  EXPECT_EQ(report.last_collection, kCollectorTen + 3600 + 1200);
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_EQ(report.products, 1U);
  EXPECT_EQ(state->state.apps["Word"], (Totals{40, 100}));
  EXPECT_EQ(state->state.last_hour, kCollectorTen);
  EXPECT_THAT(load_usage_state(root_ / "usage.json"), tav::testing::HasValue(state->state));
  EXPECT_FALSE(std::filesystem::exists(root_ / "srum"));
  EXPECT_THAT(usage_metrics_text(*state),
              HasSubstr("tavolin_app_installed{product=\"Word\",version=\"16\"} 1\n"));
  EXPECT_THAT(usage_metrics_text(*state),
              HasSubstr("tavolin_usage_collection_timestamp_seconds{source=\"srum\"} " +
                        std::to_string(kCollectorTen + 3600 + 1200) + "\n"));
}

TEST_F(Collection, AFailedRunKeepsTheLastTimeSetsTheErrorAndOnlyASuccessfulRunClearsIt) {
  auto state = shared();
  run_usage_collection(*state, sources_, matcher());
  const auto first = usage_status_snapshot(*state).last_collection;

  files_->fail_listing("Access is denied. (os error 5)");
  registry_->set_view(platform::RegistryView::Bits64, {});
  clock_->advance(1h);
  run_usage_collection(*state, sources_, matcher());
  const wire::UsageReport failed{
      .last_collection = first, .error = "Access is denied. (os error 5)", .products = 1};
  EXPECT_EQ(usage_status_snapshot(*state), failed);
  EXPECT_THAT(usage_metrics_text(*state), HasSubstr("tavolin_usage_up{source=\"srum\"} 0\n"));
  // The empty scan of the failed run kept the installed list.
  EXPECT_THAT(usage_metrics_text(*state),
              HasSubstr("tavolin_app_installed{product=\"Word\",version=\"16\"} 1\n"));
  EXPECT_TRUE(std::filesystem::exists(root_ / "srum"));

  // A worker's report shows in the totals but does not make the failing source look up.
  merge_worker_report(*state, {"example.com"}, R"({"domains":{"example.com":5}})");
  EXPECT_EQ(usage_status_snapshot(*state), failed);
  EXPECT_THAT(usage_metrics_text(*state), HasSubstr("tavolin_usage_up{source=\"srum\"} 0\n"));
  EXPECT_THAT(usage_metrics_text(*state),
              HasSubstr("tavolin_web_active_seconds_total{domain=\"example.com\"} 5\n"));

  files_->set_entries({{"SRUDB.dat", "C:\\Windows\\System32\\sru\\SRUDB.dat"}});
  run_usage_collection(*state, sources_, matcher());
  EXPECT_EQ(usage_status_snapshot(*state).error, std::nullopt);
  EXPECT_THAT(usage_metrics_text(*state), HasSubstr("tavolin_usage_up{source=\"srum\"} 1\n"));
}

TEST_F(Collection, AFailedSaveIsTheRunsErrorAndTheFoldedHoursStayInMemory) {
  std::filesystem::create_directories(root_ / "usage.json.tmp" / "blocker");
  auto state = shared();
  run_usage_collection(*state, sources_, matcher());
  EXPECT_TRUE(usage_status_snapshot(*state).error.has_value());
  EXPECT_EQ(state->state.apps["Word"], (Totals{40, 100}));
}

TEST_F(Collection, MergesOnlyAllowlistedLabelsWithinAMinuteAndFiniteTotals) {
  auto state = shared();
  const std::set<std::string> labels = {"example.com", "b.org"};
  const struct {
    const char* line;
    std::map<std::string, double> web;
  } cases[] = {
      {R"({"domains":{"example.com":60,"b.org":1.5}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{"evil.com":30}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{"example.com":61}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{"example.com":1e308}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{"example.com":-3,"b.org":"5","x":null}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{}})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"(not json)", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":[1]})", {{"b.org", 1.5}, {"example.com", 60}}},
      {R"({"domains":{"b.org":3,"b.org":4}})", {{"b.org", 5.5}, {"example.com", 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    merge_worker_report(*state, labels, c.line);
    EXPECT_EQ(state->state.web, c.web);
  }
  EXPECT_EQ(load_usage_state(root_ / "usage.json").value().web, cases[std::size(cases) - 1].web);
}

TEST_F(Collection, StartFailsOnBadPatternsIntervalsAndFiles) {
  async::Runtime runtime(1);
  wire::UsageConfig bad_pattern = config();
  bad_pattern.products.push_back({"Broken", {"[Ab"}});
  EXPECT_THAT(start_usage(runtime.executor(), bad_pattern, root_, sources_),
              FailsWith("product \"Broken\": pattern \"[Ab\": unterminated ["));
  wire::UsageConfig bad_interval = config();
  bad_interval.interval = "soon";
  EXPECT_THAT(start_usage(runtime.executor(), bad_interval, root_, sources_), FailsWith(HasSubstr("soon")));
  write("usage.json", "not json");
  EXPECT_FALSE(start_usage(runtime.executor(), config(), root_, sources_));
  EXPECT_TRUE(std::filesystem::exists(root_ / "usage.json.corrupt"));
}

TEST_F(Collection, RightAfterTheStartTheReportCountsTheLoadedProducts) {
  write("usage.json",
        R"({"apps":{"A":{"active_s":1,"foreground_s":2},"B":{"active_s":0,"foreground_s":0}},"web":{}})");
  async::Runtime runtime(2);
  auto handle = start_usage(runtime.executor(), config(), root_, sources_);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle.value()->status_snapshot(), (wire::UsageReport{.products = 2}));
  ASSERT_TRUE(runtime.run(handle.value()->stop()));
}

// The collector used to wait on a thread of its own in real time, looking at the injected clock only
// once a minute; it now sleeps on that clock, and a stop waits for the collection it started.
TEST_F(Collection, TheCollectorRunsWhenTheInjectedClockReachesItsSlot) {
  async::Runtime runtime(2);
  auto handle = start_usage(runtime.executor(), config(), root_, sources_);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle.value()->status_snapshot().last_collection, std::nullopt);
  // Time moves on only while the collector sleeps on the clock: moved on while a slow collection
  // was under way, it reached the next hour's slot and a second collection counted the hours twice.
  EXPECT_TRUE(tav::testing::eventually([&] {
    if (handle.value()->status_snapshot().last_collection.has_value()) return true;
    if (clock_->sleepers() > 0) clock_->advance(1min);
    return false;
  }));
  ASSERT_TRUE(runtime.run(handle.value()->stop()));
  EXPECT_EQ(load_usage_state(root_ / "usage.json").value().apps["Word"], (Totals{40, 100}));
}

TEST_F(Collection, AUsageWorkerChildReportsOverItsPipe) {
  wire::UsageConfig with_web = config();
  with_web.web = wire::UsageWeb{.domains = {"example.com", "*.example.com"}, .idle_threshold = "90s"};
  sessions_->set_sessions(
      {{"DOMAIN\\user", 3, platform::SessionConnection::Active, platform::SessionLock::Unlocked},
       {"DOMAIN\\other", 4, platform::SessionConnection::Active, platform::SessionLock::Locked}});
  auto spawner = std::make_shared<platform::LinuxSessionSpawner>();
  sources_.spawner = spawner;
  sources_.worker_program = TAV_FAKE_USAGE_WORKER;
  async::Runtime runtime(2);
  auto handle = start_usage(runtime.executor(), with_web, root_, sources_);
  ASSERT_TRUE(handle);
  const auto& state = handle.value()->shared_for_test();
  // Bounded only against a hang: the worker reports a scripted minute every few milliseconds.
  double seconds = 0;
  tav::testing::eventually([&] {
    const std::lock_guard lock(state->mutex);
    seconds = state->state.web.contains("example.com") ? state->state.web.at("example.com") : 0;
    return seconds >= 120;
  });
  EXPECT_GE(seconds, 120);
  EXPECT_EQ(spawner->last_token_session(), 3U);
  EXPECT_EQ(spawner->last_desktop(), "winsta0\\default");
  ASSERT_TRUE(runtime.run(handle.value()->stop()));
  EXPECT_GE(load_usage_state(root_ / "usage.json").value().web["example.com"], 120);
  EXPECT_EQ(std::fmod(load_usage_state(root_ / "usage.json").value().web["example.com"], 60), 0);
}

TEST(WorkerArguments, AreTheSubcommandTheIdleSecondsAndTheJoinedDomains) {
  const struct {
    const char* idle;
    const char* seconds;
  } cases[] = {{"90s", "90"}, {"1.5s", "1"}, {"later", "60"}, {"2m", "120"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.idle);
    EXPECT_EQ(
        worker_arguments(wire::UsageWeb{.domains = {"a.com", "*.b.org"}, .idle_threshold = c.idle}),
        (std::vector<std::string>{"usage-worker", "--idle-after", c.seconds, "--domains", "a.com,*.b.org"}));
  }
  EXPECT_EQ(allowed_labels(wire::UsageWeb{.domains = {"*.B.org", "b.org", "a.com"}}),
            (std::set<std::string>{"a.com", "b.org"}));
}

TEST(EligibleSessions, AreActiveOrConnectedAndNotLocked) {
  using platform::SessionConnection;
  using platform::SessionLock;
  EXPECT_TRUE(is_eligible_session({"u", 1, SessionConnection::Active, SessionLock::Unlocked}));
  EXPECT_TRUE(is_eligible_session({"u", 1, SessionConnection::Active, SessionLock::Undetermined}));
  EXPECT_FALSE(is_eligible_session({"u", 1, SessionConnection::Active, SessionLock::Locked}));
  EXPECT_FALSE(is_eligible_session({"u", 1, SessionConnection::Disconnected, SessionLock::Unlocked}));
  EXPECT_FALSE(is_eligible_session({"u", 1, SessionConnection::Other, SessionLock::Unlocked}));
}

}  // namespace
}  // namespace tav::agent::usage
