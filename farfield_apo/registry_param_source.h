// The machine's registry (HKLM) as the blocks' parameter source.
#pragma once

#include "param_source.h"

class CRegistryParamSource : public CParamSource {
 public:
  long OpenKey(const wchar_t* path, std::unique_ptr<CParamKey>* key) const override;
};
