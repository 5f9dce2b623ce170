// Peak limiter: per-frame peaks of blocks of 16 frames pull a smoothed gain
// towards threshold / peak.
#pragma once

#include "process_block.h"

extern const ParamTable kLimitParams;

class CDynLimit : public CProcessBlock {
 public:
  CDynLimit();
  ~CDynLimit() override;

  long LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                uint32_t channels) override;
  void Process(const float* in, float* out, uint32_t frames) override;
  void Reset() override;
  virtual void ProcessBlock(const float* in, float* out, uint32_t frames);

  void LoadParameters(const CParamKey& key);
  // The coefficients depend on m_rate, so they follow the stream only once LoadData has set it.
  void SetAttack(float ms) { m_attackCoef = SmoothingCoef(m_rate, ms); }
  void SetRelease(float ms) { m_releaseCoef = SmoothingCoef(m_rate, ms); }

 private:
  // Real-time heap buffer from LoadData, reused in each block first for peaks, then for gains.
  float* m_peaks = nullptr;
  // Smoothed gain carried across blocks; Reset sets it to 0.
  float m_gain = 1.0f;
  uint32_t m_rate = 48000;
  // Frames per ProcessBlock call.
  uint32_t m_blockFrames = 16;
  float m_attackCoef = 0.0f;
  float m_releaseCoef = 0.0f;
  float m_threshold = 0.0f;
};
