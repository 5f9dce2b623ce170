/*
 * Finds a parameter's descriptor by its name regardless of case and turns a key's raw value into a
 * scaled, range-checked float; LoadParam chains the read and the clamp.
 */
#include "param_table.h"

#include <cwctype>

namespace {

// Walks both strings together and treats them as equal only when both end at the same point, so
// "Gain" does not match "GaindB".
bool SameName(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(static_cast<wint_t>(*a)) != std::towlower(static_cast<wint_t>(*b))) return false;
  return *a == *b;
}

const ParamDesc* FindParam(const ParamTable* table, const wchar_t* name) {
  if (!table) return nullptr;
  for (uint32_t i = 0; i < table->count; ++i)
    if (SameName(table->entries[i].name, name)) return &table->entries[i];
  return nullptr;
}

// Zeroed first, so a shorter value leaves its missing bytes at zero.
bool Read4(const CParamKey& key, const wchar_t* name, int32_t* value) {
  int32_t data = 0;
  uint32_t size = sizeof data;
  if (key.QueryValue(name, &data, &size) != paramstatus::kOk) return false;
  *value = data;
  return true;
}

}  // namespace

float ReadParam(const ParamTable*, const CParamKey& key, const wchar_t* name, float fallback) {
  int32_t value = 0;
  return Read4(key, name, &value) ? static_cast<float>(value) : fallback;
}

float ClampParam(const ParamTable* table, const wchar_t* name, float value) {
  const ParamDesc* desc = FindParam(table, name);
  if (!desc) return value;
  const float v = value / desc->scale;
  // With Gain's table (scale 10, range -50 to 50, default 0): a stored -500 gives -50, which is
  // kept, and 501 gives 50.1, which is replaced by 0.
  return (v < desc->min || v > desc->max) ? desc->def : v;
}

float LoadParam(const ParamTable* table, const CParamKey& key, const wchar_t* name) {
  // A missing or unreadable value reads as 0 before the clamp, so it ends as 0 when 0 lies in
  // range and as the default otherwise.
  return ClampParam(table, name, ReadParam(table, key, name, 0.0f));
}

int32_t ReadParamInt(const ParamTable*, const CParamKey& key, const wchar_t* name) {
  int32_t value = 0;
  return Read4(key, name, &value) ? value : 0;
}
