// The registry values of one block: each names a parameter, its range and
// default in the parameter's own unit, and the scale the registry holds it in.
#pragma once

#include <cstdint>

#include "param_source.h"

struct ParamDesc {
  const wchar_t* name;  // matched without regard to case
  float min;
  float max;
  float def;
  float defCopy;  // kept for the table's layout; unused
  float scale;    // the registry holds the parameter times this
};

struct ParamTable {
  const ParamDesc* entries;
  uint32_t count;
};

// The value's first four bytes as a signed integer, whatever its type; the
// fallback when it is missing or longer than four bytes.
float ReadParam(const ParamTable* table, const CParamKey& key, const wchar_t* name, float fallback);

// value / scale, or the default when that lies outside the range; unchanged
// without a table or a descriptor of that name.
float ClampParam(const ParamTable* table, const wchar_t* name, float value);

// ClampParam(ReadParam(..., 0)): how every block reads a parameter.
float LoadParam(const ParamTable* table, const CParamKey& key, const wchar_t* name);

// The value as an integer, 0 when missing.
int32_t ReadParamInt(const ParamTable* table, const CParamKey& key, const wchar_t* name);
