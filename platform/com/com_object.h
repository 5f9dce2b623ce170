// Reference counting and table-driven QueryInterface for COM classes.
//
// A class lists its interfaces in the order QueryInterface searches them;
// the first entry is the object's identity (what IUnknown returns):
//
//   class CMyApo : public IMyApo, public IAudioSystemEffects {
//    public:
//     static std::span<const vxcom::InterfaceEntry> InterfaceTable() {
//       static const vxcom::InterfaceEntry table[] = {
//           VX_INTERFACE_ENTRY(CMyApo, IMyApo), VX_INTERFACE_ENTRY(CMyApo, IAudioSystemEffects)};
//       return table;
//     }
//   };
//
// and is instantiated as CVXComObject<CMyApo>, which supplies IUnknown and
// counts the object in the module's lock count while it lives.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <new>
#include <span>
#include <utility>

#include "com_module.h"

namespace vxcom {

struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*cast)(void* object);  // object: the implementing class
};

template <class C, class I>
IUnknown* CastTo(void* object) {
  return static_cast<I*>(static_cast<C*>(object));
}

// Searches `table` in order; IID_IUnknown gives the first entry.
HRESULT QueryInterfaceFromTable(void* object, std::span<const InterfaceEntry> table, REFIID riid, void** ppv);

}  // namespace vxcom

#define VX_INTERFACE_ENTRY(Class, Interface) {&__uuidof(Interface), &vxcom::CastTo<Class, Interface>}
#define VX_INTERFACE_ENTRY_IID(Class, Interface, iid) {&(iid), &vxcom::CastTo<Class, Interface>}

template <class T>
class CVXComObject final : public T {
 public:
  template <class... A>
  explicit CVXComObject(A&&... args) : T(std::forward<A>(args)...) {
    vxcom::ModuleLock();
  }
  ~CVXComObject() { vxcom::ModuleUnlock(); }

  CVXComObject(const CVXComObject&) = delete;
  CVXComObject& operator=(const CVXComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return vxcom::QueryInterfaceFromTable(static_cast<T*>(this), T::InterfaceTable(), riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(m_refs.fetch_add(1) + 1); }
  STDMETHODIMP_(ULONG) Release() override {
    long left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> m_refs{0};
};

namespace vxcom {

// A new object holding one reference, or null when memory runs out.
template <class T, class... A>
CVXComObject<T>* CreateObject(A&&... args) {
  auto* object = new (std::nothrow) CVXComObject<T>(std::forward<A>(args)...);
  if (object) object->AddRef();
  return object;
}

// A new object asked for `riid`: the shape of a class factory's create.
template <class T, class... A>
HRESULT CreateInstance(REFIID riid, void** ppv, A&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  CVXComObject<T>* object = CreateObject<T>(std::forward<A>(args)...);
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace vxcom
