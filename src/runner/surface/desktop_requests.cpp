/*
 * Sends a desktop run's requests to the worker and reads the answers. `desktop_request` is the one
 * function here that sends; `desktop_call` adds the decoding, and most public functions only build
 * an operation and name the type they expect back. `desktop_wait_ready` repeats `look_once`, which
 * joins a find and a readiness request into one look. Errors travel up as results: `TAV_CO_TRY`
 * ends the coroutine with the first one, so the code after it handles successes only.
 */
#include "runner/surface/desktop_requests.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "base/async/sleep.h"
#include "base/encoding.h"
#include "desktop/protocol/answer.h"
#include "runner/surface/desktop_messages.h"

namespace tav::runner::surface {

namespace {

namespace asio = boost::asio;
using std::chrono::steady_clock;

// The highest quality a JPEG request carries; a script may ask for more.
constexpr std::uint32_t kMaxJpegQuality = 100;

// Turns a decoding error into the unexpected-answer step error, so callers see one error type
// whether the request failed or its answer had the wrong shape.
template <typename T>
api::StepResult<T> read_answer(const json::Value& answer) {
  auto record = desktop::protocol::decode_answer<T>(answer);
  if (!record) return desktop_unexpected_answer(record.error());
  return std::move(record).value();
}

// `desktop_request` with the answer read as T.
template <typename T>
asio::awaitable<api::StepResult<T>> desktop_call(const DesktopRun& run, desktop::protocol::Op op) {
  // A refused or failed request leaves here with its own error, so `read_answer` only sees an
  // answer the worker gave.
  TAV_CO_TRY(auto answer, co_await desktop_request(run, std::move(op)));
  co_return read_answer<T>(answer);
}

// Converts before anything is sent; a selector that cannot be converted becomes an `Error`, which
// ends a readiness wait at once instead of being polled.
api::StepResult<desktop::protocol::Query> desktop_query(const api::ScriptSelector& selector) {
  auto query = api::to_desktop_query(selector);
  if (!query) return api::StepError::error(query.error().text());
  return std::move(query).value();
}

// The element's state after one look: ready (with the element), or the state to report.
struct Look {
  // `look_once` sets this field or `last`, never both. Both empty means that no element was found,
  // or that it went away before its state was read.
  std::optional<desktop::protocol::Element> ready;
  std::optional<desktop::protocol::Readiness> last;
};

asio::awaitable<api::StepResult<Look>> look_once(const DesktopRun& run, const api::ScriptSelector& selector,
                                                 const desktop::protocol::Need& need) {
  TAV_CO_TRY(auto found, co_await desktop_find(run, selector));
  if (!found) co_return Look{};
  desktop::protocol::Element element = std::move(*found);
  // The id comes from the find of this same look, so an element that was replaced since the
  // previous look is asked about under its new id.
  desktop::protocol::op::Ready ask{element.id, need};
  auto readiness = co_await desktop_call<desktop::protocol::Readiness>(run, ask);
  if (!readiness) {
    // The worker fails `ready` for an element that went away between the two requests: look again.
    if (readiness.error().kind() == api::StepError::Kind::Fail) co_return Look{};
    co_return std::move(readiness).error();
  }
  if (std::holds_alternative<desktop::protocol::readiness::Ready>(readiness.value()))
    co_return Look{std::move(element), {}};
  co_return Look{std::nullopt, std::move(readiness).value()};
}

}  // namespace

asio::awaitable<api::StepResult<json::Value>> desktop_request(const DesktopRun& run,
                                                              desktop::protocol::Op op) {
  // Asked for each request rather than once per wait, since the deadline can pass between the two
  // requests of one look.
  TAV_CO_TRY(desktop_worker_busy(run));
  auto answer = co_await desktop::client::worker_request(run.client, std::move(op));
  if (!answer) co_return desktop_error(answer.error());
  co_return std::move(answer).value();
}

asio::awaitable<api::StepResult<std::optional<desktop::protocol::Element>>> desktop_find(
    const DesktopRun& run, const api::ScriptSelector& selector) {
  // The conversion precedes the busy check inside `desktop_request`, so a bad selector is reported
  // even while the worker is stuck.
  TAV_CO_TRY(auto query, desktop_query(selector));
  desktop::protocol::op::Find find{std::move(query)};
  co_return co_await desktop_call<std::optional<desktop::protocol::Element>>(run, std::move(find));
}

asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> desktop_screenshot(
    const DesktopRun& run, std::optional<std::uint32_t> jpeg_quality) {
  desktop::protocol::op::Screenshot request;
  // The cap must come before the narrowing to eight bits: 300 becomes 100, whereas a bare cast
  // would wrap it to 44.
  if (jpeg_quality)
    request.jpeg_quality = static_cast<std::uint8_t>(std::min(*jpeg_quality, kMaxJpegQuality));
  TAV_CO_TRY(auto image, co_await desktop_call<desktop::protocol::Image>(run, request));
  auto bytes = base64_decode(image.data);
  if (!bytes) co_return api::StepError::error("screenshot: " + bytes.error().text());
  co_return std::move(bytes).value();
}

asio::awaitable<api::StepResult<std::string>> desktop_read_text(
    const DesktopRun& run, const std::optional<desktop::protocol::Element>& element) {
  desktop::protocol::op::ReadText request;
  if (element) request.element = element->id;
  TAV_CO_TRY(auto answer, co_await desktop_request(run, request));
  // This answer is a bare JSON string read with the plain reader, whose error is wrapped so that
  // it yields the same message as `read_answer`.
  auto text = json::read_value<std::string>(answer);
  if (!text) co_return desktop_unexpected_answer(Error(text.error().text()));
  co_return std::move(text).value();
}

asio::awaitable<api::StepResult<desktop::protocol::TableData>> desktop_read_table(
    const DesktopRun& run, const api::ScriptSelector& selector) {
  // A refused request says why the worker cannot take it before the selector is looked at.
  TAV_CO_TRY(desktop_worker_busy(run));
  // `desktop_request` repeats the busy check later; the one above only settles which error wins
  // when the selector is bad too.
  TAV_CO_TRY(auto query, desktop_query(selector));
  desktop::protocol::op::ReadTable read{std::move(query)};
  co_return co_await desktop_call<desktop::protocol::TableData>(run, std::move(read));
}

asio::awaitable<api::StepResult<std::vector<desktop::protocol::Window>>> desktop_windows(
    const DesktopRun& run) {
  const desktop::protocol::op::Windows windows;
  co_return co_await desktop_call<std::vector<desktop::protocol::Window>>(run, windows);
}

asio::awaitable<api::StepResult<desktop::protocol::Acted>> desktop_act(desktop::protocol::Op op,
                                                                       const DesktopRun& run) {
  co_return co_await desktop_call<desktop::protocol::Acted>(run, std::move(op));
}

asio::awaitable<api::StepResult<desktop::protocol::Element>> desktop_wait_ready(
    time::MonotonicInstant deadline, const DesktopRun& run, const api::ScriptSelector& selector,
    desktop::protocol::Need need) {
  const time::Clock& clock = *run.control->clock();
  std::optional<desktop::protocol::Readiness> last;
  for (std::uint32_t poll = 0;;) {
    // Stands before the look, so a stopped run sends no further request from this loop.
    if (run.control->expired()) co_return api::StepError::stopped();
    TAV_CO_TRY(auto look, co_await look_once(run, selector, need));
    if (look.ready) co_return std::move(*look.ready);
    // Overwritten by every look, also with an empty state, so the final message describes the
    // latest look and not an earlier one.
    last = std::move(look.last);
    // Read after the look, because the look itself takes time. Testing the deadline only here is
    // what grants one look even when it has already passed.
    const time::MonotonicInstant now = clock.monotonic_now();
    if (now >= deadline) break;
    // Counted before the pause, so the first pause is number 1. With 120 ms to go and instant
    // looks, they fall at 0, 50 and 100 ms; the third pause is cut from 150 to 20 ms, and a last
    // look follows at 120 ms.
    ++poll;
    // The cadence quickens the first looks, so this stays a loop of its own rather than a fixed poll.
    co_await async::sleep_for(clock,
                              std::min<steady_clock::duration>(desktop_ready_pause(poll), deadline - now));
  }
  co_return api::StepError::fail(readiness_message(selector, last));
}

// With looks that take no time, they would start at 0, 50, 100, 250 and 400 ms.
std::chrono::milliseconds desktop_ready_pause(std::uint32_t poll) {
  // The first looks come quickly, for the element that only waits for the end of an animation.
  return poll <= 2 ? std::chrono::milliseconds(50) : std::chrono::milliseconds(150);
}

}  // namespace tav::runner::surface
