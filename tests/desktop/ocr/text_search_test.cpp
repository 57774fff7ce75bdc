/*
 * Checks the search for text in a screen picture, from the matching of recognised words up to the
 * passes over smaller copies of the picture. ocr_find_text and ocr_read_text hand the picture to
 * the recogniser at reduction 1, then 2, then 4, and stop at the first pass that serves them.
 * find_phrase picks the words and maps their boxes back to screen coordinates with the factor that
 * reduce_for_pass reports, while box_filter makes the smaller pixels. The fake recogniser plays
 * back its passes in the order they were added and keeps the pictures it was given, so the tests
 * can count passes and check sizes.
 */
#include "desktop/ocr/text_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fakes/fake_text_recognizer.h"

namespace tav::desktop::ocr {
namespace {

using platform::FakeTextRecognizer;
using platform::RecognizedLine;
using platform::RecognizedWord;
using platform::ScreenImage;

// An opaque white picture, four bytes to a pixel. The width is widened to size_t first, so the
// product is not computed in 32 bits. Left and top are the picture's place on the screen, which
// matches must have added to them.
ScreenImage blank_picture(std::uint32_t width, std::uint32_t height, std::int32_t left = 0,
                          std::int32_t top = 0) {
  return ScreenImage{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 255), width, height, left,
                     top};
}

// Boxes as a recogniser reported them for a dialog's button row and its title.
std::vector<RecognizedLine> dialog_lines() {
  return {
      RecognizedLine{"Save As", {{"Save", 10, 5, 30.5f, 12}, {"As", 44, 6, 14, 11}}},
      RecognizedLine{"OK Cancel", {{"OK", 10, 40, 18, 12}, {"Cancel", 40, 40, 44, 12}}},
  };
}

// The wanted text may start and end inside words, but the box covers whole words. For "k can" the
// words span 10 to 28 and 40 to 84, so the box starts at 10 + 100 = 110 and is 84 - 10 = 74 wide.
// For "ave" the width 30.5 becomes 31.
TEST(FindPhrase, FindsTheShortestRunOnOneLine) {
  struct Case {
    std::string wanted;
    std::optional<OcrMatch> match;
  };
  const std::vector<Case> cases = {
      {"save as", OcrMatch{"Save As", {110, 205, 48, 12}}},  // union of both words, width rounded up
      {"ok", OcrMatch{"OK", {110, 240, 18, 12}}},            // one word, not both
      {"ave", OcrMatch{"Save", {110, 205, 31, 12}}},         // part of a word
      {"as ok", std::nullopt},                               // lines are never joined
      {"k can", OcrMatch{"OK Cancel", {110, 240, 74, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(find_phrase(dialog_lines(), c.wanted, 1, 100, 200), c.match);
  }
}

TEST(FindPhrase, PrefersShorterRunsThenEarlierLinesThenEarlierWords) {
  const std::vector<RecognizedLine> lines = {
      {"File Edit", {{"File", 0, 0, 10, 10}, {"Edit", 20, 0, 10, 10}}},
      {"Edit again", {{"Edit", 0, 30, 10, 10}, {"again", 20, 30, 10, 10}}},
      {"FileEdit", {{"FileEdit", 0, 60, 10, 10}}},
      {"Edit", {{"Edit", 0, 90, 10, 10}}},
  };
  // A one-word match on a later line beats a two-word match on an earlier one.
  EXPECT_EQ(find_phrase(lines, "file edit", 1, 0, 0), (OcrMatch{"File Edit", {0, 0, 30, 10}}));
  // Words are joined with a blank, so "File Edit" does not contain "fileedit" and only the third
  // line matches.
  EXPECT_EQ(find_phrase(lines, "fileedit", 1, 0, 0), (OcrMatch{"FileEdit", {0, 60, 10, 10}}));
  // Equal runs: the first line; within it the first word.
  EXPECT_EQ(find_phrase(lines, "edit", 1, 0, 0), (OcrMatch{"Edit", {20, 0, 10, 10}}));
  // "a b" fits words one and two as well as three and four. The first pair wins, spanning 0 to 6.
  const std::vector<RecognizedLine> twice = {
      {"a b a b", {{"a", 0, 0, 1, 1}, {"b", 5, 0, 1, 1}, {"a", 10, 0, 1, 1}, {"b", 15, 0, 1, 1}}}};
  EXPECT_EQ(find_phrase(twice, "a b", 1, 0, 0), (OcrMatch{"a b", {0, 0, 6, 1}}));
}

// Positions round down and sizes round up, so a box does not shrink below the text. With factor 2,
// x is 10.9 · 2 = 21.8, taken as 21, and 21 - 50 = -29; the width is 40.4, taken as 41. Values
// beyond 32 bits stop at 2147483647, since converting such a float to an integer directly is
// undefined in C++, as it is for NaN.
TEST(FindPhrase, MapsBoxesByTheFactorSaturatingAndReadingNanAsZero) {
  const std::vector<RecognizedLine> lines = {
      {"Big", {{"Big", 10.9f, 3.5f, 20.2f, std::nanf("")}}},
      {"Far", {{"Far", 3e9f, 0, 1e10f, 1}}},
  };
  EXPECT_EQ(find_phrase(lines, "big", 2, -50, 7), (OcrMatch{"Big", {-29, 14, 41, 0}}));
  EXPECT_EQ(find_phrase(lines, "far", 1, 0, 0), (OcrMatch{"Far", {2147483647, 0, 2147483647, 1}}));
}

// The wanted text is trimmed, its runs of blanks, tabs and line breaks become one blank, and it is
// lowered to "save as". The match still carries the text as recognised.
TEST(OcrFindText, CollapsesAndLowersTheWantedText) {
  FakeTextRecognizer recognizer;
  recognizer.add_pass(dialog_lines());
  const auto found = ocr_find_text(recognizer, blank_picture(200, 100, 100, 200), "  SAVE \t\n as ");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found.value(), (OcrMatch{"Save As", {110, 205, 48, 12}}));
  ASSERT_EQ(recognizer.seen().size(), 1u);

  // Text that is blank after trimming is an error, reported before the recogniser sees a picture.
  FakeTextRecognizer untouched;
  EXPECT_EQ(ocr_find_text(untouched, blank_picture(2, 2), " \t ").error().text(),
            "an ocr selector needs text");
  EXPECT_TRUE(untouched.seen().empty());
}

TEST(OcrFindText, TriesPassesOneTwoAndFourThenGivesUp) {
  FakeTextRecognizer recognizer;
  recognizer.add_pass({});
  recognizer.add_pass({{"Other", {{"Other", 0, 0, 5, 5}}}});
  recognizer.add_pass({{"Found", {{"Found", 10, 10, 5, 5}}}});
  const auto found = ocr_find_text(recognizer, blank_picture(400, 100, 1000, 0), "found");
  ASSERT_TRUE(found) << found.error().text();
  // Pass 4 sees 100 × 25 pixels; its boxes come back four times as large.
  EXPECT_EQ(found.value(), (OcrMatch{"Found", {1040, 40, 20, 20}}));
  ASSERT_EQ(recognizer.seen().size(), 3u);
  EXPECT_EQ(recognizer.seen()[0].width, 400u);
  EXPECT_EQ(recognizer.seen()[1].width, 200u);
  EXPECT_EQ(recognizer.seen()[2].height, 25u);

  // Finding nothing is a success holding nullopt, not an error; callers must check both levels. It
  // takes three passes to reach that answer.
  FakeTextRecognizer nothing;
  const auto missing = ocr_find_text(nothing, blank_picture(40, 40), "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.value(), std::nullopt);
  EXPECT_EQ(nothing.seen().size(), 3u);
}

// The limit applies even at reduction 1: 3000 pixels are brought down to 1000 and 600 to 200, a
// factor of 3. The box is scaled back by that factor and not by the pass number: 10 · 3 + 5 = 35
// and 10 · 3 + 6 = 36.
TEST(OcrFindText, ReducesAPictureBeyondTheEnginesReachInPassOne) {
  FakeTextRecognizer recognizer;
  recognizer.set_max_image_dimension(1000);
  recognizer.add_pass({{"Wide", {{"Wide", 10, 10, 10, 10}}}});
  const auto found = ocr_find_text(recognizer, blank_picture(3000, 600, 5, 6), "wide");
  ASSERT_TRUE(found);
  EXPECT_EQ(recognizer.seen()[0].width, 1000u);
  EXPECT_EQ(recognizer.seen()[0].height, 200u);
  EXPECT_EQ(found.value(), (OcrMatch{"Wide", {35, 36, 30, 30}}));
}

// A missing engine gets a prefix that names the cause, while the error of a pass comes through
// word for word. An engine failure must not look like text that was not found.
TEST(OcrFindText, PassesTheEnginesFailuresOn) {
  FakeTextRecognizer refusing;
  refusing.refuse_engine("Class not registered (0x80040154)");
  EXPECT_EQ(ocr_find_text(refusing, blank_picture(4, 4), "a").error().text(),
            "OCR: no recognizer for the account's languages: Class not registered (0x80040154)");
  FakeTextRecognizer failing;
  failing.add_pass({});
  failing.fail_pass("OCR: Unspecified error (0x80004005)");
  EXPECT_EQ(ocr_read_text(failing, blank_picture(4, 4)).error().text(),
            "OCR: Unspecified error (0x80004005)");
}

// Reading takes the lines of the first pass that has any and does not merge passes. If no pass has
// lines, the result is an empty text, not an error.
TEST(OcrReadText, JoinsTheFirstPassWithLines) {
  FakeTextRecognizer recognizer;
  recognizer.add_pass({});
  recognizer.add_pass(dialog_lines());
  EXPECT_EQ(ocr_read_text(recognizer, blank_picture(8, 8)).value(), "Save As\nOK Cancel");
  FakeTextRecognizer empty;
  EXPECT_EQ(ocr_read_text(empty, blank_picture(8, 8)).value(), "");
  EXPECT_EQ(empty.seen().size(), 3u);
}

TEST(BoxFilter, AveragesEachBlockRoundingDown) {
  // 3 × 1 pixels to 2 × 1: columns 0..1 (one pixel, 0·3/2 = 0 to max(1·3/2, 1) = 1) and 1..3.
  ScreenImage picture{{10, 0, 0, 255, 20, 1, 0, 255, 31, 2, 0, 255}, 3, 1, 0, 0};
  // Each channel is averaged by itself: the second block gives (20 + 31) / 2 = 25 and (1 + 2) / 2
  // = 1.
  EXPECT_EQ(box_filter(picture, 2, 1), (std::vector<std::uint8_t>{10, 0, 0, 255, 25, 1, 0, 255}));
  // 2 × 2 to 1 × 1: one block of four.
  ScreenImage square{{0, 0, 0, 255, 1, 1, 1, 255, 2, 2, 2, 255, 4, 4, 4, 255}, 2, 2, 0, 0};
  EXPECT_EQ(box_filter(square, 1, 1), (std::vector<std::uint8_t>{1, 1, 1, 255}));
}

// Empty pixels mean that the picture is used as it is, with factor 1. A side that would reach zero
// is held at one: 1 / 4 gives 0, so the height becomes 1.
TEST(ReduceForPass, KeepsSmallPicturesAndNeverGoesBelowOnePixel) {
  const auto same = reduce_for_pass(blank_picture(100, 50), 1, 10000);
  EXPECT_TRUE(same.pixels.empty());
  EXPECT_EQ(same.factor, 1);
  const auto thin = reduce_for_pass(blank_picture(3000, 1), 4, 10000);
  EXPECT_EQ(thin.width, 750u);
  EXPECT_EQ(thin.height, 1u);
  EXPECT_EQ(thin.factor, 4);
  const auto odd = reduce_for_pass(blank_picture(101, 7), 2, 10000);
  EXPECT_EQ(odd.width, 50u);
  EXPECT_EQ(odd.height, 3u);
  // The factor is the true ratio of the widths, 2.02, and not the 2 that was asked for, because
  // 101 / 2 was cut to 50. Boxes mapped back with 2 would drift to the left.
  EXPECT_DOUBLE_EQ(odd.factor, 101.0 / 50.0);
}

}  // namespace
}  // namespace tav::desktop::ocr
