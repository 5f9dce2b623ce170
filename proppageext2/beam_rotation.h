// Where each pixel of the turned beam picture takes its colour from.
#pragma once

struct PixelSource {
  bool inside;  // false: the source's top-left colour
  int x, y;
};

// Destination pixel (i, j) of a w x h picture turned by `angle` degrees about
// (px, py); the pivot itself maps to itself.
PixelSource RotatedPixelSource(int i, int j, int w, int h, int px, int py, int angle);
