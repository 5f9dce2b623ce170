// A modal dialog on a template, with virtual handlers as the page has.
#pragma once

#include <windows.h>

class CVXDialog {
 public:
  CVXDialog(HINSTANCE module, UINT templateId) : m_hModule(module), m_nTemplate(templateId) {}
  virtual ~CVXDialog() = default;
  CVXDialog(const CVXDialog&) = delete;
  CVXDialog& operator=(const CVXDialog&) = delete;

  // IDOK, IDCANCEL, or -1 when the dialog could not be made.
  INT_PTR DoModal(HWND owner);
  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void OnOK() { EndDialog(m_hWnd, IDOK); }
  virtual void OnCancel() { EndDialog(m_hWnd, IDCANCEL); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HINSTANCE m_hModule;
  UINT m_nTemplate;
  HWND m_hWnd = nullptr;
};
