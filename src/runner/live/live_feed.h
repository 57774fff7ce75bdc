// The live feed of one watched run: once the run has started, it posts the run's state and
// pictures to a live view in cycles, until the post that shows the run's end has gone through or
// the view says stop.
//
// A cycle starts at the latest `heartbeat` after the previous one started, and earlier when the
// board signals a change, but never before `min_spacing` has passed. A cycle waits at most
// `picture_limit` for its picture (a slow picture goes on in its own task and is waited for again
// in the next cycle) and at most 2 s for the page's address. The state is posted only when it
// changed since the last successful post, a picture only when it is new or was last posted more
// than 3 whole seconds ago. Failed posts slow the feed down (1, 2, 4, then 8 s between cycles)
// but never end it while the run goes on; after the run's end, four failures in a row do.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "base/uuid.h"
#include "runner/api/live_records.h"
#include "runner/live/live_board.h"
#include "runner/live/live_picture.h"

namespace tav::runner::live {

using api::LivePost;

enum class LivePostAnswer : std::uint8_t {
  Posted,
  Stop,    // the view is gone
  Failed,  // try again later
};

// Posts one post for the view whose key is given, with its own time limit.
using LiveSink = std::function<boost::asio::awaitable<LivePostAnswer>(const Uuid& view, LivePost post)>;

// Waits the given time; the feed's pauses after failed posts go through it.
using LiveSleep = std::function<boost::asio::awaitable<void>(std::chrono::steady_clock::duration)>;

struct LiveFeedTimes {
  std::chrono::steady_clock::duration heartbeat = std::chrono::seconds(1);
  std::chrono::steady_clock::duration min_spacing = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration picture_limit = std::chrono::seconds(2);
  // Tests shorten these; the feed's own constants are the defaults.
  std::chrono::steady_clock::duration address_limit = std::chrono::seconds(2);
  std::chrono::steady_clock::duration browser_picture_limit = kBrowserPictureLimit;
  // A steady timer when empty.
  LiveSleep sleep;
};

enum class LiveFeedEnd : std::uint8_t {
  Finished,  // the run's end was posted, or posting gave up after it
  Stopped,   // the view said stop
};

// The note of every state when the view may receive no pictures of the run.
inline constexpr std::string_view kNoPicturesNote =
    "no picture: the test keeps no screenshots (evidence = \"off\")";

// Runs the feed. `seq` is the caller's counter, kept between feeds; every post's seq is above the
// previous one and at least the wall clock's milliseconds. `seq` must outlive the wait.
boost::asio::awaitable<LiveFeedEnd> run_live_feed(std::shared_ptr<LiveBoard> board, Uuid view, LiveSink sink,
                                                  std::uint64_t& seq, LiveFeedTimes times,
                                                  bool frames_allowed);

// Milliseconds since the Unix epoch by the wall clock; 0 before it.
std::uint64_t unix_millis();

// The `seq` of a view's next post: strictly above the previous one, and the current time in
// milliseconds when that is higher (so that it survives a restart of the view and a clock that
// steps back). At the top of the range it stays there rather than wrap to a smaller value.
std::uint64_t next_live_seq(std::uint64_t previous, std::uint64_t now_ms);

}  // namespace tav::runner::live
