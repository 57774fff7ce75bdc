// The live view's picture of the run's current page: a JPEG never wider than the view allows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "runner/api/step_error.h"
#include "runner/cdp/connection.h"
#include "runner/page/run_pages.h"

namespace tav::runner::page {

// Scales a JPEG down to `max_width` (height in proportion) and encodes it again at `quality`; it
// runs on a thread of its own, so it may take its time.
using ShrinkPicture = std::function<Result<std::vector<std::uint8_t>>(
    std::vector<std::uint8_t> jpeg, std::uint32_t max_width, std::uint8_t quality)>;

// The live view's hold on the run's browser.
struct LiveView {
  std::shared_ptr<cdp::CdpConnection> connection;
  std::shared_ptr<RunPages> pages;
  std::uint32_t width = 0;  // the test's viewport
  double device_scale_factor = 1.0;
  ShrinkPicture shrink;
};

// A JPEG of the current page. A picture wider than `max_width` (viewport width times scale) is
// taken at quality 85 and shrunk to `max_width` at `quality`; otherwise it is taken at `quality`.
// Fails with "no page is open", "browser: …" or "screenshot: …".
boost::asio::awaitable<api::StepResult<std::vector<std::uint8_t>>> capture_current_frame(
    const LiveView& view, std::uint32_t max_width, std::uint8_t quality);

}  // namespace tav::runner::page
