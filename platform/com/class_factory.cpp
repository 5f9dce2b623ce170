/*
 * Serves a module's class table. GetClassObject searches for the CLSID in table order and wraps
 * that entry's create function in a new CVXClassFactory, whose CreateInstance calls it for each
 * object. Live factories, objects and LockServer locks all feed the module lock count that
 * CanUnloadNow reads.
 */
#include "class_factory.h"

#include "com_module.h"
#include "com_object.h"

std::span<const vxcom::InterfaceEntry> CVXClassFactory::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CVXClassFactory, IClassFactory)};
  return table;
}

STDMETHODIMP CVXClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // *ppv is already null here, so a refused aggregation hands back no pointer.
  if (outer) return CLASS_E_NOAGGREGATION;
  return m_create(riid, ppv);
}

STDMETHODIMP CVXClassFactory::LockServer(BOOL lock) {
  if (lock) {
    vxcom::ModuleLock();
  } else {
    vxcom::ModuleUnlock();
  }
  return S_OK;
}

namespace vxcom {

HRESULT GetClassObject(std::span<const ClassEntry> classes, REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const ClassEntry& entry : classes) {
    if (IsEqualCLSID(rclsid, *entry.clsid)) return CreateInstance<CVXClassFactory>(riid, ppv, entry.create);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

}  // namespace vxcom
