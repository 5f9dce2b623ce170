// What both pages share: the back pointers to their owner, the endpoint's
// "disable system effects" property, right-to-left layout, the link, and the
// page's end of life.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <atomic>

#include "audio_fx_extension.h"
#include "property_page.h"

class CVXAudioPropPage;

class CVXPageExtBase : public CVXPropertyPage {
 public:
  CVXPageExtBase(UINT templateId);
  ~CVXPageExtBase() override;

  AudioFXExtensionParams* m_pParams = nullptr;
  CVXAudioPropPage* m_pPropPage = nullptr;
  // Set once the sheet has accepted the page: the owner's reference is then the page's.
  bool m_bAdded = false;

 protected:
  int OnCreate(CREATESTRUCTW*) override;
  void OnDestroy() override;
  void OnRelease() override;

  // E_POINTER without a store; the read's failure; else S_OK.
  HRESULT ReadSysFxDisabled();
  void WriteSysFxDisabled();
  // The endpoint's FX property as a DWORD, when stored as one.
  bool ReadFxDword(const PROPERTYKEY& key, DWORD* out);

  // Link hover and opening; `inclusive` counts the right and bottom edges in.
  void InitLink(int controlId, int inflateX, int inflateY, bool inclusive);
  void TrackLinkHover(POINT pt);
  void ReleaseLinkHover();
  void OpenLink();
  bool OnLinkMouse(UINT msg, LPARAM lParam);
  void ShowItem(int id, bool show) { ShowWindow(Item(id), show ? SW_SHOW : SW_HIDE); }

  // The window the notify thread posts to: set once the dialog is set up,
  // cleared when it goes.
  std::atomic<HWND> m_hNotifyTarget{nullptr};

  int m_bLinkHover = 0;
  int m_bDisabledAtOpen = 0;
  int m_bDisabled = 0;
  HCURSOR m_hLinkCursor = nullptr;
  HCURSOR m_hPrevCursor = nullptr;
  RECT m_rcLink{};
  bool m_bLinkInclusive = false;

 private:
  void GiveBackOwnerReference();
};

constexpr UINT IDC_LINK_CURSOR = 232;
// The shell call that opens the link (VX_PAGE_LINK_ADDRESS, a build setting);
// tests put their own in its place.
extern BOOL(WINAPI* g_pfnShellExecuteEx)(SHELLEXECUTEINFOW*);
