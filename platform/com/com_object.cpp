/*
 * In table-driven QueryInterface, IID_IUnknown takes the first entry and any other IID takes its
 * first matching entry. A hit is AddRef'd before being returned.
 */
#include "com_object.h"

namespace vxcom {

HRESULT QueryInterfaceFromTable(void* object, std::span<const InterfaceEntry> table, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (table.empty()) return E_NOINTERFACE;
  IUnknown* found = nullptr;
  if (IsEqualIID(riid, IID_IUnknown)) {
    found = table.front().cast(object);
  } else {
    for (const InterfaceEntry& entry : table) {
      if (IsEqualIID(riid, *entry.iid)) {
        found = entry.cast(object);
        break;
      }
    }
  }
  if (!found) return E_NOINTERFACE;
  found->AddRef();
  *ppv = found;
  return S_OK;
}

}  // namespace vxcom
