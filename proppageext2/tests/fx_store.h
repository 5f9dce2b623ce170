// An endpoint's FX property store as a test arranges it.
#pragma once

#include <windows.h>

#include <propsys.h>

#include <atomic>
#include <cstdint>
#include <vector>

// An in-memory IPropertyStore for tests. Entries sit in a vector, found by a linear key search and
// kept in insertion order. The reference count starts at 1, so the creator owns the first
// reference, and the Release that reaches zero deletes the object, which therefore must come from
// new.
class TestFxStore : public IPropertyStore {
 public:
  TestFxStore() = default;
  virtual ~TestFxStore() {
    // Each entry owns its PROPVARIANT copy, so clearing frees whatever heap data the copy holds.
    for (auto& e : m_entries) PropVariantClear(&e.value);
  }
  void SetUInt32(const PROPERTYKEY& key, uint32_t v) {
    PROPVARIANT p;
    PropVariantInit(&p);
    p.vt = VT_UI4;
    p.ulVal = v;
    // Goes through SetValue, so a second call for the same key replaces the first in place.
    SetValue(key, p);
  }
  // The DWORD held for `key`, or `fallback`.
  uint32_t UInt32(const PROPERTYKEY& key, uint32_t fallback) {
    // A key held with a type other than VT_UI4 also yields `fallback`.
    for (auto& e : m_entries)
      if (IsEqualPropertyKey(e.key, key) && e.value.vt == VT_UI4) return e.value.ulVal;
    return fallback;
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyStore) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetCount(DWORD* n) override {
    *n = static_cast<DWORD>(m_entries.size());
    return S_OK;
  }
  STDMETHODIMP GetAt(DWORD i, PROPERTYKEY* key) override {
    if (i >= m_entries.size()) return E_INVALIDARG;
    *key = m_entries[i].key;
    return S_OK;
  }
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* v) override {
    // A missing key leaves `v` VT_EMPTY and still returns S_OK, as a store with no value for it
    // would.
    PropVariantInit(v);
    for (auto& e : m_entries)
      if (IsEqualPropertyKey(e.key, key)) return PropVariantCopy(v, &e.value);
    return S_OK;
  }
  STDMETHODIMP SetValue(REFPROPERTYKEY key, REFPROPVARIANT v) override {
    for (auto& e : m_entries) {
      if (IsEqualPropertyKey(e.key, key)) {
        // The old value is cleared first so its data is freed before the copy overwrites it.
        PropVariantClear(&e.value);
        return PropVariantCopy(&e.value, &v);
      }
    }
    // The value is pushed zeroed, then initialised and filled in place.
    m_entries.push_back({key, {}});
    PropVariantInit(&m_entries.back().value);
    return PropVariantCopy(&m_entries.back().value, &v);
  }
  // Nothing persists; values live only as long as this object.
  STDMETHODIMP Commit() override { return S_OK; }
  // Lets a test check how many references the page still holds.
  ULONG Refs() const { return m_refs; }

 private:
  struct Entry {
    PROPERTYKEY key;
    PROPVARIANT value;
  };
  std::atomic<ULONG> m_refs{1};
  std::vector<Entry> m_entries;
};
