#include "spectral_noise_estimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "spectral_suppressor.h"

namespace {

// Frames that seed the minima instead of tracking them, and the length of
// one sub-window of the minimum search.
constexpr int kSeedFrames = 15;
constexpr int kSubWindow = 15;
constexpr int kTonalStartFrame = 120;
constexpr float kGuard = 1e-10f;
constexpr float kMinimumCap = 2.0f;

// Three-tap smoothing over the bins; taps outside the spectrum are left out,
// without renormalising.
template <typename Value>
float Smooth3At(const float* kernel, int k, int bins, Value value) {
  float s = 0.0f;
  if (k > 0) {
    s = kernel[1] * value(k - 1);
  }
  s = s + kernel[2] * value(k);
  if (k + 1 < bins) {
    s = s + kernel[3] * value(k + 1);
  }
  return s;
}

void Smooth3(const float* kernel, const float* a, float* out, int bins) {
  for (int k = 0; k < bins; ++k) {
    out[k] = Smooth3At(kernel, k, bins, [a](int j) { return a[j]; });
  }
}

void Copy(float* to, const float* from, int bins) { std::memcpy(to, from, sizeof(float) * static_cast<size_t>(bins)); }

void KeepMinimum(float* minimum, const float* value, int bins) {
  for (int k = 0; k < bins; ++k) {
    minimum[k] = std::min(minimum[k], value[k]);
  }
}

// Drops the oldest of the stored sub-window minima, appends `newest` and
// returns in `minimum` the least of 2.0 and every slot.
void ShiftStore(float* store, int slots, const float* newest, float* minimum, int bins) {
  const size_t row = sizeof(float) * static_cast<size_t>(bins);
  std::memmove(store, store + bins, row * static_cast<size_t>(slots - 1));
  std::memcpy(store + (slots - 1) * bins, newest, row);
  for (int k = 0; k < bins; ++k) {
    float m = kMinimumCap;
    for (int slot = 0; slot < slots; ++slot) {
      m = std::min(m, store[slot * bins + k]);
    }
    minimum[k] = m;
  }
}

}  // namespace

namespace vxnoise {

float Likelihood(float snrDb) {
  if (snrDb <= -10.0f) {
    return 0.005f;
  }
  if (snrDb >= -5.0f) {
    return 1.0f;
  }
  return 0.005f + 0.995f * (snrDb + 10.0f) / 5.0f;
}

float ToDb(float x) { return x > 0.0f ? 10.0f * std::log10(x) : -100.0f; }

float PresenceGivenAbsence(float q, float xi, float v) {
  return 1.0f / (1.0f + q / (1.0f - q) * (1.0f + xi) * std::exp(-v));
}

float SpeechPresence(float q, float xi, float v) { return q < 0.9f ? PresenceGivenAbsence(q, xi, v) : 0.0f; }

float GainUnderPresence(float xi, float v) {
  if (v > 4.0f) {
    return xi / (1.0f + xi);
  }
  if (v <= 0.0f) {
    return 1.0f;
  }
  const double vd = v;
  double term = 1.0;
  double series = 0.0;
  for (int n = 1; n <= 9; ++n) {
    term = -term * vd / n;
    series += term / n;
  }
  const float halfExpIntegral = static_cast<float>(std::exp(-0.5 * (std::log(vd) + 0.577215 + series)));
  return xi / (1.0f + xi) * halfExpIntegral;
}

}  // namespace vxnoise

void CVXSpectralSuppressor::EstimateNoiseAndGain() {
  const bool firstFrame = frameCount == 1;
  for (int k = 0; k < bins; ++k) {
    power[k] = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  }
  if (firstFrame) {
    Copy(noisePsd, power, bins);
  }
  UpdateSnr();
  TrackMinima();
  UpdateNoise();
  RestartSubWindow();
  for (int k = 0; k < bins; ++k) {
    noisePsd[k] = 1.4685f * noisePsdAvg[k];
    priorSnrSmoothed[k] = alphaXi * priorSnrSmoothed[k] + (1.0f - alphaXi) * priorSnr[k];
  }
  const float frameLikelihood = FrameLikelihood();
  AverageSnr();
  ComputeGains(frameLikelihood);
}

void CVXSpectralSuppressor::UpdateSnr() {
  for (int k = 0; k < bins; ++k) {
    const float gamma = power[k] / std::max(noisePsd[k], kGuard);
    const float xi = std::max(alphaEta * prevGainGamma[k] + (1.0f - alphaEta) * std::max(gamma - 1.0f, 0.0f),
                              minPriorSnr);
    postSnr[k] = gamma;
    priorSnr[k] = xi;
    vParam[k] = gamma * xi / (xi + 1.0f);
  }
}

