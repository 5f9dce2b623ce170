// Owners of menus, bitmaps and device contexts, released when they go.
#pragma once

#include <windows.h>

#include <utility>

// Sole owner of one handle, closed through Traits::Close. Copying is deleted and moving nulls the
// source, so only one owner closes it.
template <typename Handle, typename Traits>
class CVXHandle {
 public:
  CVXHandle() = default;
  explicit CVXHandle(Handle h) : m_h(h) {}
  ~CVXHandle() { Reset(); }
  CVXHandle(CVXHandle&& o) noexcept : m_h(std::exchange(o.m_h, nullptr)) {}
  // Self-move is skipped, since Reset would close the handle about to be kept.
  CVXHandle& operator=(CVXHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      m_h = std::exchange(o.m_h, nullptr);
    }
    return *this;
  }
  CVXHandle(const CVXHandle&) = delete;
  CVXHandle& operator=(const CVXHandle&) = delete;

  Handle Get() const { return m_h; }
  explicit operator bool() const { return m_h != nullptr; }
  void Attach(Handle h) {
    Reset();
    m_h = h;
  }
  // Gives up ownership without closing, so the caller must then release the handle.
  Handle Detach() { return std::exchange(m_h, nullptr); }
  void Reset() {
    if (m_h) Traits::Close(m_h);
    m_h = nullptr;
  }

 private:
  Handle m_h = nullptr;
};

struct MenuTraits {
  static void Close(HMENU h) { DestroyMenu(h); }
};
struct GdiObjectTraits {
  static void Close(HGDIOBJ h) { DeleteObject(h); }
};
struct MemoryDCTraits {
  static void Close(HDC h) { DeleteDC(h); }
};

using CVXMenuHandle = CVXHandle<HMENU, MenuTraits>;
using CVXBitmapHandle = CVXHandle<HBITMAP, GdiObjectTraits>;
using CVXMemoryDC = CVXHandle<HDC, MemoryDCTraits>;

// A window's device context, given back to the window when done.
class CVXWindowDC {
 public:
  // GetDC may fail and leave the DC null; the destructor releases only a non-null DC.
  explicit CVXWindowDC(HWND wnd) : m_hWnd(wnd), m_hDC(GetDC(wnd)) {}
  ~CVXWindowDC() {
    if (m_hDC) ReleaseDC(m_hWnd, m_hDC);
  }
  CVXWindowDC(const CVXWindowDC&) = delete;
  CVXWindowDC& operator=(const CVXWindowDC&) = delete;
  HDC Get() const { return m_hDC; }

 private:
  HWND m_hWnd;
  HDC m_hDC;
};

// An object selected into a device context until the scope ends.
class CVXSelection {
 public:
  // Keeps what SelectObject returned so the destructor puts it back, which must happen before the
  // selected object is deleted.
  CVXSelection(HDC dc, HGDIOBJ obj) : m_hDC(dc), m_hOld(SelectObject(dc, obj)) {}
  ~CVXSelection() { SelectObject(m_hDC, m_hOld); }
  CVXSelection(const CVXSelection&) = delete;
  CVXSelection& operator=(const CVXSelection&) = delete;

 private:
  HDC m_hDC;
  HGDIOBJ m_hOld;
};
