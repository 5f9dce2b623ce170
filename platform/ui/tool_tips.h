// The tooltip window of a page and its tools.
#pragma once

#include <windows.h>

class CVXToolTipCtrl2 {
 public:
  CVXToolTipCtrl2() = default;
  CVXToolTipCtrl2(const CVXToolTipCtrl2&) = delete;
  CVXToolTipCtrl2& operator=(const CVXToolTipCtrl2&) = delete;

  // Made topmost, owned by `parent` and destroyed with it.
  bool Create(HWND parent, int maxTipWidth);
  bool AddTool(HWND control, const wchar_t* text);
  HWND Window() const { return m_hWndToolTip; }

 private:
  HWND m_hWndParent = nullptr;
  HWND m_hWndToolTip = nullptr;
};
