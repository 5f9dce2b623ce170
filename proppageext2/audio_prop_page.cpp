/*
 * A COM shell property-sheet extension for the Sound control panel. AddPages keeps its own copy of
 * the panel's parameters with a reference on the FX property store, makes the deliverable's page,
 * links that page to the copy and to this object, and hands the page to the sheet's add callback.
 * The destructor releases the store reference and deletes the copy and the page. The IDispatch
 * methods report no type information and no members.
 */
#include "audio_prop_page.h"

#include <new>

#include "page_ext_base.h"
#include "page_strings.h"

CVXAudioPropPage::~CVXAudioPropPage() {
  if (m_pParams) {
    // Balances the AddRef that AddPages took on its copy.
    if (m_pParams->pFxProperties) m_pParams->pFxProperties->Release();
    delete m_pParams;
  }
  delete m_pPage;
}

// Defaults to the platform function; the pointer can be replaced.
HPROPSHEETPAGE(WINAPI* g_pfnCreatePropertySheetPage)(LPCPROPSHEETPAGEW) = CreatePropertySheetPageW;

HRESULT CreateAudioPropPage(REFIID riid, void** ppv) { return vxcom::CreateInstance<CVXAudioPropPage>(riid, ppv); }

std::span<const vxcom::InterfaceEntry> CVXAudioPropPage::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {
      VX_INTERFACE_ENTRY_IID(CVXAudioPropPage, IVXAudioPropPage, g_propPageDeliverable.iid),
      VX_INTERFACE_ENTRY_IID(CVXAudioPropPage, IVXAudioPropPage, IID_IDispatch),
      VX_INTERFACE_ENTRY(CVXAudioPropPage, IShellExtInit),
      VX_INTERFACE_ENTRY(CVXAudioPropPage, IShellPropSheetExt)};
  // Both the deliverable's own IID and IID_IDispatch resolve to the IVXAudioPropPage base.
  return table;
}

STDMETHODIMP CVXAudioPropPage::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP CVXAudioPropPage::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

STDMETHODIMP CVXAudioPropPage::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return DISP_E_UNKNOWNNAME; }

STDMETHODIMP CVXAudioPropPage::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}

STDMETHODIMP CVXAudioPropPage::Initialize(PCIDLIST_ABSOLUTE, IDataObject*, HKEY) { return S_OK; }

STDMETHODIMP CVXAudioPropPage::ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) { return S_FALSE; }

STDMETHODIMP CVXAudioPropPage::AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) {
  auto* params = reinterpret_cast<const AudioFXExtensionParams*>(lParam);
  if (!params || !addPage) return E_INVALIDARG;
  // An endpoint that gets no page is not an error: the call succeeds and adds nothing.
  if (!g_propPageDeliverable.offersPage()) return S_OK;
  GetUILanguage();
  std::wstring title = LocalizedString(IDS_PAGE_TITLE);

  // One object serves one dialog: its page keeps pointing at this copy.
  if (m_pParams) return E_UNEXPECTED;
  // The struct copy shares the endpoint-id pointer with the caller; only the property store gets a
  // reference of its own.
  m_pParams = new (std::nothrow) AudioFXExtensionParams(*params);
  if (!m_pParams) return E_OUTOFMEMORY;
  if (m_pParams->pFxProperties) m_pParams->pFxProperties->AddRef();

  CVXPageExtBase* page = g_propPageDeliverable.createPage();
  // When page creation fails, the copied parameters stay until destruction, and a later AddPages
  // then returns E_UNEXPECTED.
  if (!page) return E_OUTOFMEMORY;
  m_pPage = page;
  PROPSHEETPAGEW& psp = page->Description();
  psp.dwFlags |= PSP_USEREFPARENT | PSP_USETITLE;
  psp.pszTitle = title.c_str();
  page->m_pParams = m_pParams;
  page->m_pPropPage = this;

  // Per the header, the platform shows a failure here only when it is out of memory, so every
  // creation failure is reported as E_OUTOFMEMORY.
  HPROPSHEETPAGE handle = g_pfnCreatePropertySheetPage(&psp);
  if (!handle) {
    delete page;
    m_pPage = nullptr;
    return E_OUTOFMEMORY;
  }
  // If the sheet rejects the page, both the handle and the page object are freed, and m_pPage is
  // cleared so the destructor does not free the page again.
  if (!addPage(handle, params->AddPageParam)) {
    DestroyPropertySheetPage(handle);
    delete page;
    m_pPage = nullptr;
    return E_FAIL;
  }
  page->m_bAdded = true;
  // An extra reference is taken once the page is in the sheet, because the page holds a pointer to
  // this object.
  static_cast<IShellPropSheetExt*>(this)->AddRef();
  return S_OK;
}
