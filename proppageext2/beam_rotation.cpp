/*
 * Maps each destination pixel of a turned picture back to a source pixel, using polar coordinates
 * about the pivot.
 */
#include "beam_rotation.h"

#include <cmath>

namespace {

constexpr double kPi = 3.1415927410125732;  // pi in single precision

// The cast truncates toward zero, so adding or subtracting a half first rounds halves away from
// zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) { return static_cast<int>(v >= 0.0 ? v + 0.5 : v - 0.5); }

}  // namespace

PixelSource RotatedPixelSource(int i, int j, int w, int h, int px, int py, int angle) {
  // The pivot is answered directly, because for it r is 0 and dy/dx would be 0/0.
  if (i == px && j == py) return {true, px, py};
  double dx = px - i;
  double dy = py - j;
  double r = std::sqrt(dy * dy + dx * dx);
  // atan gives -90..90. The quadrant corrections below bring theta into 0..360 for the vector from
  // the pixel to the pivot. When dx is 0, the division gives ±infinity and atan returns ±90.
  double theta = std::atan(dy / dx) * 180.0 / kPi;
  if (dx < 0) {
    theta += 180.0;
  } else if (dy < 0) {
    theta += 360.0;
  }
  double phi = (angle + theta) * kPi / 180.0;
  // The source is the pivot minus that vector turned by `angle`. Example: pixel (px, 1) gives dx
  // 0, dy -1, r 1, theta -90 + 360 = 270; at angle 0, cos is about 0 and sin is -1, so the source
  // is (px, 1), the pixel itself.
  int sx = px - RoundHalfAway(std::cos(phi) * r);
  int sy = py - RoundHalfAway(std::sin(phi) * r);
  if (sx >= 0 && sx < w && sy >= 0 && sy < h) return {true, sx, sy};
  return {false, 0, 0};
}