void CVXSpectralSuppressor::TrackMinima() {
  const bool firstFrame = frameCount == 1;
  const bool seeding = frameCount < kSeedFrames;
  float* const S = smoothedPsd;
  float* const condS = condPsd;

  Smooth3(kernel3, power, freqSmoothedPsd, bins);
  if (firstFrame) {
    Copy(powerSmoothed, power, bins);
    Copy(S, freqSmoothedPsd, bins);
    Copy(condS, freqSmoothedPsd, bins);
    Copy(noisePsdAvg, power, bins);
  } else {
    for (int k = 0; k < bins; ++k) {
      S[k] = alphaS * S[k] + (1.0f - alphaS) * freqSmoothedPsd[k];
    }
  }
  if (seeding) {
    Copy(minPsd, S, bins);
    Copy(minSub, S, bins);
  } else {
    KeepMinimum(minPsd, S, bins);
    KeepMinimum(minSub, S, bins);
  }

  // Second iteration: smooth only over bins that look speech-free.
  for (int k = 0; k < bins; ++k) {
    indicator[k] = (power[k] < 7.6359997f * minPsd[k] && S[k] < 2.7721999f * minPsd[k]) ? 1.0f : 0.0f;
  }
  Smooth3(kernel3, indicator, indicatorSmoothed, bins);
  Copy(condPsdF, condS, bins);
  for (int k = 0; k < bins; ++k) {
    if (indicatorSmoothed[k] != 0.0f) {
      const float* I = indicator;
      const float* Y = power;
      condPsdF[k] = Smooth3At(kernel3, k, bins, [I, Y](int j) { return I[j] * Y[j]; }) / indicatorSmoothed[k];
    }
  }
  if (seeding) {
    Copy(condS, S, bins);
    Copy(minPsdT, S, bins);
    Copy(minSubT, S, bins);
  } else {
    for (int k = 0; k < bins; ++k) {
      condS[k] = alphaS * condS[k] + (1.0f - alphaS) * condPsdF[k];
    }
    KeepMinimum(minPsdT, condS, bins);
    KeepMinimum(minSubT, condS, bins);
  }
}

void CVXSpectralSuppressor::UpdateNoise() {
  const bool seeding = frameCount < kSeedFrames;
  for (int k = 0; k < bins; ++k) {
    float q = 1.0f;
    float p = 0.0f;
    const float g = power[k] / 1.66f / std::max(minPsdT[k], kGuard);
    const float z = smoothedPsd[k] / 1.66f / std::max(minPsdT[k], kGuard);
    if (g > 1.0f && g < 3.0f && z < 1.67f) {
      q = (3.0f - g) * 0.5f;
      p = vxnoise::PresenceGivenAbsence(q, priorSnr[k], vParam[k]);
    } else if (g >= 3.0f || z >= 1.67f) {
      q = 0.0f;
      p = 1.0f;
    }
    gammaMinT[k] = g;
    zetaT[k] = z;
    absenceProbT[k] = q;
    presenceProbT[k] = p;
    const float a = alphaD + (1.0f - alphaD) * p;
    alphaDt[k] = a;
    noisePsdAvg[k] = a * noisePsdAvg[k] + (1.0f - a) * power[k];

    if (seeding) {
      slowNoisePsd[k] = noisePsdAvg[k];
    } else {
      const float t = 0.99f + 0.0099999905f * p;
      slowNoisePsd[k] = t * slowNoisePsd[k] + (1.0f - t) * power[k];
    }
  }
}

void CVXSpectralSuppressor::RestartSubWindow() {
  subCount += 1;
  if (subCount < kSubWindow) {
    return;
  }
  subCount = 0;
  if (frameCount == kSeedFrames) {
    for (int slot = 0; slot < kMinStoreSlots; ++slot) {
      Copy(minStore + slot * bins, smoothedPsd, bins);
      Copy(minStoreT + slot * bins, condPsd, bins);
    }
    return;
  }
  ShiftStore(minStore, kMinStoreSlots, minSub, minPsd, bins);
  ShiftStore(minStoreT, kMinStoreSlots, minSubT, minPsdT, bins);
  Copy(minSub, smoothedPsd, bins);
  Copy(minSubT, condPsd, bins);
}

