// Live pictures: a JPEG of the run's page or desktop for a live view, at most 1280 pixels wide and
// at most 512 KiB (a larger picture is taken once more at JPEG quality 30, then given up), or a
// short text beginning with "no picture: " that says why there is none.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "runner/api/live_records.h"
#include "runner/live/live_board.h"

namespace tav::runner::live {

inline constexpr std::uint32_t kLivePictureMaxWidth = 1280;
inline constexpr std::size_t kLivePictureMaxBytes = 524288;
inline constexpr std::chrono::seconds kBrowserPictureLimit{5};

struct LivePicture {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const LivePicture&, const LivePicture&) = default;
};

using api::LiveFrame;

// Takes a picture of the board's surface, holding a copy of its handles meanwhile. A desktop
// picture's window title becomes the board's location, even when its data then fails to decode.
// `browser_limit` bounds the browser's screenshot. Every failure's text begins with "no picture: ".
boost::asio::awaitable<Result<LivePicture>> take_live_picture(
    std::shared_ptr<LiveBoard> board,
    std::chrono::steady_clock::duration browser_limit = kBrowserPictureLimit);

LiveFrame live_frame(const LivePicture& picture);

}  // namespace tav::runner::live
