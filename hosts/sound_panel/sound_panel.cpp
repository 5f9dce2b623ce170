/*
 * Drives a property-sheet extension DLL in process: Load keeps the module, CreateExtension gets
 * its class through DllGetClassObject and keeps the IShellPropSheetExt, and AddPages collects the
 * pages it offers through the AddPage callback. ShowSheet hands those pages to a modeless sheet
 * that is then driven through Pump and messages sent to controls of the current page. CaptureSheet
 * copies the sheet's screen pixels, which Screenshot writes as PNG. The calls must come in the
 * order Load, CreateExtension, AddPages, ShowSheet.
 */
#include "sound_panel.h"

#include <commctrl.h>

#include "audio_fx_extension.h"
#include "png_writer.h"

// The sheet is destroyed first, then the extension is released, then pages never handed to a sheet
// are destroyed, and the module is freed last, since each of these may still run code from it.
CVXSoundPanel::~CVXSoundPanel() {
  CloseSheet();
  ReleaseExtension();
  for (HPROPSHEETPAGE page : m_pages) DestroyPropertySheetPage(page);
  if (m_hModule) FreeLibrary(m_hModule);
}

bool CVXSoundPanel::Load(const std::wstring& dllPath) {
  m_hModule = LoadLibraryW(dllPath.c_str());
  return m_hModule != nullptr;
}

namespace {

// A missing export gives ERROR_PROC_NOT_FOUND as an HRESULT instead of a call through a null
// pointer.
HRESULT CallExport(HMODULE module, const char* name) {
  auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return fn ? fn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
}

}  // namespace

HRESULT CVXSoundPanel::RegisterServer() { return CallExport(m_hModule, "DllRegisterServer"); }
HRESULT CVXSoundPanel::UnregisterServer() { return CallExport(m_hModule, "DllUnregisterServer"); }
HRESULT CVXSoundPanel::CanUnloadNow() { return CallExport(m_hModule, "DllCanUnloadNow"); }

// self is read as the panel itself; returning FALSE refuses the page and leaves m_pages unchanged.
BOOL CALLBACK CVXSoundPanel::AddPage(HPROPSHEETPAGE page, LPARAM self) {
  auto* panel = reinterpret_cast<CVXSoundPanel*>(self);
  if (!panel->m_bAccept) return FALSE;
  panel->m_pages.push_back(page);
  return TRUE;
}

HRESULT CVXSoundPanel::CreateExtension(REFCLSID clsid) {
  using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
  auto getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllGetClassObject")));
  if (!getClassObject) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IShellExtInit* init = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init));
  // The factory is released once the instance exists; init is released after the query, leaving
  // m_pExtension with its own reference.
  factory->Release();
  if (FAILED(hr)) return hr;
  hr = init->Initialize(nullptr, nullptr, nullptr);
  if (SUCCEEDED(hr)) hr = init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&m_pExtension));
  init->Release();
  return hr;
}

HRESULT CVXSoundPanel::AddPages(IPropertyStore* fx, const wchar_t* endpointId, bool acceptPages) {
  if (!m_pExtension) return E_POINTER;
  // params lives on the stack, so it is valid only during this call; its first field holds this
  // panel, which is what AddPage reads its LPARAM as.
  AudioFXExtensionParams params{reinterpret_cast<LPARAM>(this), const_cast<LPWSTR>(endpointId), fx};
  m_bAccept = acceptPages;
  return m_pExtension->AddPages(AddPage, reinterpret_cast<LPARAM>(&params));
}

void CVXSoundPanel::ReleaseExtension() {
  if (m_pExtension) m_pExtension->Release();
  m_pExtension = nullptr;
}

