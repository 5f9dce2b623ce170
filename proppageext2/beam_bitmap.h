// The beam picture turned about its top centre by the beam direction.
#pragma once

#include <windows.h>

#include "gdi_handles.h"

class CVXBitmap {
 public:
  explicit CVXBitmap(HBITMAP bitmap) : m_bitmap(bitmap) {}
  // A new picture of the source's size; null when it cannot be made.
  static CVXBitmap* CreateRotated(int angle, HBITMAP source);
  static void RotatePixels(HDC dst, HDC src, int w, int h, int px, int py, int angle);
  HBITMAP Get() const { return m_bitmap.Get(); }

 private:
  CVXBitmapHandle m_bitmap;
};
