// What the live views ask of a run's surface, whether the target has gone, and the making of the
// two surfaces.
#include "runner/surface/run_surfaces.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async/runtime.h"
#include "runner/image/jpeg.h"
#include "runner/page/page_pictures.h"
#include "runner/surface/internal/surface_parts.h"

namespace tav::runner::surface {
namespace {

namespace asio = boost::asio;

// Adapter with the signature that LiveView's shrink member takes: image::shrink_jpeg works on
// text, so the bytes go in as a view and the result is copied back into a byte vector.
Result<std::vector<std::uint8_t>> shrink(std::vector<std::uint8_t> jpeg, std::uint32_t max_width,
                                         std::uint8_t quality) {
  // The view only borrows the bytes; the by-value parameter keeps them alive until the function
  // returns.
  const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  TAV_TRY(std::string shrunk, image::shrink_jpeg(bytes, max_width, quality));
  return std::vector<std::uint8_t>(shrunk.begin(), shrunk.end());
}

// The run's strand, where a live view's question about the page is answered (the page's state is
// the run's alone); none for a surface without a control.
asio::any_io_executor live_run_strand(const PageParts& parts) {
  // Without a control the result is a default-constructed executor, which refers to no execution
  // context at all.
  return parts.control ? parts.control->executor() : asio::any_io_executor();
}

// The parts come by value because the coroutine starts only when awaited: its frame then holds its
// own copy, whatever has become of the caller's.
asio::awaitable<Result<std::string>> live_page_screenshot(PageParts parts, std::uint32_t max_width,
                                                          int quality) {
  if (!parts.pages) co_return Error("no page is open");
  const page::LiveView view{.connection = parts.connection,
                            .pages = parts.pages,
                            .width = parts.viewport_width,
                            .device_scale_factor = parts.device_scale_factor,
                            .shrink = &shrink};
  auto picture = co_await page::capture_current_frame(view, max_width, static_cast<std::uint8_t>(quality));
  // Only the message of the page's error is carried over into the Error that live views receive.
  if (!picture) co_return Error(picture.error().message());
  co_return std::string(picture.value().begin(), picture.value().end());
}

// An empty answer covers both a surface without pages and an address that could not be read; the
// caller cannot tell them apart.
asio::awaitable<std::optional<LivePlace>> live_page_place(PageParts parts) {
  if (!parts.pages) co_return std::nullopt;
  auto current = co_await page::current_page_url(parts.connection, *parts.pages);
  if (!current) co_return std::nullopt;
  co_return LivePlace{.url = std::move(current->url), .page = current->index, .pages = current->open_pages};
}

}  // namespace

// The caller gets only the shared base, so the kind of parts handed over settles which target the
// run drives.
std::shared_ptr<RunSurface> page_surface(PageParts parts) {
  return std::make_shared<PageSurface>(std::move(parts));
}

std::shared_ptr<RunSurface> desktop_surface(DesktopParts parts) {
  return std::make_shared<DesktopSurface>(std::move(parts));
}

// Checks from the widest cause to the narrowest: the run's connection, the page list, the current
// index, then the current page's own flags and connection.
bool PageSurface::gone() const {
  if (parts_.connection != nullptr && parts_.connection->is_closed()) return true;
  if (parts_.pages == nullptr) return true;
  // Held until the return, so that the reference into the list stays valid while the page's flags
  // are read.
  auto list = parts_.pages->lock();
  // An empty list ends here too: with current 0 and size 0, 0 >= 0 holds and nothing is indexed.
  if (list->current >= list->pages.size()) return true;
  const auto& page = list->pages[list->current];
  // A crash answers alone: the connection may well still be open.
  return !page || !page->state || page->state->closed.load() || page->state->crashed.load() ||
         (page->connection && page->connection->is_closed());
}

// A surface that has no worker counts as gone, just like one whose worker has stopped running.
bool DesktopSurface::gone() const {
  return parts_.worker == nullptr || !desktop::client::worker_is_running(*parts_.worker);
}

asio::awaitable<Result<std::string>> PageSurface::live_screenshot(std::uint32_t max_width,
                                                                  int quality) const {
  // This call only builds the coroutine. Its body, and with it every look at the page, runs once
  // on_strand awaits it on the run's strand.
  auto taking = live_page_screenshot(parts_, max_width, quality);
  co_return co_await async::on_strand(live_run_strand(parts_), std::move(taking));
}

// Answers with an error at once and asks the worker nothing; live_frame is the desktop's way to a
// picture.
asio::awaitable<Result<std::string>> DesktopSurface::live_screenshot(std::uint32_t /*max_width*/,
                                                                     int /*quality*/) const {
  co_return Error("the desktop's live pictures are frames of the worker");
}

// The counterpart of the desktop's live_screenshot: a page answers an error here and serves its
// pictures through live_screenshot.
asio::awaitable<Result<json::Value, desktop::protocol::Failure>> PageSurface::live_frame(
    std::uint32_t /*max_width*/, std::uint8_t /*jpeg_quality*/) const {
  co_return desktop::protocol::Failure{.kind = desktop::protocol::FailureKind::Error,
                                       .message = "a page has no worker frames"};
}

asio::awaitable<Result<json::Value, desktop::protocol::Failure>> DesktopSurface::live_frame(
    std::uint32_t max_width, std::uint8_t jpeg_quality) const {
  // A named request: g++ 12 destroys a temporary built inside the co_await expression twice.
  desktop::protocol::Op frame =
      desktop::protocol::op::Frame{.max_width = max_width, .jpeg_quality = jpeg_quality};
  auto answer = co_await desktop::client::worker_request(parts_.worker, std::move(frame));
  if (answer) co_return std::move(answer).value();
  // A failure the worker itself reported keeps its kind. Other errors, which carry no such
  // failure, are turned into kind Error with their text.
  if (const desktop::protocol::Failure* failure = answer.error().worker_failure()) co_return *failure;
  co_return desktop::protocol::Failure{.kind = desktop::protocol::FailureKind::Error,
                                       .message = answer.error().text()};
}

// Takes the same route as live_screenshot: the reading is built here with a copy of the parts and
// runs on the run's strand.
asio::awaitable<std::optional<LivePlace>> PageSurface::live_place() const {
  auto reading = live_page_place(parts_);
  co_return co_await async::on_strand(live_run_strand(parts_), std::move(reading));
}

// Empty both when there is no worker and when the worker has no operation waiting.
std::optional<PendingOp> DesktopSurface::oldest_pending() const {
  if (parts_.worker == nullptr) return std::nullopt;
  auto pending = desktop::client::worker_pending_op(*parts_.worker);
  if (!pending) return std::nullopt;
  // The name is copied into a string of its own, so the answer does not depend on the pending
  // entry.
  return PendingOp{.op = std::string(pending->op_name),
                   .waited = std::chrono::duration_cast<std::chrono::nanoseconds>(pending->waited)};
}

}  // namespace tav::runner::surface