HWND CVXSoundPanel::ShowSheet(const wchar_t* caption) {
  if (m_pages.empty()) return nullptr;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  PROPSHEETHEADERW header{};
  header.dwSize = sizeof header;
  // Modeless, so PropertySheetW returns the sheet window at once instead of running its own loop;
  // Pump handles its messages afterwards.
  header.dwFlags = PSH_MODELESS;
  header.pszCaption = caption;
  header.nPages = static_cast<UINT>(m_pages.size());
  header.phpage = m_pages.data();
  INT_PTR sheet = PropertySheetW(&header);
  if (sheet <= 0) return nullptr;
  m_pages.clear();  // the sheet owns them now
  m_hSheet = reinterpret_cast<HWND>(sheet);
  // Places the sheet at 20,20 on top of the z order without resizing and shows it, then pumps so
  // the pages draw.
  SetWindowPos(m_hSheet, HWND_TOP, 20, 20, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  Pump(200);
  return m_hSheet;
}

HWND CVXSoundPanel::CurrentPage() const {
  return m_hSheet ? reinterpret_cast<HWND>(SendMessageW(m_hSheet, PSM_GETCURRENTPAGEHWND, 0, 0)) : nullptr;
}

// The do-while makes at least one round even when ms is 0; between rounds it waits up to 10 ms for
// new input.
void CVXSoundPanel::Pump(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // IsDialogMessageW gives the sheet its keyboard handling, and a message it handled is not
      // dispatched a second time.
      if (m_hSheet && IsDialogMessageW(m_hSheet, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (m_hSheet && !SendMessageW(m_hSheet, PSM_GETCURRENTPAGEHWND, 0, 0)) {
      DestroyWindow(m_hSheet);  // the sheet ended itself (OK or Cancel)
      m_hSheet = nullptr;
    }
    if (GetTickCount64() < end) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (GetTickCount64() < end);
}

void CVXSoundPanel::Click(int id) {
  HWND button = Control(id);
  SendMessageW(button, BM_CLICK, 0, 0);
  Pump(50);
}

// Moves one position at a time from the current position, e.g. from 15 to 20 it sends 16 to 20 as
// TB_THUMBTRACK, then TB_THUMBPOSITION and TB_ENDTRACK; at the target already, only those last two
// are sent. TBS_VERT picks WM_VSCROLL or WM_HSCROLL for the parent.
void CVXSoundPanel::DragSlider(int id, int position) {
  HWND bar = Control(id);
  const bool vertical = (GetWindowLongW(bar, GWL_STYLE) & TBS_VERT) != 0;
  const UINT scroll = vertical ? WM_VSCROLL : WM_HSCROLL;
  int from = static_cast<int>(SendMessageW(bar, TBM_GETPOS, 0, 0));
  int step = position > from ? 1 : -1;
  for (int p = from; p != position; p += step) {
    SendMessageW(bar, TBM_SETPOS, TRUE, p + step);
    SendMessageW(GetParent(bar), scroll, MAKEWPARAM(TB_THUMBTRACK, p + step), reinterpret_cast<LPARAM>(bar));
  }
  SendMessageW(GetParent(bar), scroll, MAKEWPARAM(TB_THUMBPOSITION, position), reinterpret_cast<LPARAM>(bar));
  SendMessageW(GetParent(bar), scroll, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(bar));
  Pump(50);
}

bool CVXSoundPanel::IsChecked(int id) const { return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

int CVXSoundPanel::SliderPosition(int id) const { return static_cast<int>(SendMessageW(Control(id), TBM_GETPOS, 0, 0)); }

bool CVXSoundPanel::IsShown(int id) const { return (GetWindowLongW(Control(id), GWL_STYLE) & WS_VISIBLE) != 0; }

bool CVXSoundPanel::IsEnabled(int id) const { return IsWindowEnabled(Control(id)) != FALSE; }

RECT CVXSoundPanel::ControlRect(int id) const {
  RECT r{};
  GetWindowRect(Control(id), &r);
  // Both corners are mapped from screen coordinates to the current page's client coordinates.
  MapWindowPoints(nullptr, CurrentPage(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool CVXSoundPanel::PressApply() {
  bool ok = SendMessageW(m_hSheet, PSM_APPLY, 0, 0) != FALSE;
  Pump(50);
  return ok;
}

void CVXSoundPanel::Command(UINT id) {
  SendMessageW(CurrentPage(), WM_COMMAND, id, 0);
  Pump(50);
}

void CVXSoundPanel::CloseSheet() {
  if (!m_hSheet) return;
  DestroyWindow(m_hSheet);
  m_hSheet = nullptr;
  Pump(50);
}

bool CVXSoundPanel::CaptureSheet(std::vector<uint8_t>* rgb, int* width, int* height, HWND also) {
  if (!m_hSheet) return false;
  RECT r{};
  if (also) {
    // A popup's own loop is running: no pumping here.
    RECT a{}, s{};
    GetWindowRect(also, &a);
    GetWindowRect(m_hSheet, &s);
    UnionRect(&r, &a, &s);
  } else {
    // The sheet is repainted in full and pumped first, so the screen shows its current state
    // before the copy.
    RedrawWindow(m_hSheet, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump(100);
    GetWindowRect(m_hSheet, &r);
  }
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height makes a top-down DIB, so row 0 is the top of the sheet, the order EncodePng
  // expects.
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = dib != nullptr;
  if (ok) {
    HGDIOBJ old = SelectObject(mem, dib);
    // The copy is taken from the screen, so any window lying over the sheet is captured too.
    ok = BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY) != FALSE;
    // GdiFlush makes sure the blit has reached bits before they are read.
    GdiFlush();
    SelectObject(mem, old);
    const auto* px = static_cast<const uint8_t*>(bits);
    rgb->resize(size_t(w) * h * 3);
    // Each 32-bit DIB pixel is stored as blue, green, red and a fourth byte; this writes red,
    // green, blue and drops the fourth. Rows of 32-bit pixels have no padding, so the pixels can
    // be walked as one run.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      (*rgb)[i * 3] = px[i * 4 + 2];
      (*rgb)[i * 3 + 1] = px[i * 4 + 1];
      (*rgb)[i * 3 + 2] = px[i * 4];
    }
    DeleteObject(dib);
  }
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  *width = w;
  *height = h;
  return ok;
}

bool CVXSoundPanel::Screenshot(const std::string& path, HWND also) {
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  return CaptureSheet(&rgb, &w, &h, also) && WritePngFile(path, static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb);
}
