// Level-window boost: the quietest channel's RMS level inside the window
// around the threshold is raised; below the window it is expanded downwards.
#pragma once

#include "dyn_compress.h"

extern const ParamTable kBoostParams;

class CDynBoost : public CDynCompress {
 public:
  CDynBoost();
  ~CDynBoost() override = default;

  long LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                uint32_t channels) override;
  void SetRatio(float ratio) override { m_slope = ratio - 1.0f; }
  void ProcessFrame(const float* in, float* out) override;
};
