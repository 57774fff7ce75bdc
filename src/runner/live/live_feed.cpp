/*
 * Serves one view from a LiveBoard in a single coroutine: each cycle collects a picture, takes a
 * snapshot, posts both through the sink, then races a timer against the board's change signal.
 * Pictures are taken in a separately spawned task that hands its result back through a shared
 * record, so the loop can leave one unfinished and collect it in a later cycle. Local copies of
 * what the last good post carried decide what the next may leave out, and a failed post clears
 * them.
 */
#include "runner/live/live_feed.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/notify.h"
#include "base/async/race.h"
#include "base/async/runtime.h"
#include "base/async/sleep.h"
#include "base/async/spawn.h"
#include "base/async/timeout.h"

namespace tav::runner::live {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Failed posts in a row after which a feed whose run has ended gives up.
constexpr std::uint32_t kFailuresAfterEnd = 4;
// The longest pause after failed posts is 2^3 back-off units.
constexpr std::uint32_t kLongestBackoffShift = 3;
constexpr auto kBackoffUnit = std::chrono::seconds(1);
// A picture equal to the last one posted is posted again only after this many whole seconds.
constexpr std::chrono::seconds::rep kSamePictureSeconds = 3;

// A `take_live_picture` running in a task of its own, so that a slow picture never holds up the
// state. The task may outlive the feed; its result is then dropped with this record.
struct PictureTask {
  std::mutex mutex;
  std::optional<Result<LivePicture>> result;  // guarded by `mutex`
  async::Notify done;
};

void finish_picture_task(PictureTask& task, Result<LivePicture> result) {
  {
    // The result is stored before the signal, so a woken waiter finds it in place.
    const std::lock_guard lock(task.mutex);
    task.result = std::move(result);
  }
  task.done.notify();
}

// The shared pointers are taken by value and live in the coroutine's frame, which keeps the record
// and the board alive if the feed returns first.
asio::awaitable<void> picture_task_body(std::shared_ptr<PictureTask> task, std::shared_ptr<LiveBoard> board,
                                        Clock::duration browser_limit) {
  finish_picture_task(*task, co_await take_live_picture(std::move(board), browser_limit));
}

std::shared_ptr<PictureTask> start_picture_task(const asio::any_io_executor& executor,
                                                std::shared_ptr<LiveBoard> board,
                                                Clock::duration browser_limit) {
  auto task = std::make_shared<PictureTask>();
  async::spawn_logged(executor, picture_task_body(task, std::move(board), browser_limit), "live picture",
                      [task](const std::exception_ptr& error) {
                        // An exception skips the body's own hand-over. With no result stored here,
                        // the feed would hold on to this task and start no other picture.
                        if (error) {
                          finish_picture_task(*task, make_error("no picture: {}",
                                                                async::internal::describe_exception(error)));
                        }
                      });
  return task;
}

std::optional<Result<LivePicture>> take_result(PictureTask& task) {
  const std::lock_guard lock(task.mutex);
  return std::exchange(task.result, std::nullopt);
}

// The feed's pauses are real time: it reports a run to a viewer, whatever clock the run keeps.
const time::SystemClock& feed_clock() {
  static const time::SystemClock clock;
  return clock;
}

asio::awaitable<void> sleep_on_timer(Clock::duration duration) {
  co_await async::sleep_for(feed_clock(), duration);
}

// The page's address, its index and the number of open pages, within `limit`.
asio::awaitable<void> add_page_address(LiveBoard& board, LiveState& state, Clock::duration limit) {
  const auto surface = board.surface();
  if (!surface || !surface->is_browser()) co_return;
  auto info = co_await async::with_timeout(surface->live_place(), limit);
  // After a time-out, or with no place known, the state keeps the location that the snapshot gave
  // it.
  if (!info || !info.value()) co_return;
  state.location = board.secrets().mask_and_clip(info.value()->url);
  state.page = info.value()->page;
  state.pages = info.value()->pages;
}

struct LastFrame {
  std::string jpeg;
  Clock::time_point posted_at;
};

}  // namespace

std::uint64_t unix_millis() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::uint64_t next_live_seq(std::uint64_t previous, std::uint64_t now_ms) {
  // With previous at 1000, a clock at 900 gives 1001 and a clock at 5000 gives 5000.
  const std::uint64_t after_previous =
      previous == std::numeric_limits<std::uint64_t>::max() ? previous : previous + 1;
  return std::max(after_previous, now_ms);
}

