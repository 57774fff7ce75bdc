// Live pictures from a page or a desktop worker, and the JPEG helpers under them.
#include "runner/live/live_picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/async/runtime.h"
#include "base/encoding.h"
#include "runner/image/jpeg.h"
#include "runner/surface_ops/fake_surface.h"
#include "testing/eventually.h"

namespace tav::runner::live {
namespace {

using namespace std::chrono_literals;
using testing::FakeSurface;
using testing::jpeg_header;

// The size stands in the answer beside the data, and the desktop path takes it from there. That
// lets tests send bytes that are no real JPEG and still expect a width of 800.
json::Value frame_answer(std::string data, std::optional<std::string> title = std::nullopt) {
  json::Value answer{
      {"data", std::move(data)}, {"media_type", "image/jpeg"}, {"width", 800}, {"height", 600}};
  if (title) answer["title"] = *title;
  return answer;
}

// Each test takes pictures through the real coroutine, run to its end on the fixture's runtime,
// with fake surfaces behind the board.
class LivePictureTest : public ::testing::Test {
 protected:
  // The fake answers at once: only a hang reaches the default limit.
  Result<LivePicture> take(std::shared_ptr<LiveBoard> board,
                           std::chrono::steady_clock::duration limit = tav::testing::kHangBound) {
    // Two results are nested here: the outer one says whether the coroutine ran, the inner one
    // holds the picture or the reason there is none. Only the inner one is for the test to judge.
    auto taken = runtime_.run(take_live_picture(std::move(board), limit));
    EXPECT_TRUE(taken.has_value());
    return std::move(taken).value();
  }

  // Every call gives a new board over the same fake desktop, so queued answers and noted qualities
  // outlive a board.
  std::shared_ptr<LiveBoard> desktop_board() {
    auto board = LiveBoard::create("t", RunKind::Session, api::EngineKind::Desktop);
    board->set_surface(desktop_);
    return board;
  }

