// An IPropertyStore held in memory: what the audio engine hands an APO as its
// FX and endpoint stores, and the Sound control panel a page. Safe to use from
// several threads at once.
#pragma once

#include <windows.h>

#include <propsys.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "com_object.h"

class CVXMemoryPropertyStore : public IPropertyStore {
 public:
  CVXMemoryPropertyStore() = default;
  virtual ~CVXMemoryPropertyStore();

  static std::span<const vxcom::InterfaceEntry> InterfaceTable();

  HRESULT SetUInt32(const PROPERTYKEY& key, uint32_t value);
  HRESULT SetString(const PROPERTYKEY& key, const wchar_t* value);
  // True when the key was held.
  bool Remove(const PROPERTYKEY& key);

  // IPropertyStore. GetValue of a key that is not held gives S_OK and VT_EMPTY.
  STDMETHODIMP GetCount(DWORD* count) override;
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
  STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
  STDMETHODIMP Commit() override;

 private:
  struct Entry {
    PROPERTYKEY key;
    PROPVARIANT value;
  };
  Entry* Find(const PROPERTYKEY& key);

  std::mutex m_mutex;
  std::vector<Entry> m_entries;  // in the order the keys were first set
};
