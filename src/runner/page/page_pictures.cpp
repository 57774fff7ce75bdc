/*
 * Takes a screenshot through the browser, decodes its base64 text and, only when the page is wider
 * than asked for, passes the bytes to the view's shrinker through `run_blocking`, so that the
 * coroutine waits without holding its thread.
 */
#include "runner/page/page_pictures.h"

#include "base/async/blocking.h"
#include "base/encoding.h"
#include "base/json/members.h"
#include "base/json/value.h"

namespace tav::runner::page {

namespace asio = boost::asio;

asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> capture_current_frame(const LiveView& view,
                                                                                  std::uint32_t max_width,
                                                                                  std::uint8_t quality) {
  const auto current = current_page(*view.pages);
  if (!current) co_return api::StepError::error("no page is open");
  // A viewport of 1280 at scale 2 gives 2560, which shrinks for a `max_width` of 1600 but not for
  // 2560.
  const bool shrink =
      static_cast<double>(view.width) * view.device_scale_factor > static_cast<double>(max_width);
  json::Value params{{"format", "jpeg"}, {"quality", shrink ? 85 : quality}};
  TAV_CO_TRY(auto answer, co_await page_call(*current->page, "Page.captureScreenshot", std::move(params)));
  auto bytes = base64_decode(json::text_or_empty(answer, "data"));
  if (!bytes) co_return api::StepError::error("screenshot: " + bytes.error().text());
  if (!shrink) co_return std::move(bytes).value();
  // The task owns the bytes and a copy of the shrinker; `mutable` lets it move the bytes out, so
  // it can run only once.
  auto shrink_it = [shrinker = view.shrink, jpeg = std::move(bytes).value(), max_width, quality]() mutable {
    return shrinker(std::move(jpeg), max_width, quality);
  };
  auto shrunk = co_await async::run_blocking(std::move(shrink_it));
  if (!shrunk) co_return api::StepError::error("screenshot: the shrinking task was cancelled");
  if (!*shrunk) co_return api::StepError::error("screenshot: " + shrunk->error().text());
  co_return std::move(*shrunk).value();
}

}  // namespace tav::runner::page