  async::Runtime runtime_{2};
  std::shared_ptr<FakeSurface> desktop_ = std::make_shared<FakeSurface>(api::EngineKind::Desktop);
};

TEST_F(LivePictureTest, ABoardWithoutSurfaceHasNoPicture) {
  auto picture = take(LiveBoard::create("t", RunKind::Case, api::EngineKind::Browser));
  ASSERT_FALSE(picture.has_value());
  EXPECT_EQ(picture.error().text(), "no picture: the run has no page or app open");
}

TEST_F(LivePictureTest, ALargePictureIsTakenOnceMoreAtLowerQuality) {
  struct Case {
    std::string_view name;
    std::vector<std::size_t> sizes;
    std::optional<std::size_t> kept;
  };
  // The limit of 512 KiB, 524288 bytes, is inclusive and applies to the decoded picture: base64
  // makes 699052 characters of that many bytes, and they still pass.
  const Case cases[] = {
      {"the second one fits", {600000, 300000}, 300000},
      {"exactly 512 KiB fits", {524288}, 524288},
      {"neither fits", {600000, 524289}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is shared by all cases, so qualities noted by the previous one must go before the
    // new requests are compared.
    desktop_->qualities.clear();
    for (std::size_t size : c.sizes)
      desktop_->answers.emplace_back(frame_answer(base64_encode(std::string(size, 'j'))));
    auto picture = take(desktop_board());
    std::vector<int> expected_qualities = {50, 30};
    // One queued size means that the first picture fits and no second request is made, so the
    // expected list shrinks to {50}.
    expected_qualities.resize(c.sizes.size());
    EXPECT_EQ(desktop_->qualities, expected_qualities);
    if (c.kept) {
      ASSERT_TRUE(picture.has_value());
      EXPECT_EQ(picture.value().jpeg.size(), *c.kept);
      EXPECT_EQ(picture.value().width, 800u);
    } else {
      ASSERT_FALSE(picture.has_value());
      EXPECT_EQ(picture.error().text(), "no picture: larger than 512 KiB at JPEG quality 30");
    }
  }
}

TEST_F(LivePictureTest, WorkerFailuresBecomeNotes) {
  struct Case {
    std::string_view name;
    Result<json::Value, desktop::protocol::Failure> answer;
    std::string text;
  };
  // A Fail carries the worker's finished wording and is passed on as it is. An Error gets the
  // prefix even when its text already begins with the same words. The last two cases check only
  // how the note begins, since details may follow.
  const Case cases[] = {
      {"the worker's own reason",
       desktop::protocol::Failure{desktop::protocol::FailureKind::Fail, "no picture: the screen is locked"},
       "no picture: the screen is locked"},
      {"an error is prefixed",
       desktop::protocol::Failure{desktop::protocol::FailureKind::Error, "no picture here"},
       "no picture: no picture here"},
      {"an answer that is no image", json::Value{{"data", 1}}, "no picture: unexpected answer: "},
      {"broken base64", frame_answer("%%%", "Invoice - Editor"), "no picture: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->answers.push_back(c.answer);
    auto board = desktop_board();
    auto picture = take(board);
    ASSERT_FALSE(picture.has_value());
    EXPECT_THAT(picture.error().text(), ::testing::StartsWith(c.text));
  }
  // The title of the last answer was kept, though its data did not decode.
  desktop_->answers.push_back(frame_answer("%%%", "Invoice - Editor"));
  auto board = desktop_board();
  // A snapshot exists only once the run has begun, which the boards in the loop above never did.
  // The title shows up as the location.
  board->begin(Uuid::new_v7(), {}, {});
  (void)take(board);
  EXPECT_EQ(board->snapshot()->location, "Invoice - Editor");
}

TEST_F(LivePictureTest, BrowserPicturesMustBeTimelyJpegs) {
  auto page = std::make_shared<FakeSurface>();
  auto board = LiveBoard::create("t", RunKind::Case, api::EngineKind::Browser);
  board->set_surface(page);

  // The fake's picture is only a JPEG header, which is enough because the width and height are
  // read from the bytes.
  auto picture = take(board);
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture.value(), (LivePicture{jpeg_header(640, 480), 640, 480}));
  EXPECT_EQ(live_frame(picture.value()),
            (LiveFrame{"image/jpeg", 640, 480, base64_encode(jpeg_header(640, 480))}));

  page->picture = "\x89PNG\r\n\x1a\n0000";
  EXPECT_EQ(take(board).error().text(), "no picture: the browser's picture is no JPEG");

  // The limit's end cancels the picture long before it would come.
  page->delay = tav::testing::kHangBound;
  // The limit given to this call is the one named in the note.
  EXPECT_EQ(take(board, 1s).error().text(), "no picture: the browser took none within 1 s");
}

TEST(JpegSize, ReadsTheFrameHeaderPastOtherSegments) {
  // A segment's length counts its own two bytes, so 4 here covers the length and "hi".
  const std::string comment = {'\xFF', '\xFE', 0, 4, 'h', 'i'};
  // The marker C4 lies among the frame header markers C0 to CF but introduces Huffman tables;
  // reading a size from it would give nonsense.
  const std::string huffman = {'\xFF', '\xC4', 0, 3, 0};
  // Height comes before width in a frame header: 0x021C is 540 and 0x0320 is 800. The segment
  // announces 17 bytes and holds 11, so the size must be found without the rest.
  const std::string progressive = {'\xFF', '\xC2', 0, 17, 8, 0x02, 0x1C, 0x03, 0x20, 0, 0, 0, 0};
  struct Case {
    std::string_view name;
    std::string bytes;
    std::optional<image::JpegSize> size;
  };
  // The two truncated inputs pass their length explicitly, because a plain literal would end at
  // its first zero byte. The second one stops in the middle of the height.
  const Case cases[] = {
      {"comment then SOF2", "\xFF\xD8" + comment + progressive, image::JpegSize{800, 540}},
      {"fill bytes before a marker", "\xFF\xD8\xFF" + comment + progressive, image::JpegSize{800, 540}},
      {"a Huffman table is skipped", "\xFF\xD8" + huffman + progressive, image::JpegSize{800, 540}},
      {"start of image and three bytes", std::string("\xFF\xD8\xFF\xC0\x00", 5), std::nullopt},
      {"a frame header cut short", std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x02", 8), std::nullopt},
      {"no JPEG", "\x89PNG\r\n\x1a\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image::jpeg_size(c.bytes), c.size);
  }
}

// A JPEG of one colour.
std::string solid_jpeg(std::uint32_t width, std::uint32_t height) {
  // Three bytes per pixel; the cast comes first so that the product is computed in `size_t` and
  // not in 32 bits.
  image::RgbImage image{std::vector<unsigned char>(static_cast<std::size_t>(width) * height * 3, 200), width,
                        height};
  auto encoded = image::encode_jpeg(image, 90);
  EXPECT_TRUE(encoded.has_value());
  return encoded.has_value() ? encoded.value() : std::string();
}

TEST(ShrinkJpeg, ShrinksToTheWidthInProportion) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    image::JpegSize shrunk;
  };
  // Heights are rounded and never reach zero: 3000 by 1 would scale to 0.43 and stays at 1, and
  // 1281 by 3 scales to 2.998 and gives 3, where cutting would give 2.
  const Case cases[] = {{2560, 1440, {1280, 720}}, {3000, 1, {1280, 1}}, {1281, 3, {1280, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    auto shrunk = image::shrink_jpeg(solid_jpeg(c.width, c.height), 1280, 50);
    ASSERT_TRUE(shrunk.has_value()) << shrunk.error().text();
    EXPECT_EQ(image::jpeg_size(shrunk.value()), c.shrunk);
  }
  const std::string narrow = solid_jpeg(1000, 10);
  // A picture already within the width comes back byte for byte, not encoded again at quality 50.
  EXPECT_EQ(image::shrink_jpeg(narrow, 1280, 50).value(), narrow);
  EXPECT_FALSE(image::shrink_jpeg("no jpeg", 1280, 50).has_value());
}

}  // namespace
}  // namespace tav::runner::live
