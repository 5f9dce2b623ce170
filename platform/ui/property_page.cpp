/*
 * Wraps a dialog-template property-sheet page so that sheet callbacks and dialog messages reach
 * virtual handlers on the C++ object. The constructor puts `this` into the page description, and
 * every static callback reads it back from there. PageCallback, on the sheet's creation notice,
 * records the page in a thread-local and installs a thread CBT hook. CreationHook catches the next
 * window created, removes the hook and subclasses that window, so CreateSubclass can deliver the
 * WM_CREATE that a dialog procedure never gets. From WM_INITDIALOG onward, DialogProc finds the
 * page in DWLP_USER and sends each message through Dispatch.
 */
#include "property_page.h"

namespace {

// The page whose window the sheet is about to create on this thread.
thread_local CVXPropertyPage* t_creating = nullptr;
thread_local HHOOK t_hook = nullptr;

}  // namespace

CVXPropertyPage::CVXPropertyPage(HINSTANCE module, UINT templateId) : m_psp{} {
  m_psp.dwSize = sizeof m_psp;
  m_psp.dwFlags = PSP_USECALLBACK;
  m_psp.hInstance = module;
  m_psp.pszTemplate = MAKEINTRESOURCEW(templateId);
  m_psp.pfnDlgProc = DialogProc;
  m_psp.pfnCallback = PageCallback;
  // Both PageCallback and WM_INITDIALOG take the object back from this field, so the object must
  // stay alive for as long as the sheet may still call the page.
  m_psp.lParam = reinterpret_cast<LPARAM>(this);
}

CVXPropertyPage::~CVXPropertyPage() = default;

void CVXPropertyPage::SetModified(BOOL changed) {
  HWND sheet = GetParent(m_hWnd);
  // The page's parent window is the sheet. PSM_CHANGED or PSM_UNCHANGED tells the sheet whether
  // this page has unapplied changes.
  if (sheet) SendMessageW(sheet, changed ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

UINT CALLBACK CVXPropertyPage::PageCallback(HWND, UINT msg, PROPSHEETPAGEW* psp) {
  auto* page = reinterpret_cast<CVXPropertyPage*>(psp->lParam);
  if (msg == PSPCB_CREATE) {
    // The sheet creates the page window right after this answer.
    t_creating = page;
    // One hook per thread is enough: a page that arrives while a hook is still installed only
    // replaces t_creating with itself.
    if (!t_hook) t_hook = SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
    return TRUE;
  }
  if (msg == PSPCB_RELEASE) page->OnRelease();
  return 0;
}

LRESULT CALLBACK CVXPropertyPage::CreationHook(int code, WPARAM wParam, LPARAM lParam) {
  // The handle is read before the branch below clears t_hook, so CallNextHookEx still gets the
  // hook this call came through.
  HHOOK hook = t_hook;
  if (code == HCBT_CREATEWND && t_creating) {
    // The first window made after the page's creation notice is the page
    // itself; its controls come only after its WM_CREATE.
    auto* page = t_creating;
    t_creating = nullptr;
    UnhookWindowsHookEx(t_hook);
    t_hook = nullptr;
    // Subclass id 1, with the page pointer as the reference data that CreateSubclass reads.
    SetWindowSubclass(reinterpret_cast<HWND>(wParam), CreateSubclass, 1, reinterpret_cast<DWORD_PTR>(page));
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

LRESULT CALLBACK CVXPropertyPage::CreateSubclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                                 DWORD_PTR data) {
  if (msg != WM_CREATE) return DefSubclassProc(hwnd, msg, wParam, lParam);
  // The subclass removes itself first, so it handles only the first WM_CREATE and costs nothing
  // after that.
  RemoveWindowSubclass(hwnd, CreateSubclass, id);
  auto* page = reinterpret_cast<CVXPropertyPage*>(data);
  page->m_hWnd = hwnd;
  // OnCreate runs before the default creation. A -1 from it aborts the window before the dialog
  // code runs.
  if (page->OnCreate(reinterpret_cast<CREATESTRUCTW*>(lParam)) == -1) return -1;
  // If the default creation fails, -1 is passed on; otherwise the result is 0.
  return DefSubclassProc(hwnd, msg, wParam, lParam) == -1 ? -1 : 0;
}

INT_PTR CALLBACK CVXPropertyPage::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Until WM_INITDIALOG stores the page, DWLP_USER holds 0, so earlier messages return FALSE and
  // are left to the dialog manager.
  auto* page = reinterpret_cast<CVXPropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    page = reinterpret_cast<CVXPropertyPage*>(reinterpret_cast<PROPSHEETPAGEW*>(lParam)->lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(page));
    page->m_hWnd = hwnd;
  }
  if (!page) return FALSE;
  INT_PTR result = page->Dispatch(msg, wParam, lParam);
  // After WM_NCDESTROY the link is cleared, so later messages find no page and GetSafeHwnd returns
  // null.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    page->m_hWnd = nullptr;
  }
  return result;
}

INT_PTR CVXPropertyPage::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      return OnInitDialog();
    case WM_COMMAND:
      return OnCommand(wParam, lParam) ? TRUE : FALSE;
    case WM_HSCROLL:
      OnHScroll(reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_VSCROLL:
      OnVScroll(reinterpret_cast<HWND>(lParam));
      return TRUE;
    case WM_DESTROY:
      OnDestroy();
      return TRUE;
    case WM_NOTIFY:
      // The sheet reads its PSN_APPLY answer from DWLP_MSGRESULT. PSNRET_INVALID refuses the apply
      // when OnApply returns FALSE.
      if (reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(PSN_APPLY)) {
        SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, OnApply() ? PSNRET_NOERROR : PSNRET_INVALID);
        return TRUE;
      }
      break;
    default:
      break;
  }
  LRESULT result = 0;
  // Every other message, including WM_NOTIFY codes other than PSN_APPLY, goes to OnMessage. A
  // handled message answers TRUE and leaves its result in DWLP_MSGRESULT.
  if (!OnMessage(msg, wParam, lParam, &result)) return FALSE;
  SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}
