#include "runner/run/live_surface.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/live/jpeg.h"
#include "runner/page/page_pictures.h"

namespace tav::runner {
namespace {

namespace asio = boost::asio;

class PageLive final : public LivePage {
 public:
  explicit PageLive(BrowserSurface surface) : surface_(std::move(surface)) {}

  asio::awaitable<Result<std::string>> live_screenshot(std::uint32_t max_width, int quality) override {
    if (!surface_.pages) co_return Error("no page is open");
    const LiveView view{.connection = surface_.connection,
                        .pages = surface_.pages,
                        .width = surface_.viewport_width,
                        .device_scale_factor = surface_.device_scale_factor,
                        .shrink = &shrink};
    auto picture = co_await capture_current_frame(view, max_width, static_cast<std::uint8_t>(quality));
    if (!picture) co_return Error(picture.error().message());
    co_return std::string(picture.value().begin(), picture.value().end());
  }

  asio::awaitable<std::optional<Info>> live_info() override {
    if (!surface_.pages) co_return std::nullopt;
    auto current = co_await current_page_url(surface_.connection, *surface_.pages);
    if (!current) co_return std::nullopt;
    co_return Info{.url = std::move(current->url), .page = current->index, .pages = current->open_pages};
  }

 private:
  static Result<std::vector<std::uint8_t>> shrink(std::vector<std::uint8_t> jpeg, std::uint32_t max_width,
                                                  std::uint8_t quality) {
    const std::string_view bytes(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
    TAV_TRY(std::string shrunk, shrink_jpeg(bytes, max_width, quality));
    return std::vector<std::uint8_t>(shrunk.begin(), shrunk.end());
  }

  BrowserSurface surface_;
};

class DesktopLive final : public LiveDesktop {
 public:
  explicit DesktopLive(std::shared_ptr<desktop::WorkerClient> worker) : worker_(std::move(worker)) {}

  asio::awaitable<Result<json::Value, desktop::Failure>> request_frame(std::uint32_t max_width,
                                                                       std::uint8_t jpeg_quality) override {
    auto answer = co_await desktop::worker_request(
        worker_, desktop::Op{desktop::op::Frame{.max_width = max_width, .jpeg_quality = jpeg_quality}});
    if (answer) co_return std::move(answer).value();
    if (const desktop::Failure* failure = answer.error().worker_failure()) co_return *failure;
    co_return desktop::Failure{.kind = desktop::FailureKind::Error, .message = answer.error().text()};
  }

  std::optional<Pending> oldest_pending() const override {
    auto pending = desktop::worker_pending_op(*worker_);
    if (!pending) return std::nullopt;
    return Pending{.op = std::string(pending->op_name),
                   .waited = std::chrono::duration_cast<std::chrono::nanoseconds>(pending->waited)};
  }

 private:
  std::shared_ptr<desktop::WorkerClient> worker_;
};

}  // namespace

LiveSurface live_surface(const Surface& surface) {
  if (const auto* browser = std::get_if<BrowserSurface>(&surface)) {
    return LiveSurface(std::shared_ptr<LivePage>(std::make_shared<PageLive>(*browser)));
  }
  return LiveSurface(
      std::shared_ptr<LiveDesktop>(std::make_shared<DesktopLive>(std::get<DesktopSurface>(surface).worker)));
}

}  // namespace tav::runner