float CVXSpectralSuppressor::FrameLikelihood() {
  float sum = 0.0f;
  for (int k = binLow - 1; k <= binHigh - 1; ++k) {
    sum += priorSnrSmoothed[k];
  }
  const float frameSnr = sum / static_cast<float>(binHigh - binLow + 1);
  const float previousSnr = prevFrameSnr;
  prevFrameSnr = frameSnr;
  const float frameDb = frameSnr > 0.0f ? 10.0f * std::log10(frameSnr) : -100.0f;

  if (frameDb <= -10.0f) {
    return 0.005f;
  }
  if (frameSnr >= previousSnr) {
    peakFrameSnrDb = std::min(std::max(frameDb, 0.0f), 10.0f);
    return 1.0f;
  }
  if (frameDb >= peakFrameSnrDb - 5.0f) {
    return 1.0f;
  }
  if (frameDb <= peakFrameSnrDb - 10.0f) {
    return 0.005f;
  }
  return 0.005f + 0.995f * (frameDb - peakFrameSnrDb + 10.0f) / 5.0f;
}

void CVXSpectralSuppressor::AverageSnr() {
  const float* xs = priorSnrSmoothed;
  Smooth3(kernelLocal, xs, snrLocal, bins);
  for (int k = 0; k < bins; ++k) {
    float s = 0.0f;
    for (int n = std::max(k - bins + 1, -15); n <= std::min(k, 15); ++n) {
      s += xs[k - n] * kernelGlobal[n + 16];
    }
    snrGlobal[k] = s;
  }
  for (int k = 0; k < bins; ++k) {
    snrLocalDb[k] = vxnoise::ToDb(snrLocal[k]);
    snrGlobalDb[k] = vxnoise::ToDb(snrGlobal[k]);
    pLocal[k] = vxnoise::Likelihood(snrLocalDb[k]);
    pGlobal[k] = vxnoise::Likelihood(snrGlobalDb[k]);
  }

  // Frames whose speech band looks empty, and steady tones, count as noise.
  const int bandLast = std::min(bin500 + bin3500 - 4, bins - 1);
  float bandSum = 0.0f;
  for (int k = 2; k <= bandLast; ++k) {
    bandSum += pLocal[k];
  }
  const float bandMean = bandSum / static_cast<float>(std::max(bandLast - 2, 1));
  if (bandMean < 0.25f) {
    for (int k = bin500 - 1; k <= bin3500 - 1; ++k) {
      pLocal[k] = 0.005f;
    }
  }
  if (bandMean < 0.5f && frameCount > kTonalStartFrame) {
    const float* L = slowNoisePsd;
    for (int j = 7; j <= bins - 9; ++j) {
      if (L[j] > 2.5f * (L[j - 2] + L[j + 2])) {
        pLocal[j - 1] = pLocal[j] = pLocal[j + 1] = 0.005f;
      }
    }
  }
}

void CVXSpectralSuppressor::ComputeGains(float frameLikelihood) {
  for (int k = 0; k < bins; ++k) {
    absenceProb[k] = std::min(1.0f - pLocal[k] * pGlobal[k] * frameLikelihood, 0.998f);
  }
  UpdateSnr();
  for (int k = 0; k < bins; ++k) {
    presenceProb[k] = vxnoise::SpeechPresence(absenceProb[k], priorSnr[k], vParam[k]);
    gainH1[k] = vxnoise::GainUnderPresence(priorSnr[k], vParam[k]);
  }

  for (int k = 0; k < bins; ++k) {
    float e = kMinimumCap;
    for (int j = std::max(0, k - 3); j <= std::min(bins - 1, k + 3); ++j) {
      e = std::min(e, minPsdT[j]);
    }
    floorPsd[k] = 2.49f * e;
    powerSmoothed[k] = 0.2f * power[k] + 0.8f * powerSmoothed[k];
    // Digital silence drives the smoothed power to 0: the floor is then 0, not 0/0.
    minGain[k] = powerSmoothed[k] > 0.0f ? std::sqrt(floorPsd[k] / powerSmoothed[k]) * minGainAmp : 0.0f;
    const float p = presenceProb[k];
    gain[k] = std::pow(minGain[k], 1.0f - p) * std::pow(gainH1[k], p);
    prevGainGamma[k] = gainH1[k] * gainH1[k] * postSnr[k];
    if (k <= 2 || k == bins - 1) {
      gainedSpectrum[k] = Complex{0.0f, 0.0f};
    } else {
      gainedSpectrum[k] = Complex{spectrum[k].re * gain[k], spectrum[k].im * gain[k]};
    }
  }
}
