// A property-sheet page on a dialog template: the sheet's page description,
// message dispatch to virtual handlers, WM_CREATE (which a dialog procedure
// never sees) through a creation hook, and the page's release notice.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <prsht.h>

class CVXPropertyPage {
 public:
  CVXPropertyPage(HINSTANCE module, UINT templateId);
  virtual ~CVXPropertyPage();
  CVXPropertyPage(const CVXPropertyPage&) = delete;
  CVXPropertyPage& operator=(const CVXPropertyPage&) = delete;

  PROPSHEETPAGEW& Description() { return m_psp; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
  HINSTANCE Module() const { return m_psp.hInstance; }
  void SetModified(BOOL changed);

 protected:
  // Before the page window's default creation, and before its controls
  // exist; -1 fails the creation.
  virtual int OnCreate(CREATESTRUCTW*) { return 0; }
  virtual BOOL OnInitDialog() { return TRUE; }
  // True when handled.
  virtual bool OnCommand(WPARAM, LPARAM) { return false; }
  virtual BOOL OnApply() { return TRUE; }
  virtual void OnHScroll(HWND) {}
  virtual void OnVScroll(HWND) {}
  virtual void OnDestroy() {}
  // Any other message; true when handled, with `result` the dialog's answer.
  virtual bool OnMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }
  // The sheet is done with the page (its window, if it had one, is gone).
  virtual void OnRelease() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static UINT CALLBACK PageCallback(HWND hwnd, UINT msg, PROPSHEETPAGEW* psp);
  static LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK CreateSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR data);
  INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

  PROPSHEETPAGEW m_psp;
  HWND m_hWnd = nullptr;
};
