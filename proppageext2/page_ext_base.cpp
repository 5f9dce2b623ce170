/*
 * Base of both property pages. It holds a module lock for as long as the page object lives, and it
 * reads and writes the endpoint's disable-system-effects value through the FX property store. It
 * mirrors the page for right-to-left UI languages and drives a hover-and-click link area. Once the
 * sheet has accepted the page (m_bAdded), the page owns one reference on its CVXAudioPropPage.
 * That reference goes back on OnDestroy or OnRelease, whichever comes first, and the call that
 * comes second finds nothing left to give back.
 */
#include "page_ext_base.h"

#include "audio_prop_page.h"
#include "com_module.h"
#include "fx_property_keys.h"
#include "page_strings.h"

namespace {

// PKEY_AudioEndpoint_Disable_SysFx.
constexpr PROPERTYKEY kDisableSysFx = {
    {0x1da5d803, 0xd492, 0x4edd, {0x8c, 0x23, 0xe0, 0xc0, 0xff, 0xee, 0x7f, 0x0e}}, 5};

}  // namespace

BOOL(WINAPI* g_pfnShellExecuteEx)(SHELLEXECUTEINFOW*) = ShellExecuteExW;

// A live page keeps the module loaded, as its object does.
CVXPageExtBase::CVXPageExtBase(UINT templateId) : CVXPropertyPage(PageModule(), templateId) { vxcom::ModuleLock(); }

CVXPageExtBase::~CVXPageExtBase() { vxcom::ModuleUnlock(); }

int CVXPageExtBase::OnCreate(CREATESTRUCTW*) {
  if (IsRightToLeftLanguage()) {
    // Only the UI language itself decides this, not the string table that was chosen for it.
    SetWindowLongW(GetSafeHwnd(), GWL_EXSTYLE, GetWindowLongW(GetSafeHwnd(), GWL_EXSTYLE) | WS_EX_LAYOUTRTL);
  }
  return 0;
}

void CVXPageExtBase::OnDestroy() {
  // Cleared first so that the notify thread stops posting to a window that is going away.
  m_hNotifyTarget = nullptr;
  GiveBackOwnerReference();
}

void CVXPageExtBase::OnRelease() {
  // A page the sheet refused belongs to AddPages, which deletes it.
  if (!m_bAdded) return;
  // The reference must go back before delete this, because no member can be read after the delete.
  GiveBackOwnerReference();
  delete this;
}

void CVXPageExtBase::GiveBackOwnerReference() {
  CVXAudioPropPage* owner = m_pPropPage;
  // Before the sheet accepts the page there is nothing to give back. Clearing m_pPropPage makes
  // the second of OnDestroy and OnRelease a no-op.
  if (!owner || !m_bAdded) return;
  m_pPropPage = nullptr;
  // The owner forgets the page so it never reaches one that has been deleted.
  owner->m_pPage = nullptr;
  static_cast<IShellPropSheetExt*>(owner)->Release();
}

bool CVXPageExtBase::ReadFxDword(const PROPERTYKEY& key, DWORD* out) {
  if (!m_pParams || !m_pParams->pFxProperties) return false;
  PROPVARIANT value;
  PropVariantInit(&value);
  // A value stored as any type other than VT_UI4 counts as absent and leaves *out untouched.
  bool ok = SUCCEEDED(m_pParams->pFxProperties->GetValue(key, &value)) && value.vt == VT_UI4;
  if (ok) *out = value.ulVal;
  PropVariantClear(&value);
  return ok;
}

HRESULT CVXPageExtBase::ReadSysFxDisabled() {
  // Reset first, so a missing or mistyped value reads as not disabled.
  m_bDisabledAtOpen = 0;
  if (!m_pParams || !m_pParams->pFxProperties) return E_POINTER;
  PROPVARIANT value;
  PropVariantInit(&value);
  HRESULT hr = m_pParams->pFxProperties->GetValue(kDisableSysFx, &value);
  if (SUCCEEDED(hr) && value.vt == VT_UI4) m_bDisabledAtOpen = value.ulVal != 0;
  PropVariantClear(&value);
  // The page's working copy starts equal to the value read at opening.
  m_bDisabled = m_bDisabledAtOpen;
  // A stored value that is not VT_UI4 still gives S_OK, as not disabled.
  return FAILED(hr) ? hr : S_OK;
}

void CVXPageExtBase::WriteSysFxDisabled() {
  if (!m_pParams || !m_pParams->pFxProperties) return;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = m_bDisabled ? 1 : 0;
  m_pParams->pFxProperties->SetValue(kDisableSysFx, value);
}

void CVXPageExtBase::InitLink(int controlId, int inflateX, int inflateY, bool inclusive) {
  m_hLinkCursor = LoadCursorW(PageModule(), MAKEINTRESOURCEW(IDC_LINK_CURSOR));
  GetWindowRect(Item(controlId), &m_rcLink);
  // Converts screen coordinates into the page's client coordinates, which is what mouse messages
  // carry.
  MapWindowPoints(nullptr, GetSafeHwnd(), reinterpret_cast<POINT*>(&m_rcLink), 2);
  InflateRect(&m_rcLink, inflateX, inflateY);
  m_bLinkInclusive = inclusive;
  m_bLinkHover = 0;
}

void CVXPageExtBase::TrackLinkHover(POINT pt) {
  // PtInRect leaves out the right and bottom edges. For a rect with left 0 and right 10, x = 10 is
  // inside only when inclusive.
  bool inside = m_bLinkInclusive ? (pt.x >= m_rcLink.left && pt.x <= m_rcLink.right && pt.y >= m_rcLink.top &&
                                    pt.y <= m_rcLink.bottom)
                                 : PtInRect(&m_rcLink, pt) != FALSE;
  if (m_bLinkHover && !inside) {
    ReleaseLinkHover();
  } else if (!m_bLinkHover && inside) {
    // Capturing the mouse keeps WM_MOUSEMOVE arriving after the pointer leaves the area. That is
    // how the leave is seen and the previous cursor put back.
    m_hPrevCursor = SetCursor(m_hLinkCursor);
    SetCapture(GetSafeHwnd());
    m_bLinkHover = 1;
  }
}

void CVXPageExtBase::ReleaseLinkHover() {
  ReleaseCapture();
  SetCursor(m_hPrevCursor);
  m_bLinkHover = 0;
}

void CVXPageExtBase::OpenLink() {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.lpVerb = L"open";
  info.lpFile = VX_PAGE_LINK_ADDRESS;
  info.nShow = SW_SHOW;
  g_pfnShellExecuteEx(&info);
}

bool CVXPageExtBase::OnLinkMouse(UINT msg, LPARAM lParam) {
  // The signed casts keep coordinates left of or above the client area negative while the mouse is
  // captured.
  POINT pt{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  if (msg == WM_MOUSEMOVE) {
    TrackLinkHover(pt);
  } else if (msg == WM_LBUTTONUP && m_bLinkHover) {
    ReleaseLinkHover();
    OpenLink();
  }
  return false;  // the default handling follows
}
