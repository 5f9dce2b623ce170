// A fixed gain in dB.
#pragma once

#include "process_block.h"

extern const ParamTable kGainParams;

class CGain : public CProcessBlock {
 public:
  CGain();

  long LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                uint32_t channels) override;
  void Process(const float* in, float* out, uint32_t frames) override;

 private:
  // The clamped gain in dB; m_gainLin holds 10^(dB/20), and stays 1 until LoadData succeeds.
  float m_gainDb = 0.0f;
  float m_gainLin = 1.0f;
};
