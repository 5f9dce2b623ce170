/*
 * Runs a modal dialog from its template and routes its messages to the CVXDialog whose pointer
 * DoModal passed in. WM_INITDIALOG stores that pointer in the window's user slot for later
 * messages.
 */
#include "modal_dialog.h"

INT_PTR CVXDialog::DoModal(HWND owner) {
  return DialogBoxParamW(m_hModule, MAKEINTRESOURCEW(m_nTemplate), owner, DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CVXDialog::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* dlg = reinterpret_cast<CVXDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    dlg = reinterpret_cast<CVXDialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    dlg->m_hWnd = hwnd;
    return dlg->OnInitDialog();
  }
  // Messages before WM_INITDIALOG find no object and take default handling.
  if (!dlg) return FALSE;
  if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      dlg->OnOK();
      return TRUE;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      dlg->OnCancel();
      return TRUE;
    }
  }
  if (msg == WM_NCDESTROY) dlg->m_hWnd = nullptr;
  return FALSE;
}
