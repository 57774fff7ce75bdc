#include "agent/usage/worker_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_usage_sources.h"
#include "testing/result_matchers.h"

namespace tav::agent::usage {
namespace {

using ::tav::testing::FailsWith;
using ::tav::testing::Succeeds;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A worker whose samples come from a script, one per second, and whose reports are kept.
class Worker : public ::testing::Test {
 protected:
  Result<void> run(const std::vector<std::string>& domains, std::vector<std::string> addresses,
                   std::size_t reports_until_broken) {
    WorkerEnvironment environment;
    environment.clock = &clock_;
    auto shared_addresses = std::make_shared<std::vector<std::string>>(std::move(addresses));
    auto probe_ptr = std::make_shared<platform::FakeDesktopProbe*>(nullptr);
    environment.make_sampler =
        [probe_ptr](core::Duration idle, const time::Clock& clock) -> Result<std::unique_ptr<UsageSampler>> {
      auto probe = std::make_unique<platform::FakeDesktopProbe>();
      probe->set_input_ticks(platform::InputTicks{0, 0});
      probe->set_window_process(1, 7);
      probe->set_process_image(7, "C:\\Edge\\msedge.exe");
      *probe_ptr = probe.get();
      return std::make_unique<UsageSampler>(std::move(probe), idle, clock);
    };
    environment.sleep_second = [this, probe_ptr, shared_addresses] {
      clock_.advance(1s);
      const std::size_t second = seconds_++;
      auto& probe = **probe_ptr;
      // A new window each second, so no read is reused.
      const std::uint64_t window = 100 + second;
      probe.set_foreground(window);
      probe.set_window_process(window, 7);
      probe.set_address_box(
          window, platform::FakeAddressBox{.value = (*shared_addresses)[second % shared_addresses->size()]});
    };
    environment.write_line = [this, reports_until_broken](std::string_view line) {
      if (lines_.size() >= reports_until_broken) return false;
      lines_.emplace_back(line);
      return true;
    };
    return run_usage_worker(domains, core::Duration{.seconds = 60}, environment);
  }

  time::ManualClock clock_{time::Timestamp{}};
  std::size_t seconds_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(Worker, ReportsEachMinutesMatchedSecondsByLabelInByteOrder) {
  EXPECT_THAT(
      run({"*.example.com", "example.com", "b.org"},
          {"https://mail.example.com/x", "b.org", "example.com", "about:blank", "other.net", "how to"}, 2),
      Succeeds());
  EXPECT_THAT(lines_, ElementsAre(R"({"domains":{"b.org":10,"example.com":20}})",
                                  R"({"domains":{"b.org":10,"example.com":20}})"));
}

TEST_F(Worker, WritesNothingForAMinuteWithoutMatchesAndKeepsGoingUntilAWriteFails) {
  // Four minutes of nothing, then matches: the broken reader is noticed only at the first report.
  std::vector<std::string> addresses(240, "other.net");
  addresses.push_back("example.com");
  EXPECT_THAT(run({"example.com"}, addresses, 0), Succeeds());
  EXPECT_TRUE(lines_.empty());
  EXPECT_GE(seconds_, 241U);
}

TEST_F(Worker, RefusesToStartWithoutDomainsOrWithABadOne) {
  EXPECT_THAT(run({}, {"x"}, 0), FailsWith("no domains: nothing would be observed"));
  EXPECT_THAT(run({"ok.com", "bad\\"}, {"x"}, 0), FailsWith("domain \"bad\\\\\": trailing backslash"));
  EXPECT_EQ(seconds_, 0U);
}

// The Linux stand-in's answer. On Windows the worker samples through COM instead.
#ifndef _WIN32
TEST(WorkerOnThisSystem, SaysPlainlyThatSamplingIsNotAvailable) {
  EXPECT_THAT(run_usage_worker({"example.com"}, core::Duration{.seconds = 60}),
              FailsWith("usage sampling of a Windows session is not available on this system"));
}
#endif

TEST(ReportLine, IsCompactJson) {
  EXPECT_EQ(report_line({{"b", 3}, {"a", 42}}), R"({"domains":{"a":42,"b":3}})");
}

}  // namespace
}  // namespace tav::agent::usage
