/*
 * Reads a window's whole text into a string, sized from its reported length and trimmed to what
 * was copied.
 */
#include "data_exchange.h"

std::wstring WindowText(HWND wnd) {
  int length = GetWindowTextLengthW(wnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(wnd, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}
