// A parameter tree held in memory, for the trees without a registry; names
// and paths match without regard to case, as in the registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "param_source.h"

class CMemoryParamSource : public CParamSource {
 public:
  // Stores `size` bytes under path\name, creating the key.
  void SetValue(const wchar_t* path, const wchar_t* name, const void* data, uint32_t size);
  void SetDword(const wchar_t* path, const wchar_t* name, int32_t value);
  // Creates the key without values.
  void CreateKey(const wchar_t* path);
  void Clear();

  long OpenKey(const wchar_t* path, std::unique_ptr<CParamKey>* key) const override;

  using Values = std::map<std::wstring, std::vector<uint8_t>>;

 private:
  std::map<std::wstring, Values> m_keys;
};
