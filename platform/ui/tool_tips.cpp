/*
 * Makes a topmost tooltip window for a parent and registers controls with it as tools. Create must
 * succeed before AddTool does anything; until then AddTool returns false.
 */
#include "tool_tips.h"

#include <commctrl.h>

bool CVXToolTipCtrl2::Create(HWND parent, int maxTipWidth) {
  m_hWndParent = parent;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  m_hWndToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr,
                                  nullptr, nullptr);
  if (!m_hWndToolTip) return false;
  // Makes the window topmost without moving it, resizing it or activating it.
  SetWindowPos(m_hWndToolTip, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Tips longer than maxTipWidth pixels wrap onto several lines.
  SendMessageW(m_hWndToolTip, TTM_SETMAXTIPWIDTH, 0, maxTipWidth);
  return true;
}

bool CVXToolTipCtrl2::AddTool(HWND control, const wchar_t* text) {
  if (!m_hWndToolTip) return false;
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  // With TTF_SUBCLASS the tooltip watches the control's mouse messages by itself. The whole client
  // rectangle of the control, under uId 0, is the hot area.
  info.uFlags = TTF_SUBCLASS;
  info.hwnd = control;
  info.uId = 0;
  GetClientRect(control, &info.rect);
  info.lpszText = const_cast<wchar_t*>(text);
  return SendMessageW(m_hWndToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info)) != FALSE;
}
