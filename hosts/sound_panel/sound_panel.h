// Plays the Sound control panel's part for a page DLL: loads it, creates its
// class, hands it an endpoint and its FX property store, shows the sheet and
// drives its controls as a user would, with screenshots of what it shows.
#pragma once

#include <windows.h>

#include <prsht.h>
#include <propsys.h>
#include <shlobj.h>

#include <string>
#include <vector>

class CVXSoundPanel {
 public:
  CVXSoundPanel() = default;
  ~CVXSoundPanel();
  CVXSoundPanel(const CVXSoundPanel&) = delete;
  CVXSoundPanel& operator=(const CVXSoundPanel&) = delete;

  bool Load(const std::wstring& dllPath);
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  HRESULT CanUnloadNow();

  // Creates the class from the loaded DLL and calls Initialize.
  HRESULT CreateExtension(REFCLSID clsid);
  // An object made by other means; takes over the caller's reference.
  void UseExtension(IShellPropSheetExt* extension) { m_pExtension = extension; }
  // `acceptPages` false makes the sheet refuse every page.
  HRESULT AddPages(IPropertyStore* fx, const wchar_t* endpointId, bool acceptPages = true);
  size_t PageCount() const { return m_pages.size(); }
  // Drops the class object; the pages keep their own reference.
  void ReleaseExtension();
  IShellPropSheetExt* Extension() const { return m_pExtension; }

  // A modeless sheet of the added pages; null when it could not be made.
  HWND ShowSheet(const wchar_t* caption);
  HWND Sheet() const { return m_hSheet; }
  HWND CurrentPage() const;
  HWND Control(int id) const { return GetDlgItem(CurrentPage(), id); }
  // Handles the sheet's messages for `ms`, at least one round.
  void Pump(DWORD ms);
  // Pumps until `done` or `ms` ran out; returns done().
  template <class Done>
  bool PumpUntil(Done done, DWORD ms) {
    ULONGLONG end = GetTickCount64() + ms;
    while (!done()) {
      if (GetTickCount64() >= end) return false;
      Pump(10);
    }
    return true;
  }

  void Click(int id);
  // Moves a trackbar as a drag does: positions on the way, then the end.
  void DragSlider(int id, int position);
  bool IsChecked(int id) const;
  int SliderPosition(int id) const;
  bool IsShown(int id) const;
  bool IsEnabled(int id) const;
  // The control's rectangle in the page's client coordinates.
  RECT ControlRect(int id) const;
  bool PressApply();
  // Chooses a command of the page as a menu choice does.
  void Command(UINT id);
  // Destroys the sheet and its pages.
  void CloseSheet();

  // The sheet as the screen shows it, as PNG; with `also`, the rectangle
  // that holds both (a popup menu of the page, say).
  bool Screenshot(const std::string& path, HWND also = nullptr);
  // The pixels, top row first, 3 bytes each.
  bool CaptureSheet(std::vector<uint8_t>* rgb, int* width, int* height, HWND also = nullptr);

 private:
  static BOOL CALLBACK AddPage(HPROPSHEETPAGE page, LPARAM self);

  HMODULE m_hModule = nullptr;
  IShellPropSheetExt* m_pExtension = nullptr;
  std::vector<HPROPSHEETPAGE> m_pages;
  bool m_bAccept = true;
  HWND m_hSheet = nullptr;
};
