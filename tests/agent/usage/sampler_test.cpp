#include "agent/usage/sampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_usage_sources.h"

namespace tav::agent::usage {
namespace {

using namespace std::chrono_literals;
using platform::FakeAddressBox;
using platform::FakeDesktopProbe;

constexpr std::uint64_t kChrome = 10;
constexpr std::uint32_t kChromePid = 100;

class Sampler : public ::testing::Test {
 protected:
  Sampler() {
    auto probe = std::make_unique<FakeDesktopProbe>();
    probe_ = probe.get();
    probe_->set_input_ticks(platform::InputTicks{1000, 1000});
    probe_->set_foreground(kChrome);
    probe_->set_window_process(kChrome, kChromePid);
    probe_->set_process_image(kChromePid, "C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE");
    probe_->set_address_box(kChrome, FakeAddressBox{.value = "example.com/a"});
    sampler_ = std::make_unique<UsageSampler>(std::move(probe), core::Duration{.seconds = 60}, clock_);
  }

  Sample sample() { return sampler_->sample_foreground(); }

  time::ManualClock clock_{time::Timestamp{}};
  FakeDesktopProbe* probe_ = nullptr;
  std::unique_ptr<UsageSampler> sampler_;
};

TEST_F(Sampler, IsIdleFromExactlyTheThresholdAlsoAcrossTheTickWrap) {
  const struct {
    std::uint32_t last_input;
    std::uint32_t now;
    bool idle;
  } cases[] = {
      {0, 59'999, false},
      {0, 60'000, true},
      {0xFFFF'FF00, 100, false},
      {0xFFFF'0000, 60'000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    probe_->set_input_ticks(platform::InputTicks{c.last_input, c.now});
    EXPECT_EQ(std::holds_alternative<SampleIdle>(sample()), c.idle);
  }
  probe_->set_input_ticks(std::nullopt);  // unreadable: counts as active
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/a"}));
}

TEST_F(Sampler, ReusesTheReadWhileAtMostFourWholeSecondsHavePassed) {
  // Twelve seconds on one tab: the box is read at seconds 0, 5 and 10.
  for (int second = 0; second < 12; ++second) {
    EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/a"}));
    clock_.advance(1s);
  }
  EXPECT_EQ(probe_->calls().value_reads, 3);
  EXPECT_EQ(probe_->calls().box_searches, 1);
  EXPECT_EQ(probe_->calls().image_queries, 1);
}

TEST_F(Sampler, IdleAndFocusClearTheLastRead) {
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/a"}));
  probe_->set_address_box(kChrome, FakeAddressBox{.value = "example.com/b"});
  probe_->set_input_ticks(platform::InputTicks{0, 60'000});
  EXPECT_EQ(sample(), Sample(SampleIdle{}));
  probe_->set_input_ticks(platform::InputTicks{0, 0});
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/b"}));

  probe_->set_address_box(kChrome, FakeAddressBox{.focused = true, .value = "typing"});
  clock_.advance(5s);
  EXPECT_EQ(sample(), Sample(SampleAddressFocused{}));
  EXPECT_EQ(sample(), Sample(SampleAddressFocused{}));  // asked again every second while focused
  probe_->set_address_box(kChrome, FakeAddressBox{.value = "example.com/c"});
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/c"}));
}

TEST_F(Sampler, AStaleBoxIsSearchedAgainOnceAndAFailedReadClearsTheLastRead) {
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/a"}));
  probe_->invalidate_box(kChrome);
  clock_.advance(5s);
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/a"}));
  EXPECT_EQ(probe_->calls().box_searches, 2);

  probe_->set_address_box(kChrome, FakeAddressBox{.value = std::nullopt});  // reading fails
  clock_.advance(5s);
  EXPECT_EQ(sample(), Sample(SampleUnobserved{}));
  probe_->set_address_box(kChrome, FakeAddressBox{.value = "example.com/d"});
  EXPECT_EQ(sample(), Sample(SampleAddress{"example.com/d"}));  // no reuse of a cleared read
}

TEST_F(Sampler, ObservesOnlyChromeAndEdgeAndLooksBehindTheFrameHost) {
  probe_->set_process_image(kChromePid, "C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  EXPECT_EQ(sample(), Sample(SampleUnobserved{}));

  constexpr std::uint64_t kFrame = 20;
  probe_->set_foreground(kFrame);
  probe_->set_window_process(kFrame, 200);
  probe_->set_process_image(200, "C:\\Windows\\System32\\ApplicationFrameHost.exe");
  probe_->set_process_image(201, "C:\\Apps\\msedge.exe");
  probe_->set_address_box(kFrame, FakeAddressBox{.value = "edge.example"});
  EXPECT_EQ(sample(), Sample(SampleUnobserved{}));  // no child of another process
  probe_->set_foreign_child(kFrame, 201);
  EXPECT_EQ(sample(), Sample(SampleAddress{"edge.example"}));

  probe_->set_foreground(std::nullopt);
  EXPECT_EQ(sample(), Sample(SampleUnobserved{}));
}

TEST_F(Sampler, EmptiesItsCachesAboveTheirBounds) {
  for (std::uint32_t pid = 1000; pid < 1000 + kMaxProcessNames + 2; ++pid) {
    probe_->set_process_image(pid, "C:\\x.exe");
    ASSERT_TRUE(sampler_->process_image_name(pid));
  }
  // 513 names held, so the 514th emptied the cache before it went in.
  EXPECT_EQ(sampler_->cached_names_for_test(), 1U);

  for (std::uint64_t window = 1000; window < 1000 + kMaxAddressBoxes + 2; ++window) {
    probe_->set_foreground(window);
    probe_->set_window_process(window, kChromePid);
    probe_->set_address_box(window, FakeAddressBox{.value = "a.example"});
    EXPECT_EQ(sample(), Sample(SampleAddress{"a.example"}));
  }
  EXPECT_EQ(sampler_->cached_boxes_for_test(), kMaxAddressBoxes + 2);
  // A stale box is removed, and with more than 64 left the whole map is emptied.
  probe_->invalidate_box(1000 + kMaxAddressBoxes + 1);
  clock_.advance(5s);
  EXPECT_EQ(sample(), Sample(SampleAddress{"a.example"}));
  EXPECT_EQ(sampler_->cached_boxes_for_test(), 1U);
}

}  // namespace
}  // namespace tav::agent::usage
