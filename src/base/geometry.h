// Points, sizes and rectangles in physical pixels of the virtual screen: the primary monitor's top
// left is 0, 0, x grows to the right and y downwards, and monitors left of or above the primary one
// have negative coordinates. The desktop protocol, the element layers and the platform's windows,
// input and screen capture all speak in these, so that a rectangle read from the system reaches the
// wire without being copied field by field, and an x is never handed on where a y is expected.
//
// A rectangle keeps its top-left corner and its size, as the wire writes it; its right and bottom
// edges lie just outside it. Edge arithmetic is done in 64 bits, so a rectangle near the end of the
// 32-bit range does not overflow on the way.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tav {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // The rectangle between four edges, as Win32 and UI Automation give them; a width or height that
  // does not fit 32 bits wraps, as the system's own subtraction would.
  static Rect from_edges(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
    return Rect{left, top, static_cast<std::int32_t>(std::int64_t{right} - left),
                static_cast<std::int32_t>(std::int64_t{bottom} - top)};
  }

  std::int64_t right() const { return std::int64_t{x} + width; }
  std::int64_t bottom() const { return std::int64_t{y} + height; }

  bool contains(Point point) const {
    return point.x >= x && point.x < right() && point.y >= y && point.y < bottom();
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

// Whether a rectangle covers at least one pixel.
inline bool has_area(const Rect& rect) { return rect.width >= 1 && rect.height >= 1; }

// The overlap of two rectangles; its width or height is 0 where they do not overlap.
inline Rect intersect(const Rect& rect, const Rect& other) {
  const std::int64_t x = std::max(rect.x, other.x);
  const std::int64_t y = std::max(rect.y, other.y);
  const std::int64_t right = std::min(rect.right(), other.right());
  const std::int64_t bottom = std::min(rect.bottom(), other.bottom());
  return Rect{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
              static_cast<std::int32_t>(std::max<std::int64_t>(0, right - x)),
              static_cast<std::int32_t>(std::max<std::int64_t>(0, bottom - y))};
}

// The middle of a rectangle: half its width and height (rounded toward zero) from its corner.
inline Point centre(const Rect& rect) { return Point{rect.x + rect.width / 2, rect.y + rect.height / 2}; }

}  // namespace tav