asio::awaitable<LiveFeedEnd> run_live_feed(std::shared_ptr<LiveBoard> board, Uuid view, LiveSink sink,
                                           std::uint64_t& seq, LiveFeedTimes times, bool frames_allowed) {
  const auto executor = co_await asio::this_coro::executor;
  const LiveSleep sleep = times.sleep ? times.sleep : LiveSleep(sleep_on_timer);

  co_await board->wait_started();
  // The start itself needs no extra cycle.
  board->drop_pending_signal();

  std::shared_ptr<PictureTask> picture_task;
  std::optional<LiveState> last_posted;
  std::optional<LastFrame> last_frame;
  std::uint32_t failures = 0;

  for (;;) {
    const auto cycle_start = Clock::now();
    // Read before the snapshot: if the run ends in between, this cycle counts as a running one and
    // another follows. Read afterwards, it could end the feed on a snapshot that does not show the
    // end yet.
    const bool ended = board->ended();
    std::optional<std::string> note;
    std::optional<LivePicture> picture;

    if (!frames_allowed) {
      note = std::string(kNoPicturesNote);
    } else if (!ended) {
      if (!picture_task && board->has_surface()) {
        picture_task = start_picture_task(executor, board, times.browser_picture_limit);
      }
      if (picture_task) {
        auto result = take_result(*picture_task);
        if (!result) {
          (void)co_await async::with_timeout(picture_task->done.wait(), times.picture_limit);
          result = take_result(*picture_task);
        }
        if (result) {
          // Only a finished task is let go, so the feed tracks one at a time and picks up a slow
          // one in a later cycle.
          picture_task.reset();
          if (result->has_value()) {
            picture = std::move(result->value());
          } else {
            note = result->error().text();
          }
        } else {
          note = board->desktop_busy_note();
          if (!note) {
            note = fmt::format("no picture: taking it takes longer than {} s",
                               std::chrono::duration_cast<std::chrono::seconds>(times.picture_limit).count());
          }
        }
      }
    }

    // Taken after the picture, since a desktop picture can set the board's location. It is empty
    // only if the board was never started, as when wait_started() gave up.
    std::optional<LiveState> state = board->snapshot();
    if (!state) co_return LiveFeedEnd::Finished;
    co_await add_page_address(*board, *state, times.address_limit);
    state->note = std::move(note);

    std::optional<LivePicture> frame;
    // The age is cut to whole seconds: an equal picture last posted 3.9 s ago counts as 3 and is
    // held back, while at 4.0 s it goes out again.
    if (picture) {
      const bool recently_posted =
          last_frame && last_frame->jpeg == picture->jpeg &&
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_frame->posted_at).count() <=
              kSamePictureSeconds;
      if (!recently_posted) frame = std::move(picture);
    }

    seq = next_live_seq(seq, unix_millis());
    // A post goes out even when it has neither state nor frame, carrying just its seq.
    LivePost post{seq, state == last_posted ? std::nullopt : state, std::nullopt};
    if (frame) post.frame = live_frame(*frame);
    const LivePostAnswer answer = co_await sink(view, std::move(post));

    if (answer == LivePostAnswer::Stop) co_return LiveFeedEnd::Stopped;
    if (answer == LivePostAnswer::Failed) {
      ++failures;
      // The view may have missed anything since its last good post: the next one carries it all.
      last_posted.reset();
      last_frame.reset();
      // The count may include failures from before the end: with five already behind it, the first
      // one after the end is enough.
      if (failures >= kFailuresAfterEnd && ended) co_return LiveFeedEnd::Finished;
      // The capped shift also keeps the power of two from overflowing as failures pile up. A
      // change signal does not cut this pause short.
      co_await sleep(kBackoffUnit * (1 << std::min(failures - 1, kLongestBackoffShift)));
      continue;
    }

    failures = 0;
    last_posted = std::move(state);
    if (frame) last_frame = LastFrame{std::move(frame->jpeg), Clock::now()};
    if (ended) co_return LiveFeedEnd::Finished;

    // Counted from the cycle's start, so a cycle that took 0.7 s leaves 0.3 s of the default 1 s
    // heartbeat.
    asio::steady_timer heartbeat(executor, cycle_start + times.heartbeat);
    auto beating = heartbeat.async_wait(asio::as_tuple(asio::use_awaitable));
    auto changing = board->wait_changed();
    auto first = co_await async::race(std::move(beating), std::move(changing));
    // Index 1 is the change signal. One that comes 100 ms into a cycle waits until 500 ms by
    // default, so changes close together share a post; the run's end skips this wait.
    if (first.index() == 1 && !board->ended())
      co_await async::sleep_until(feed_clock(), cycle_start + times.min_spacing);
  }
}

}  // namespace tav::runner::live
