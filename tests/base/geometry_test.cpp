/*
 * Pins rectangle arithmetic on 32-bit coordinates, above all at the ends of their range, where a
 * sum such as left plus width no longer fits. Right and bottom edges are exclusive throughout,
 * which containment, intersection and the test for area must agree on.
 */
#include "base/geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tav {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// From kMin to kMax is 2^32 - 1, which as a signed 32-bit width is -1.
TEST(Rect, FromEdgesKeepsTheCornerAndWrapsAWidthBeyond32Bits) {
  EXPECT_EQ(Rect::from_edges(-10, 5, 30, 25), (Rect{-10, 5, 40, 20}));
  // The system's own 32-bit subtraction wraps the same way.
  EXPECT_EQ(Rect::from_edges(kMin, 0, kMax, 1).width, -1);
}

TEST(Rect, HoldsItsTopLeftPixelButNotItsRightOrBottomEdge) {
  const Rect rect{10, 20, 5, 3};
  struct Case {
    Point point;
    bool inside;
  };
  // The right edge is 10 + 5 = 15 and the bottom 20 + 3 = 23, so (14, 22) is the last pixel
  // inside.
  const Case cases[] = {
      {{10, 20}, true}, {{14, 22}, true}, {{15, 20}, false}, {{10, 23}, false}, {{9, 21}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point.x << ", " << c.point.y);
    EXPECT_EQ(rect.contains(c.point), c.inside);
  }
  // The edge of the 32-bit range does not wrap around to the far side.
  EXPECT_TRUE((Rect{kMax - 1, 0, kMax, 1}).contains(Point{kMax, 0}));
  // With no width, not even the corner is inside.
  EXPECT_FALSE((Rect{0, 0, 0, 10}).contains(Point{0, 0}));
}

TEST(Rect, IntersectIsTheCommonPartOrNoArea) {
  struct Case {
    Rect a, b, common;
  };
  // In the last row both right edges lie beyond kMax, yet the width comes out as the full 100.
  const Case cases[] = {
      {{0, 0, 100, 50}, {80, 40, 100, 100}, {80, 40, 20, 10}},
      {{0, 0, 10, 10}, {20, 0, 10, 10}, {20, 0, 0, 10}},                        // apart: no width
      {{-5, -5, 10, 10}, {-100, -100, 1000, 1000}, {-5, -5, 10, 10}},           // inside
      {{kMax - 10, 0, kMax, 5}, {kMax - 4, 0, 100, 5}, {kMax - 4, 0, 100, 5}},  // no overflow
  };
  // The order of the arguments must not matter.
  for (const Case& c : cases) {
    EXPECT_EQ(intersect(c.a, c.b), c.common);
    EXPECT_EQ(intersect(c.b, c.a), c.common);
  }
  EXPECT_FALSE(has_area(intersect(Rect{0, 0, 10, 10}, Rect{10, 0, 10, 10})));
}

TEST(Rect, CentreHalvesTheSizeTowardZero) {
  // 5 / 2 gives 2, so x is 10 + 2 = 12. Below, 1 / 2 gives 0 and the centre stays on the corner.
  EXPECT_EQ(centre(Rect{10, 20, 5, 4}), (Point{12, 22}));
  EXPECT_EQ(centre(Rect{-10, -10, 1, 1}), (Point{-10, -10}));
}

}  // namespace
}  // namespace tav
