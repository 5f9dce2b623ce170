// RMS compressor with a soft knee: one smoothed gain for all channels, driven
// by the loudest channel's RMS level.
#pragma once

#include "process_block.h"

// The RMS window of one channel: squares in real-time memory and their sum.
struct RmsRing {
  float* buf = nullptr;
  uint32_t len = 0;
  uint32_t pos = 0;  // index of the newest square
  float sum = 0.0f;
};

extern const ParamTable kCompressParams;

class CDynCompress : public CProcessBlock {
 public:
  CDynCompress();
  ~CDynCompress() override;

  long LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                uint32_t channels) override;
  void Process(const float* in, float* out, uint32_t frames) override;
  void Reset() override;

  virtual void UpdateCurve();
  virtual void SetThreshold(float dB) { m_thresholdDb = dB; }
  virtual void SetSoftKnee(float dB) { m_kneeDb = dB; }
  virtual void SetRatio(float ratio) { m_slope = 1.0f / ratio - 1.0f; }
  virtual void SetAttack(float ms) { m_attackCoef = SmoothingCoef(m_stepRate, ms); }
  virtual void SetRelease(float ms) { m_releaseCoef = SmoothingCoef(m_stepRate, ms); }
  virtual void SetRmsWindow(float ms);
  virtual void ProcessFrame(const float* in, float* out);

  // Advances the channel's window by the frame's sample; its level in dB
  // (minus infinity for silence).
  float GetRmsLevel(const float* frame, uint32_t channel);
  // Reads the parameters from an open key and rebuilds the curve.
  void LoadParameters(const CParamKey& key);

 protected:
  CDynCompress(const ParamTable& params);
  long LoadBlock(const CParamSource& source, const wchar_t* rootPath, const wchar_t* subkey,
                 float framesPerSecond, uint32_t channels);
  // Scales the frame by the gain of `gainDb` reached through coefficient c.
  void ApplyGain(const float* in, float* out, float gainDb, float c);
  void PassFrame(const float* in, float* out);

  static constexpr uint32_t kMaxChannels = 4;

  RmsRing m_rmsRings[kMaxChannels];
  uint32_t m_rate = 48000;
  uint32_t m_step = 1;
  uint32_t m_stepRate = 48000;
  float m_slope = -0.9481865f;
  float m_attackCoef = 0.0f;
  float m_releaseCoef = 0.0f;
  float m_thresholdDb = -44.8f;
  float m_kneeDb = 6.0f;
  float m_kneeCoef = 0.0f;
  float m_activeSlope = 0.0f;
  float m_kneeLow = 0.0f;
  float m_kneeHigh = 0.0f;
  float m_gains[kMaxChannels] = {1.0f, 1.0f, 1.0f, 1.0f};
};
