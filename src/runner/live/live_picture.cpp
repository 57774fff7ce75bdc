/*
 * Takes one JPEG of whatever the run has open and packs it for posting. take_live_picture() picks
 * the desktop or the browser path; both give either a LivePicture or an error text, so the size
 * check and the second try at lower quality are shared. The desktop path also writes the window
 * title back to the board.
 */
#include "runner/live/live_picture.h"

#include <fmt/format.h>

#include <utility>

#include "base/async/timeout.h"
#include "base/encoding.h"
#include "base/json/record.h"
#include "desktop/protocol/capture.h"
#include "runner/image/jpeg.h"

namespace tav::runner::live {

namespace {

namespace asio = boost::asio;

constexpr int kFirstQuality = 50;
constexpr int kSecondQuality = 30;

Error no_picture(std::string_view why) { return make_error("no picture: {}", why); }

asio::awaitable<Result<LivePicture>> desktop_picture(LiveBoard& board, const surface::RunSurface& desktop,
                                                     int quality) {
  auto answer = co_await desktop.live_frame(kLivePictureMaxWidth, static_cast<std::uint8_t>(quality));
  if (!answer) {
    const desktop::protocol::Failure& failure = answer.error();
    // The worker says itself why it has no picture; anything else is told as the failure it was.
    if (failure.kind == desktop::protocol::FailureKind::Fail && failure.message.starts_with("no picture")) {
      co_return Error(failure.message);
    }
    co_return no_picture(failure.message);
  }
  auto image = json::read_value<desktop::protocol::Image>(answer.value());
  if (!image) co_return no_picture(fmt::format("unexpected answer: {}", image.error().text()));
  if (image.value().title) board.set_location(*image.value().title);
  auto bytes = base64_decode(image.value().data);
  if (!bytes) co_return no_picture(bytes.error().text());
  // Width and height are the ones the worker reported; the JPEG itself is not parsed on this path.
  co_return LivePicture{std::string(bytes.value().begin(), bytes.value().end()), image.value().width,
                        image.value().height};
}

asio::awaitable<Result<LivePicture>> browser_picture(const surface::RunSurface& page, int quality,
                                                     std::chrono::steady_clock::duration limit) {
  auto shot = co_await async::with_timeout(page.live_screenshot(kLivePictureMaxWidth, quality), limit);
  // Two failures are nested here: the outer one is the time limit, the inner one the screenshot's
  // own error.
  if (!shot) {
    co_return no_picture(fmt::format("the browser took none within {} s",
                                     std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
  }
  if (!shot.value()) co_return no_picture(shot.value().error().text());
  std::string jpeg = std::move(shot.value()).value();
  const auto size = image::jpeg_size(jpeg);
  if (!size) co_return no_picture("the browser's picture is no JPEG");
  co_return LivePicture{std::move(jpeg), size->width, size->height};
}

}  // namespace

asio::awaitable<Result<LivePicture>> take_live_picture(std::shared_ptr<LiveBoard> board,
                                                       std::chrono::steady_clock::duration browser_limit) {
  // This copy keeps the surface alive across the waits even if finish() drops the board's own
  // meanwhile.
  const std::shared_ptr<surface::RunSurface> surface = board->surface();
  if (!surface) co_return no_picture("the run has no page or app open");
  for (int quality = kFirstQuality;; quality = kSecondQuality) {
    Result<LivePicture> picture = Error();
    if (!surface->is_browser()) {
      picture = co_await desktop_picture(*board, *surface, quality);
    } else {
      picture = co_await browser_picture(*surface, quality, browser_limit);
    }
    // A failure is returned at once; only an oversized picture gets the second pass. Exactly
    // 524288 bytes is still accepted.
    if (!picture || picture.value().jpeg.size() <= kLivePictureMaxBytes) co_return picture;
    // The quality is 50 on the first pass and 30 on the second, so the loop ends here at the
    // latest.
    if (quality == kSecondQuality) {
      co_return no_picture(
          fmt::format("larger than {} KiB at JPEG quality {}", kLivePictureMaxBytes / 1024, kSecondQuality));
    }
  }
}

LiveFrame live_frame(const LivePicture& picture) {
  // The size limit applied to the raw bytes; base64 turns each 3 into 4 characters, so 512 KiB
  // becomes about 700,000.
  return LiveFrame{"image/jpeg", picture.width, picture.height, base64_encode(picture.jpeg)};
}

}  // namespace tav::runner::live
