/*
 * Waits, within a deadline, for something to happen in the run's pages and turns what was found
 * into a JSON value for the script, plus a summary and page number left in the `WaitContext`.
 * `wait_for` reads the options, fixes one deadline through `step_deadline` and hands over to one
 * coroutine per kind. Responses, dialogs and downloads go through `event_wait`, which takes a
 * matching entry out of an event log; a download then has a second wait for its file to complete,
 * and is read, hashed and turned into text. Pages have no log here and are polled by their target
 * information instead. Three endings are kept apart throughout: stopped when the run is over, fail
 * when the awaited thing did not come, error when the call or its processing went wrong.
 */
#include "runner/page/waits.h"

#include "runner/pdf/download_text_task.h"

#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/async/blocking.h"
#include "base/async/sleep.h"
#include "base/digest.h"
#include "base/json/members.h"
#include "base/json/value.h"
#include "base/text/quote.h"
#include "base/text/unicode.h"
#include "base/text/utf8.h"
#include "runner/api/wait_tries.h"
#include "runner/page/dialogs.h"
#include "runner/page/downloads.h"
#include "runner/page/page_texts.h"
#include "runner/page/run_pages.h"
#include "runner/page/test_context.h"

namespace tav::runner::page {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The longest single sleep between two looks. The end of the run is noticed by looking at the gate
// after a sleep, so this also bounds how late a wait without a wake sees it.
constexpr auto kWaitRound = std::chrono::milliseconds(100);

// The run's clock, which the deadlines of its waits are read from.
const time::Clock& clock_of(const api::RunGate& gate) { return *gate.clock; }

// `start` must come from `monotonic_now` of the same gate's clock, or the difference means
// nothing.
std::string seconds_since(const api::RunGate& gate, Clock::time_point start) {
  return seconds_text(clock_of(gate).monotonic_now() - start);
}

// How long the next sleep may be: with 5 s left it gives 100 ms, with 30 ms left it gives 30 ms.
// Once the deadline has passed the value is zero or negative, which `wait_woken` answers by
// returning at once.
Clock::duration round_limit(const api::RunGate& gate, Clock::time_point deadline) {
  return std::min<Clock::duration>(deadline - clock_of(gate).monotonic_now(), kWaitRound);
}

// The first entry of `log` at or after `since` that `matches`, taken; none when the deadline passes
// first; stopped when the run ends.
template <typename Record, typename Predicate>
asio::awaitable<api::StepResult<std::optional<Record>>> event_wait(EventLog<Record>& log, std::uint64_t since,
                                                                   Predicate matches,
                                                                   Clock::time_point deadline,
                                                                   const api::RunGate& gate) {
  // The subscription has to be made before the log is looked at. The other way round, an entry
  // logged between the look and the subscription would wake nobody, and the wait would sleep a
  // whole round beside it.
  while (true) {
    const auto woken = log.subscribe();
    // The log is looked at before the gate and the deadline, so even a wait with a time-out of 0
    // finds an entry that is already there.
    if (auto found = log.take_since(since, matches)) co_return std::optional<Record>(std::move(found));
    // Tested before the deadline because a wait without its own limit has the run's deadline: when
    // both have passed, the result is the stopped error and not a plain "nothing found".
    if (gate.expired()) co_return api::StepError::stopped();
    if (clock_of(gate).monotonic_now() >= deadline) co_return std::optional<Record>();
    co_await wait_woken(clock_of(gate), woken, round_limit(gate, deadline));
  }
}

// An empty `limit_ms` means that the wait may last until the run's deadline.
struct WaitOptions {
  std::optional<double> limit_ms;
};

// Null stands for no options at all. An unknown key is refused by name, so a misspelt one does not
// quietly leave the wait without its limit.
api::StepResult<WaitOptions> read_options(const json::Value& options) {
  WaitOptions read;
  if (options.is_null()) return read;
  if (!options.is_object()) {
    return api::StepError::error("options must be an object such as { timeout: … }, not " +
                                 json::write_compact(options));
  }
  for (const auto& [key, value] : options.items()) {
    if (key != "timeout")
      return api::StepError::error("unknown option " + text::quoted(key) + " (known: timeout)");
    // A value that is not a number leaves the limit empty; negative and non-finite numbers are
    // passed on, and `step_deadline` treats them like no limit.
    if (value.is_number()) read.limit_ms = value.get<double>();
  }
  return read;
}

asio::awaitable<api::StepResult<json::Value>> wait_response(WaitContext& context, const json::Value& object,
                                                            Clock::time_point deadline,
                                                            Clock::time_point start) {
  const auto* part = json::find_member(object, "response");
  if (part == nullptr || !part->is_string()) co_return api::StepError::error("response must be a string");
  std::optional<std::string> method;
  if (const auto* given = json::find_member(object, "method"); given != nullptr && !given->is_null()) {
    if (!given->is_string()) co_return api::StepError::error(R"(method must be a string such as "POST")");
    method = given->get<std::string>();
  }
  const std::string url_part = part->get<std::string>();
  auto& events = *context.browser->events;
  // The mark's sequence and time are read once, before waiting. An input action that happens
  // during the wait therefore does not move the point from which entries count.
  const std::uint64_t since = events.mark_sequence.load();
  const auto not_before = mark_time(events);
  // The wait is a named local, not a temporary of the co_await with its lambda (see CONTRIBUTING.md).
  auto waiting = event_wait(
      events.network, since,
      [&](const NetworkEvent& event) {
        if (!network_event_matches(event, url_part, method)) return false;
        // The sequence alone is not enough: an entry can be logged after the mark and still carry
        // a time before it, and such a response is refused here. If either time is missing, the
        // sequence decides alone.
        return !event.at || !not_before || *event.at >= *not_before;
      },
      deadline, *context.gate);
  auto found = co_await std::move(waiting);
  if (!found) co_return std::move(found).error();
  // `event_wait` has two layers: an error, returned above, means the run is over, while an empty
  // optional means the deadline passed without a match. Only the second becomes a failure text.
  if (!found.value()) {
    co_return api::StepError::fail("no" + (method ? " " + *method : std::string()) +
                                   " response whose URL contains " + text::quoted(url_part) +
                                   " since the last input action within " +
                                   seconds_since(*context.gate, start));
  }
  const NetworkEvent& event = *found.value();
  // Masked before `clip_text` shortens it below: a secret cut in two by the clipping would no
  // longer be recognised as a whole.
  const std::string url = context.secrets.mask(event.url);
  json::Value result{
      {"url", url}, {"method", event.method}, {"status", event.status}, {"durationMs", event.duration_ms}};
  json::Value summary{{"url", api::clip_text(url)}, {"status", event.status}};
  // `failed` and `blocked` are present only when they apply, so a reader of the result must test
  // for the member rather than expect false or null.
  if (event.failure) {
    result["failed"] = *event.failure;
    summary["failed"] = *event.failure;
  }
  if (event.blocked) {
    result["blocked"] = true;
    summary["blocked"] = true;
  }
  context.summary = std::move(summary);
  co_return result;
}

asio::awaitable<api::StepResult<json::Value>> wait_dialog(WaitContext& context, const json::Value& object,
                                                          Clock::time_point deadline,
                                                          Clock::time_point start) {
  const auto* part = json::find_member(object, "dialog");
  if (part == nullptr || !part->is_string()) co_return api::StepError::error("dialog must be a string");
  const std::string message_part = part->get<std::string>();
  auto& events = *context.browser->events;
  auto waiting = event_wait(
      events.dialogs, events.mark_sequence.load(),
      [&](const DialogEvent& dialog) { return dialog.message.find(message_part) != std::string::npos; },
      deadline, *context.gate);
  auto found = co_await std::move(waiting);
  if (!found) co_return std::move(found).error();
  if (!found.value()) {
    co_return api::StepError::fail("no dialog whose message contains " + text::quoted(message_part) +
                                   " since the last input action within " +
                                   seconds_since(*context.gate, start));
  }
  const DialogEvent& dialog = *found.value();
  const std::string message = context.secrets.mask(dialog.message);
  context.summary = dialog_summary(dialog, api::clip_text(message));
  co_return dialog_result(dialog, message);
}

// The result of the page found, from its target information; the summary and page number too.
json::Value page_result(WaitContext& context, json::Value info) {
  const std::uint64_t index = info["index"].get<std::uint64_t>();
  const std::string url = context.secrets.mask(info["url"].get<std::string>());
  context.summary = json::Value{{"index", index}, {"url", api::clip_text(url)}};
  // Page 0 leaves the step's page number empty; only a later page is recorded by number.
  context.page_number = index != 0 ? std::optional<std::uint64_t>(index) : std::nullopt;
  // The browser cuts a target's title: a secret across the cut leaves its head at the end.
  const std::string& title = info["title"].get_ref<const std::string&>();
  // When the title is as long as the browser's limit, `mask` is told that the text may have been
  // cut, so that the head of a secret at its end is covered too.
  return json::Value{
      {"index", index},
      {"title", context.secrets.mask(title, api::end_at_limit(title, api::kBrowserTitleChars))},
      {"url", url}};
}

// The page's target info by `until`; a read that the browser does not answer in time gives what an
// unanswered read gives, an empty title and address.
asio::awaitable<json::Value> target_info_by(const WaitContext& context,
                                            const std::shared_ptr<cdp::CdpConnection>& connection,
                                            const Page& page, Clock::time_point until) {
  auto read = co_await api::answered_by(clock_of(*context.gate), page_target_info(connection, page), until);
  if (read) co_return std::move(*read);
  // The index comes from the page's own state and needs no answer from the browser, so the caller
  // can still name the page.
  co_return json::Value{{"index", page.state->index()}, {"title", ""}, {"url", ""}};
}

// Two forms: a page number names a page that must already exist and be open, and is not waited
// for; a text is polled for among the pages other than the current one until the deadline. Both
// wait for the page to be ready, make it the current one and only then read the information that
// is returned.
asio::awaitable<api::StepResult<json::Value>> wait_page(WaitContext& context, const json::Value& object,
                                                        Clock::time_point deadline, Clock::time_point start) {
  // A missing member becomes null, which is neither a number nor a text and so ends in the type
  // error below. A negative or fractional number ends there as well.
  const json::Value& wanted = object.contains("page") ? object["page"] : json::Value();
  auto& browser = *context.browser;
  const auto& connection = browser.context->connection();
  if (wanted.is_number_unsigned()) {
    const auto number = wanted.get<std::uint64_t>();
    std::shared_ptr<Page> page;
    {
      // The lock lives only in this block. It must be gone before the first `co_await` below,
      // since holding it across a suspension would block whoever needs the page list meanwhile;
      // the shared pointer keeps the page alive without it.
      auto pages = browser.pages->lock();
      // Numbers count from 0: with two pages open so far, 1 is the last valid one and 2 is
      // answered with "pages 0 to 1".
      if (number >= pages->pages.size()) {
        co_return api::StepError::error(
            fmt::format("no page {}: the run opened pages 0 to {}", number, pages->pages.size() - 1));
      }
      // A closed page keeps its place in the list, so being in range does not mean that the page
      // can still be used.
      if (!page_is_open(*pages, number))
        co_return api::StepError::fail(fmt::format("page {} closed", number));
      page = pages->pages[number];
    }
    co_await wait_page_ready(*page, *context.gate);
    co_await activate_page(browser, number);
    // Computed after the two awaits above, so that the time they took is not charged to the bound
    // of this read.
    const auto until = api::try_deadline(clock_of(*context.gate), deadline);
    co_return page_result(context, co_await target_info_by(context, connection, *page, until));
  }
  if (!wanted.is_string())
    co_return api::StepError::error("page must be a text the page's URL contains or a page number");
  const std::string url_part = wanted.get<std::string>();
  while (true) {
    if (context.gate->expired()) co_return api::StepError::stopped();
    // One bound shared by the first reads of this round: several pages that do not answer cannot
    // each use up a full one.
    const auto until = api::try_deadline(clock_of(*context.gate), deadline);
    std::vector<std::shared_ptr<Page>> candidates;
    {
      auto pages = browser.pages->lock();
      // Newest page first, so that of several matching pages the one opened last wins. With pages
      // 0 to 2 and page 0 current, the candidates are 2 and then 1. The test `i-- > 0` lets the
      // unsigned index reach 0 without wrapping. The current page is left out, so its own URL
      // cannot satisfy the wait.
      for (std::size_t i = pages->pages.size(); i-- > 0;) {
        if (i != pages->current && page_is_open(*pages, i)) candidates.push_back(pages->pages[i]);
      }
    }
    // Built anew in each round, so the failure text lists the pages as the last look found them.
    std::vector<std::string> seen;
    for (const auto& page : candidates) {
      auto info = co_await target_info_by(context, connection, *page, until);
      const std::string url = info["url"].get<std::string>();
      if (url.find(url_part) != std::string::npos) {
        co_await wait_page_ready(*page, *context.gate);
        co_await activate_page(browser, page->state->index());
        // Read again once the page is ready: its title, and a redirect's final address, come with
        // its load. Until the document names itself the browser gives its address as the title,
        // so that is read again for a moment, within the wait's deadline. Each read has a bound of
        // its own; one that is not answered in time leaves what the last one read.
        auto ready = co_await target_info_by(context, connection, *page,
                                             api::try_deadline(clock_of(*context.gate), deadline));
        // At most 20 looks with 50 ms between them, about 1 s of sleeping. `ends_with` also
        // catches a title that is the address without its beginning, such as "host/a". An empty
        // title needs its own test, because any string ends with an empty one and the loop would
        // go on for a page that simply has no title.
        for (int look = 0; look < 20 && ready["title"].get<std::string>() != "" &&
                           ready["url"].get<std::string>().ends_with(ready["title"].get<std::string>()) &&
                           clock_of(*context.gate).monotonic_now() < deadline;
             ++look) {
          co_await async::sleep_for(clock_of(*context.gate), std::chrono::milliseconds(50));
          auto again = co_await api::answered_by(clock_of(*context.gate), page_target_info(connection, *page),
                                                 api::try_deadline(clock_of(*context.gate), deadline));
          // `ready` still holds the previous answer at this point, and that is what gets returned.
          if (!again) break;
          ready = std::move(*again);
        }
        co_return page_result(context, std::move(ready));
      }
      seen.push_back(fmt::format("{} {}", page->state->index(), url));
    }
    // Tested after the look, so a wait with a very short limit still examines the open pages once.
    if (clock_of(*context.gate).monotonic_now() >= deadline) {
      const std::string detail =
          seen.empty() ? "no other page is open" : "open: " + fmt::format("{}", fmt::join(seen, ", "));
      co_return api::StepError::fail("no other page's URL contains " + text::quoted(url_part) + " within " +
                                     seconds_since(*context.gate, start) + " (" + detail + ")");
    }
    co_await async::sleep_for(clock_of(*context.gate), round_limit(*context.gate, deadline));
  }
}

struct DownloadFile {
  std::uint64_t size = 0;
  std::string sha256;
  std::vector<std::uint8_t> bytes;
};

// Reads the finished download; the error texts are the step's.
api::StepResult<DownloadFile> read_download(const std::filesystem::path& path, std::uint64_t bound) {
  // The overload with an error code turns a missing or unreadable file into a step error instead
  // of an exception.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return api::StepError::error("download: reading it: " + error.message());
  // Tested before the buffer is allocated, so the bound also limits the memory used. A file of
  // exactly `bound` bytes is accepted.
  if (size > bound) return api::StepError::error("bounds: download larger than " + format_byte_size(bound));
  std::ifstream file(path, std::ios::binary);
  DownloadFile read;
  read.bytes.resize(size);
  // Reading fewer bytes than asked for counts as a failure, so a file that shrank after it was
  // measured is reported rather than returned with zeros at its end.
  if (!file.read(reinterpret_cast<char*>(read.bytes.data()), static_cast<std::streamsize>(size))) {
    return api::StepError::error("download: reading it: " +
                                 std::make_error_code(std::errc::io_error).message());
  }
  read.size = size;
  // The digest is taken from the bytes in memory, the same ones the text is later read from, so
  // the two cannot describe different contents.
  read.sha256 = sha256_hex(std::span<const std::uint8_t>(read.bytes));
  return read;
}

// Works in stages under a single deadline: take the logged download whose name matches, wait until
// its record says completed, read the file, then extract its text. Time spent in one stage is
// missing from the next.
asio::awaitable<api::StepResult<json::Value>> wait_for_download(WaitContext& context,
                                                                const json::Value& object,
                                                                Clock::time_point deadline) {
  const auto* part = json::find_member(object, "download");
  if (part == nullptr || !part->is_string()) {
    co_return api::StepError::error(R"(download must be a text the download's name contains ("": any))");
  }
  const auto start = clock_of(*context.gate).monotonic_now();
  // This check is needed here because `wait_for` hands downloads over before making its own. It
  // must stay ahead of the first use of `context.browser`.
  if (context.browser == nullptr)
    co_return api::StepError::error("waitFor({ download }) is for browser tests");
  const std::string name_part = part->get<std::string>();
  auto& events = *context.browser->events;
  auto waiting = event_wait(
      events.downloads, events.mark_sequence.load(),
      [&](const DownloadEvent& download) { return download.name.find(name_part) != std::string::npos; },
      deadline, *context.gate);
  auto found = co_await std::move(waiting);
  if (!found) co_return std::move(found).error();
  if (!found.value()) {
    co_return api::StepError::fail("no download whose name contains " + text::quoted(name_part) +
                                   " since the last input action within " +
                                   seconds_since(*context.gate, start));
  }
  const DownloadEvent download = std::move(*found.value());
  const std::string name = context.secrets.mask(download.name);
  auto& files = *context.browser->files;
  while (true) {
    // Subscribed before the record is looked at, for the same reason as in `event_wait`.
    const auto woken = files.download_changes().subscribe();
    {
      auto downloads = files.lock_downloads();
      const auto record = downloads->find(download.guid);
      // A guid without a record is treated like a download still under way: the loop goes on until
      // a record appears, the run ends or the deadline passes. Leaving by `break` also releases
      // the lock.
      if (record != downloads->end() && record->second.state == DownloadState::Completed) break;
      if (record != downloads->end() && record->second.state == DownloadState::Failed) {
        // Copied because the record may change as soon as the lock is released on the next line;
        // `record` must not be used after that.
        const std::string failure = record->second.failure;
        downloads.lock.unlock();
        // A broken bound ends the whole run through the gate, which then holds the reason, so the
        // step itself only reports stopped. Other failures concern this step alone.
        if (failure.starts_with("bounds: ")) {
          context.gate->fail(failure);
          co_return api::StepError::stopped();
        }
        co_return api::StepError::fail("download of " + text::quoted(name) + " failed: " + failure);
      }
    }
    if (context.gate->expired()) co_return api::StepError::stopped();
    if (clock_of(*context.gate).monotonic_now() >= deadline) {
      co_return api::StepError::fail("download of " + text::quoted(name) + " did not complete within " +
                                     seconds_since(*context.gate, start));
    }
    co_await wait_woken(clock_of(*context.gate), woken, round_limit(*context.gate, deadline));
  }
  // Named, not a temporary of the co_await expression: g++ 12 destroys such temporaries twice.
  auto reader = [path = downloads_dir(files) / download.guid, bound = files.max_download_bytes()] {
    // Runs as blocking work apart from this coroutine, so the lambda owns copies of the path and
    // the bound. The file is found by the download's guid, not by the name the page suggested.
    return read_download(path, bound);
  };
  auto read = co_await async::run_blocking(std::move(reader));
  // Two layers again: the outer one tells whether the reading task ran to its end, the inner one
  // is the result of `read_download`.
  if (!read) co_return api::StepError::error("download: the reading task was cancelled");
  if (!*read) co_return std::move(*read).error();
  const DownloadFile& file = read->value();
  const std::string url = api::clip_text(context.secrets.mask(download.url));
  // The text is read off the runtime's threads: a PDF can cost up to its work limit.
  std::string bytes(file.bytes.begin(), file.bytes.end());
  // The wait's time-out holds while the text is read, too: a file that takes longer is not waited for.
  auto read_text = co_await pdf::read_download_text(download.name, std::move(bytes), context.secrets,
                                                    clock_of(*context.gate), deadline);
  // Tested before the general error below, so that any failure to read the text after the deadline
  // is reported as a time-out.
  if (!read_text && clock_of(*context.gate).monotonic_now() >= deadline) {
    co_return api::StepError::fail(fmt::format("download of {}: its text was not read within {}",
                                               text::quoted(name), seconds_since(*context.gate, start)));
  }
  if (!read_text)
    co_return api::StepError::error(
        fmt::format("download of {}: {}", text::quoted(name), read_text.error().text()));
  const std::optional<std::string>& text = read_text.value();
  // The summary carries the clipped name and no text, which keeps the step's record small; the
  // script's value below has both in full, with `text` null when the reader gave none.
  context.summary =
      json::Value{{"name", api::clip_text(name)}, {"sha256", file.sha256}, {"size", file.size}, {"url", url}};
  if (download.page != 0) context.page_number = download.page;
  co_return json::Value{{"name", name},
                        {"sha256", file.sha256},
                        {"size", file.size},
                        {"text", text ? json::Value(*text) : json::Value()},
                        {"url", url}};
}

}  // namespace

