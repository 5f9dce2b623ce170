// Exchange between a dialog's controls and the fields they show: `save`
// true reads the controls into the fields, false writes the fields.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

inline void ExchangeCheck(HWND dlg, int id, int& value, bool save) {
  if (save) {
    value = IsDlgButtonChecked(dlg, id) == BST_CHECKED ? 1 : 0;
  } else {
    CheckDlgButton(dlg, id, value ? BST_CHECKED : BST_UNCHECKED);
  }
}

inline void ExchangeSlider(HWND dlg, int id, int& position, bool save) {
  HWND bar = GetDlgItem(dlg, id);
  if (save) {
    position = static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0));
  } else {
    SendMessageW(bar, TBM_SETPOS, TRUE, position);
  }
}

std::wstring WindowText(HWND wnd);

inline void ExchangeText(HWND dlg, int id, std::wstring& text, bool save) {
  if (save) {
    text = WindowText(GetDlgItem(dlg, id));
  } else {
    SetDlgItemTextW(dlg, id, text.c_str());
  }
}
