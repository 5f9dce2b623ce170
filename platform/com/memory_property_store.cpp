/*
 * An in-memory IPropertyStore holding a mutex-guarded list of key/value pairs in insertion order.
 * Each stored PROPVARIANT is a deep copy owned by the store and cleared on replacement, removal or
 * destruction. SetUInt32 and SetString build temporary variants and pass them to SetValue, while
 * GetValue copies values back out. Lookups are linear in the number of entries.
 */
#include "memory_property_store.h"

#include <objbase.h>

namespace {

bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) { return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid; }

}  // namespace

CVXMemoryPropertyStore::~CVXMemoryPropertyStore() {
  for (Entry& entry : m_entries) PropVariantClear(&entry.value);
}

std::span<const vxcom::InterfaceEntry> CVXMemoryPropertyStore::InterfaceTable() {
  static const vxcom::InterfaceEntry table[] = {VX_INTERFACE_ENTRY(CVXMemoryPropertyStore, IPropertyStore)};
  return table;
}

// Takes no lock itself, so every caller must already hold m_mutex.
CVXMemoryPropertyStore::Entry* CVXMemoryPropertyStore::Find(const PROPERTYKEY& key) {
  for (Entry& entry : m_entries) {
    if (SameKey(entry.key, key)) return &entry;
  }
  return nullptr;
}

HRESULT CVXMemoryPropertyStore::SetUInt32(const PROPERTYKEY& key, uint32_t value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return SetValue(key, v);
}

HRESULT CVXMemoryPropertyStore::SetString(const PROPERTYKEY& key, const wchar_t* value) {
  if (!value) return E_POINTER;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_LPWSTR;
  v.pwszVal = const_cast<wchar_t*>(value);  // copied by SetValue
  return SetValue(key, v);
}

bool CVXMemoryPropertyStore::Remove(const PROPERTYKEY& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (SameKey(it->key, key)) {
      PropVariantClear(&it->value);
      m_entries.erase(it);
      return true;
    }
  }
  return false;
}

STDMETHODIMP CVXMemoryPropertyStore::GetCount(DWORD* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  *count = static_cast<DWORD>(m_entries.size());
  return S_OK;
}

STDMETHODIMP CVXMemoryPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) {
  if (!key) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index >= m_entries.size()) return E_INVALIDARG;
  *key = m_entries[index].key;
  return S_OK;
}

STDMETHODIMP CVXMemoryPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
  if (!value) return E_POINTER;
  PropVariantInit(value);
  std::lock_guard<std::mutex> lock(m_mutex);
  Entry* entry = Find(key);
  // An absent key still returns S_OK, with the value left VT_EMPTY by the initialization above.
  return entry ? PropVariantCopy(value, &entry->value) : S_OK;
}

STDMETHODIMP CVXMemoryPropertyStore::SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  // The copy is made before locking. A failed copy leaves the store unchanged.
  HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Entry* entry = Find(key)) {
    PropVariantClear(&entry->value);
    entry->value = copy;
  } else {
    // New keys are appended, so GetAt indices follow insertion order, and Remove shifts later
    // indices down by one.
    m_entries.push_back({key, copy});
  }
  return S_OK;
}

// Values live only in memory, so there is nothing to persist.
STDMETHODIMP CVXMemoryPropertyStore::Commit() { return S_OK; }
