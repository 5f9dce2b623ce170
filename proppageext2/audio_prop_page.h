// The shell property-sheet extension that the Sound control panel creates
// for an endpoint's properties dialog: it makes the deliverable's page and
// hands it to the sheet.
#pragma once

#include <windows.h>

#include <prsht.h>
#include <shlobj.h>

#include <span>

#include "audio_fx_extension.h"
#include "com_object.h"

class CVXPageExtBase;

// The interface of the class: no methods of its own.
struct IVXAudioPropPage : public IDispatch {};

// What differs between the two page deliverables; each page library defines it.
struct PropPageDeliverable {
  CLSID clsid;
  IID iid;
  CVXPageExtBase* (*createPage)();
  // False: the endpoint gets no page (not a failure).
  bool (*offersPage)();
  // Registration: the ids as the scripts spell them, the AppID's names.
  const wchar_t* clsidText;
  const wchar_t* libidText;
  const wchar_t* appIdName;
  const wchar_t* appIdModule;
};
extern const PropPageDeliverable g_propPageDeliverable;

constexpr UINT IDS_PAGE_TITLE = 101;

// The class's create function: a new object asked for `riid`.
HRESULT CreateAudioPropPage(REFIID riid, void** ppv);

// The sheet-page creation of AddPages, whose failure the platform shows only
// without memory; tests put their own in its place.
extern HPROPSHEETPAGE(WINAPI* g_pfnCreatePropertySheetPage)(LPCPROPSHEETPAGEW);

// Made as CVXComObject<CVXAudioPropPage>, which counts it in the module.
class CVXAudioPropPage : public IVXAudioPropPage, public IShellExtInit, public IShellPropSheetExt {
 public:
  CVXAudioPropPage() = default;
  virtual ~CVXAudioPropPage();

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();
  // IDispatch: the interface has nothing to dispatch.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IShellExtInit
  STDMETHODIMP Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY progId) override;
  // IShellPropSheetExt
  STDMETHODIMP AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM lParam) override;
  STDMETHODIMP ReplacePage(EXPPS pageId, LPFNSVADDPROPSHEETPAGE replace, LPARAM lParam) override;

  AudioFXExtensionParams* m_pParams = nullptr;
  CVXPageExtBase* m_pPage = nullptr;
};
