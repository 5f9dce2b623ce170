/*
 * Holds parameter keys in nested maps keyed by lowercased path and name, with each value stored as
 * raw bytes; OpenKey returns a key object that reads the source's own map, and QueryValue answers
 * with the registry's status codes.
 */
#include "memory_param_source.h"

#include <cstring>
#include <cwctype>

namespace {

// Lowercases the text with towlower so that lookups ignore case: "Gain" and "gain" reach the same
// entry.
std::wstring Folded(const wchar_t* text) {
  std::wstring folded(text);
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return folded;
}

class CMemoryParamKey : public CParamKey {
 public:
  explicit CMemoryParamKey(const CMemoryParamSource::Values& values) : m_values(values) {}

  long QueryValue(const wchar_t* name, void* data, uint32_t* size) const override {
    const auto it = m_values.find(Folded(name));
    if (it == m_values.end()) return paramstatus::kNotFound;
    const uint32_t length = static_cast<uint32_t>(it->second.size());
    const uint32_t room = *size;
    *size = length;
    if (length > room) return paramstatus::kMoreData;
    if (length) std::memcpy(data, it->second.data(), length);
    return paramstatus::kOk;
  }

 private:
  // Refers to the source's map rather than a copy, so the key must not outlive the source or be
  // used across a Clear.
  const CMemoryParamSource::Values& m_values;
};

}  // namespace

void CMemoryParamSource::SetValue(const wchar_t* path, const wchar_t* name, const void* data, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  m_keys[Folded(path)][Folded(name)].assign(bytes, bytes + size);
}

void CMemoryParamSource::SetDword(const wchar_t* path, const wchar_t* name, int32_t value) {
  SetValue(path, name, &value, sizeof value);
}

// operator[] inserts an empty value map, so the key can be opened while none of its values can be
// found.
void CMemoryParamSource::CreateKey(const wchar_t* path) { m_keys[Folded(path)]; }

void CMemoryParamSource::Clear() { m_keys.clear(); }

long CMemoryParamSource::OpenKey(const wchar_t* path, std::unique_ptr<CParamKey>* key) const {
  const auto it = m_keys.find(Folded(path));
  if (it == m_keys.end()) return paramstatus::kNotFound;
  *key = std::make_unique<CMemoryParamKey>(it->second);
  return paramstatus::kOk;
}
