/*
 * Boosts quiet signals with the compressor's RMS windows, gain smoothing and curve fields, but
 * drives them from the quietest channel and turns the regions round: levels inside the knee window
 * are raised with the release coefficient, levels below it are cut further with the attack
 * coefficient, and levels above it pass. Because the boost's SetRatio gives a positive slope, a
 * level below the threshold yields a negative gain in dB.
 */
#include "dyn_boost.h"

#include <algorithm>
#include <cmath>

namespace {

VX_RT_CONST const ParamDesc kBoostEntries[] = {
    {L"Threshold", -100.0f, 23.0f, -30.0f, -30.0f, 10.0f},
    {L"SoftKnee", 0.0f, 24.0f, 10.0f, 10.0f, 10.0f},
    {L"Ratio", 1.0f, 100.0f, 5.0f, 5.0f, 10.0f},
    {L"Attack", 0.0f, 10000.0f, 0.0f, 0.0f, 10.0f},
    {L"Release", 0.0f, 10000.0f, 50.0f, 50.0f, 10.0f},
    {L"RMS", 1.0f, 150.0f, 50.0f, 50.0f, 1.0f},
};

}  // namespace

VX_RT_CONST const ParamTable kBoostParams = {kBoostEntries, sizeof kBoostEntries / sizeof kBoostEntries[0]};

CDynBoost::CDynBoost() : CDynCompress(kBoostParams) {
  m_thresholdDb = -63.1f;
  m_kneeDb = 6.09f;
  m_slope = 5.03f;
  SetAttack(103.0f);
  SetRelease(250.0f);
  UpdateCurve();
}

long CDynBoost::LoadData(const CParamSource& source, const wchar_t* rootPath, float framesPerSecond,
                         uint32_t channels) {
  return LoadBlock(source, rootPath, L"Boost", framesPerSecond, channels);
}

VX_RT_CODE void CDynBoost::ProcessFrame(const float* in, float* out) {
  float level = INFINITY;
  for (uint32_t ch = 0; ch < m_channels; ++ch) level = std::min(level, GetRmsLevel(in, ch));
  if (level < m_kneeLow) {
    ApplyGain(in, out, (level - m_thresholdDb) * m_activeSlope, m_attackCoef);
  } else if (level > m_kneeHigh) {
    PassFrame(in, out);
  } else {
    // With the built-in values the knee runs from -69.19 to -57.01 dB and the knee coefficient is
    // 5.03 / 24.36 ≈ 0.2065, so a level at the -63.1 dB threshold gets 6.09² × 0.2065 ≈ 7.7 dB of
    // boost.
    ApplyGain(in, out, (level - m_kneeLow) * m_kneeCoef * (level - m_kneeLow), m_releaseCoef);
  }
}
