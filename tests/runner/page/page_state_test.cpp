/*
 * Checks the state a page keeps and the capture that its notes and requests go to. Pages are built
 * by hand from ids and `new_page_state`, with no browser behind them, so each test drives the
 * state directly. Pages given the same capture write into one console and one network list, which
 * `page_capture_json` reads back through one of them. Time comes from manual clocks that no test
 * moves, so offsets and waits are exact.
 */
#include "runner/page/page_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "base/time/clock.h"
#include "runner/page/page_capture.h"

namespace tav::runner::page {
namespace {

TEST(PageState, StartsEmptyAndTakesItsIdsOnce) {
  const auto state = new_page_state(1, 0, nullptr);
  EXPECT_EQ(state->index(), 1u);
  EXPECT_EQ(state->opener(), 0u);
  EXPECT_FALSE(state->ids());
  EXPECT_FALSE(state->loading || state->crashed || state->ready || state->closed);
  {
    auto frames = state->frames();
    EXPECT_EQ(frames->frame_generation, 0u);
    EXPECT_TRUE(frames->child_targets.empty() && frames->blocked_frames.empty() && frames->worlds.empty());
  }
  EXPECT_TRUE(state->set_ids({"T1", "S1"}));
  // A later pair is refused and leaves the first in place, so ids once read stay true.
  EXPECT_FALSE(state->set_ids({"T2", "S2"}));
  EXPECT_EQ(state->ids(), (PageIds{"T1", "S1"}));
}

const time::Timestamp kStart{std::chrono::seconds(1767323045)};
// Where a `ManualClock`'s monotonic reading starts.
const time::MonotonicInstant kRunStart{};

// The capture starts at the same instant as its clock, so each entry's `offset_ms` is 0.
std::shared_ptr<capture::Capture> new_capture() {
  return std::make_shared<capture::Capture>(kRunStart, api::SecretMask(),
                                            std::make_shared<time::ManualClock>(kStart));
}

TEST(PageCapture, NotesNameEveryPageButTheFirst) {
  const auto capture = new_capture();
  const Page first{"S0", "T0", nullptr, new_page_state(0, std::nullopt, capture)};
  const Page popup{"S2", "T2", nullptr, new_page_state(2, 0, capture)};
  capture_info_line(*first.state, "page 0 opened");
  capture_info_line(*popup.state, "page 2 opened");
  record_script_request(first,
                        capture::RequestStep{.method = "GET", .url = "https://a.example/", .status = 200});
  // The step says page 7 but its entry comes out as page 2: the number is taken from the page's
  // state, whatever the caller filled in.
  record_script_request(
      popup, capture::RequestStep{.page = 7, .method = "POST", .url = "https://b.example/", .blocked = true});

  const auto documents = page_capture_json(popup, {});
  ASSERT_TRUE(documents);
  EXPECT_EQ(json::write_compact(documents->console),
            R"({"dropped":0,"entries":[)"
            R"({"level":"info","offset_ms":0,"source":"runner","step":0,"text":"page 0 opened"},)"
            R"({"level":"info","offset_ms":0,"page":2,"source":"runner","step":0,"text":"page 2 opened"}]})");
  const auto& network = documents->network.at("entries");
  ASSERT_EQ(network.size(), 2u);
  // The first page's entries leave the member out instead of writing 0, so a reader must take its
  // absence as page 0.
  EXPECT_FALSE(network[0].contains("page"));
  EXPECT_EQ(network[0].at("resource_type"), "Request");
  EXPECT_EQ(network[0].at("status"), 200);
  EXPECT_EQ(network[1].at("page"), 2);
  EXPECT_EQ(network[1].at("blocked"), true);
}

TEST(PageCapture, WithoutACaptureNothingIsKept) {
  const Page page{"S0", "T0", nullptr, new_page_state(0, std::nullopt, nullptr)};
  capture_info_line(*page.state, "page 0 opened");
  record_script_request(
      page, capture::RequestStep{.method = "GET", .url = "https://a.example/", .failure = "refused"});
  // The result itself is empty, not a document with empty lists.
  EXPECT_FALSE(page_capture_json(page, {}));
}

}  // namespace
}  // namespace tav::runner::page

namespace tav::runner::page {
namespace {

TEST(PageState, CountsLoadsAndHandsDragDataOnlyToAListener) {
  const auto state = new_page_state(0, std::nullopt, nullptr);
  // Set by hand, so that the false below can only come from `note_load`.
  state->loading.store(true);
  const auto woken = state->subscribe_documents();
  state->note_load();
  EXPECT_FALSE(state->loading.load());
  EXPECT_EQ(state->loads(), 1u);
  async::Runtime runtime(1);
  // The load before the wait is kept by the subscription, so the wait ends at once: on a clock that
  // never moves, only the wake-up can end it.
  const time::ManualClock clock{time::Timestamp()};
  ASSERT_TRUE(runtime.run(wait_woken(clock, woken, std::chrono::seconds(5))).has_value());
  // The wait leaves no sleeper behind on the clock, though its bound of five seconds never passed.
  EXPECT_EQ(clock.sleepers(), 0u);

  EXPECT_FALSE(state->send_drag_data(json::Value{{"items", json::Value::array()}}));
  std::vector<json::Value> received;
  state->set_drag_listener([&](json::Value data) { received.push_back(std::move(data)); });
  // Null data still counts as handed over: the result tells whether a listener took it, not what
  // it carried.
  EXPECT_TRUE(state->send_drag_data(json::Value()));
  state->clear_drag_listener();
  EXPECT_FALSE(state->send_drag_data(json::Value(1)));
  EXPECT_EQ(received, std::vector<json::Value>{json::Value()});
}

}  // namespace
}  // namespace tav::runner::page
