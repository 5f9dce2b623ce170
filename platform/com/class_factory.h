// The class factory and the two module exports that serve a table of
// classes: {CLSID, create function}, looked up in table order.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <span>

#include "com_object.h"

namespace vxcom {

using CreateFunction = HRESULT (*)(REFIID riid, void** ppv);

struct ClassEntry {
  const CLSID* clsid;
  CreateFunction create;
};

// DllGetClassObject over `classes`: E_POINTER for a null out pointer,
// CLASS_E_CLASSNOTAVAILABLE for a class the table does not hold.
HRESULT GetClassObject(std::span<const ClassEntry> classes, REFCLSID rclsid, REFIID riid, void** ppv);

// DllCanUnloadNow: S_OK when no object, factory or server lock is alive.
HRESULT CanUnloadNow();

}  // namespace vxcom

// Creates instances of one class; refuses aggregation. A live factory keeps
// the module loaded, as does LockServer(TRUE).
class CVXClassFactory : public IClassFactory {
 public:
  explicit CVXClassFactory(vxcom::CreateFunction create) : m_create(create) {}
  virtual ~CVXClassFactory() = default;

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  vxcom::CreateFunction m_create;
};
