/*
 * Makes a new bitmap of the source's size that shows the source turned about its top-centre pixel.
 * Memory DCs hold the source and the new bitmap; angle 0 is a straight copy, and any other angle
 * goes through RotatePixels. RotatePixels asks RotatedPixelSource where each destination pixel
 * takes its colour from. RAII wrappers free the DCs and selections on every return, and only the
 * finished bitmap is detached into the result.
 */
#include "beam_bitmap.h"

#include "beam_rotation.h"

CVXBitmap* CVXBitmap::CreateRotated(int angle, HBITMAP source) {
  BITMAP info{};
  if (!source || !GetObjectW(source, sizeof info, &info)) return nullptr;
  const int w = info.bmWidth, h = info.bmHeight;
  // The pivot is the top-centre pixel. For example, a width of 41 gives pivot (20, 0).
  const int px = w / 2, py = 0;
  CVXBitmapHandle turned(CreateBitmap(w, h, 1, info.bmBitsPixel, nullptr));
  if (!turned) return nullptr;
  CVXMemoryDC srcDC(CreateCompatibleDC(nullptr));
  CVXMemoryDC dstDC(CreateCompatibleDC(nullptr));
  if (!srcDC || !dstDC) return nullptr;
  {
    CVXSelection srcSel(srcDC.Get(), source);
    CVXSelection dstSel(dstDC.Get(), turned.Get());
    if (angle == 0) {
      BitBlt(dstDC.Get(), 0, 0, w, h, srcDC.Get(), 0, 0, SRCCOPY);
    } else {
      RotatePixels(dstDC.Get(), srcDC.Get(), w, h, px, py, angle);
    }
  }
  return new CVXBitmap(turned.Detach());
}

void CVXBitmap::RotatePixels(HDC dst, HDC src, int w, int h, int px, int py, int angle) {
  // Pixels that map outside the source take its top-left colour, which is treated as the
  // background.
  const COLORREF out = GetPixel(src, 0, 0);
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) {
      // Each destination pixel looks up its source pixel (an inverse mapping), so the turned
      // picture has no unfilled gaps.
      PixelSource s = RotatedPixelSource(i, j, w, h, px, py, angle);
      SetPixel(dst, i, j, s.inside ? GetPixel(src, s.x, s.y) : out);
    }
  }
}
