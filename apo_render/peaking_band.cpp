#include "peaking_band.h"

#include <cmath>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// A band acts only while its centre plus this share of its width stays
// below half the sample rate.
constexpr float kWidthShare = 2.646f;

// The speaker page's range: within it no finite sample can overflow the
// design or the cascade.
constexpr float kMaxGainDb = 12.0f;

float UsableGain(float g) {
  if (!std::isfinite(g)) {
    return 0.0f;
  }
  return g > kMaxGainDb ? kMaxGainDb : (g < -kMaxGainDb ? -kMaxGainDb : g);
}

}  // namespace

CVXPeakingBand::CVXPeakingBand(float g, float centreHz, float bandwidthHz, float rate)
    : sampleRate(rate), centre(kTwoPi * centreHz), bandwidth(kTwoPi * bandwidthHz), gainDb(UsableGain(g)) {
  const float fc = centre * 0.5f / kPi;
  const float fb = bandwidth * 0.5f / kPi;
  aboveNyquist = fb / kWidthShare + fc > sampleRate / 2.0f;
  d = -std::cos(centre / sampleRate);
  const float t = std::tan((bandwidth / sampleRate) * 0.5f);
  aBoost = (t - 1.0f) / (t + 1.0f);
  Design();
}

void CVXPeakingBand::SetGain(float g) {
  g = UsableGain(g);
  if (g == gainDb) {
    return;
  }
  gainDb = g;
  Design();
}

void CVXPeakingBand::Design() {
  V0 = std::pow(10.0f, gainDb / 20.0f);
  H0 = V0 - 1.0f;
  const float t = std::tan((bandwidth / sampleRate) * 0.5f);
  aCut = (t - V0) / (t + V0);
  a = V0 < 1.0f ? aCut : aBoost;
  const float half = (1.0f + a) * H0 / 2.0f;
  b0 = 1.0f + half;
  b1 = d * (1.0f - a);
  b2 = -a - half;
  a1 = d * (1.0f - a);
  a2 = -a;
}
