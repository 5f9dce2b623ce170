/*
 * Loads an APO DLL by path, resolves its DllGetClassObject and DllCanUnloadNow exports, and builds
 * APOs through the DLL's own class factory. CreateRegisteredApo instead asks COM for a class that
 * is already registered, in process. Load has to succeed before Create can return anything. The
 * module handle is held until the CVXApoModule is destroyed, and that frees the DLL.
 */
#include "apo_module.h"

namespace {

template <class Fn>
Fn Export(HMODULE module, const char* name) {
  // GetProcAddress returns a generic FARPROC, so the pointer goes through void* to reach the typed
  // signature; it is null when the export is absent.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

HRESULT CreateRegisteredApo(REFCLSID clsid, IAudioProcessingObject** apo) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioProcessingObject,
                          reinterpret_cast<void**>(apo));
}

CVXApoModule::~CVXApoModule() {
  if (m_module) FreeLibrary(m_module);
}

HRESULT CVXApoModule::Load(const std::wstring& dllPath) {
  // A second Load on the same object is refused so the first handle is not overwritten.
  if (m_module) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  m_module = LoadLibraryW(dllPath.c_str());
  if (!m_module) return HRESULT_FROM_WIN32(GetLastError());
  m_getClassObject = Export<GetClassObjectFn>(m_module, "DllGetClassObject");
  m_canUnloadNow = Export<CanUnloadNowFn>(m_module, "DllCanUnloadNow");
  // Both exports are required; when one is missing, m_module stays set, so a retry gets
  // ERROR_ALREADY_EXISTS and the destructor still frees the DLL.
  if (!m_getClassObject || !m_canUnloadNow) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return S_OK;
}

HRESULT CVXApoModule::Create(REFCLSID clsid, IAudioProcessingObject** apo) {
  if (!apo) return E_POINTER;
  *apo = nullptr;
  if (!m_getClassObject) return E_UNEXPECTED;
  IClassFactory* factory = nullptr;
  HRESULT hr = m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(apo));
  // The factory is released whatever CreateInstance returned, and CreateInstance's own result is
  // what the caller sees.
  factory->Release();
  return hr;
}

// With no DLL loaded there is nothing to keep, so S_OK is reported.
HRESULT CVXApoModule::CanUnloadNow() { return m_canUnloadNow ? m_canUnloadNow() : S_OK; }