Clock::time_point step_deadline(const api::RunGate& gate, std::optional<double> limit_ms) {
  const auto run_deadline = gate.deadline();
  // The finite test comes before any arithmetic, so neither NaN nor infinity reaches the
  // conversion to an integer below.
  if (!limit_ms || !std::isfinite(*limit_ms) || *limit_ms < 0) return run_deadline;
  const auto now = clock_of(gate).monotonic_now();
  const double room_ms = std::chrono::duration<double, std::milli>(run_deadline - now).count();
  // Compared as floating point before the cast: a limit such as 1e300 would not fit the 64-bit
  // integer, but here it already yields the run's deadline. With 1000 ms of the run left, 1500.9
  // gives the run's deadline and 200.9 gives now plus 200 ms.
  if (std::floor(*limit_ms) >= room_ms) return run_deadline;
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(std::floor(*limit_ms)));
}

// Options are checked before the object, so a wrong option is reported first. A kind other than
// the three named below is treated as "page", so a new kind needs its own branch ahead of the last
// line.
asio::awaitable<api::StepResult<json::Value>> wait_for(WaitContext& context, std::string_view kind,
                                                       const json::Value& object,
                                                       const json::Value& options) {
  auto read = read_options(options);
  if (!read) co_return std::move(read).error();
  const auto deadline = step_deadline(*context.gate, read.value().limit_ms);
  const auto start = clock_of(*context.gate).monotonic_now();
  if (kind == "download") co_return co_await wait_for_download(context, object, deadline);
  if (context.browser == nullptr)
    co_return api::StepError::error(fmt::format("waitFor({{ {} }}) is for browser tests", kind));
  if (kind == "response") co_return co_await wait_response(context, object, deadline, start);
  if (kind == "dialog") co_return co_await wait_dialog(context, object, deadline, start);
  co_return co_await wait_page(context, object, deadline, start);
}

}  // namespace tav::runner::page
