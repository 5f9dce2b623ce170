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
  const auto at = [a](int j) { return a[j]; };
  out[0] = Smooth3At(kernel, 0, bins, at);
  // The inner bins have all three taps: the same sums without the edge tests.
  const float k1 = kernel[1];
  const float k2 = kernel[2];
  const float k3 = kernel[3];
  for (int k = 1; k < bins - 1; ++k) {
    float s = k1 * a[k - 1];
    s = s + k2 * a[k];
    out[k] = s + k3 * a[k + 1];
  }
  out[bins - 1] = Smooth3At(kernel, bins - 1, bins, at);
}

// x^y; pow gives 1 for a zero exponent whatever x, so a bin whose presence
// is 0 or 1 needs one power only.
float PowerOrOne(float x, float y) { return y == 0.0f ? 1.0f : std::pow(x, y); }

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

// One term of the series; a constant divisor lets the compiler multiply by
// 1/n where that is exact (n = 1, 2, 4, 8), with the same results.
template <int n>
void AddSeriesTerm(const float* v, double* term, double* series) {
  constexpr double divisor = n;
  for (int i = 0; i < kSeriesBlock; ++i) {
    term[i] = -term[i] * static_cast<double>(v[i]) / divisor;
    series[i] += term[i] / divisor;
  }
}

void ExpIntegralSeries(const float* v, double* series) {
  double term[kSeriesBlock];
  for (int i = 0; i < kSeriesBlock; ++i) {
    term[i] = 1.0;
    series[i] = 0.0;
  }
  AddSeriesTerm<1>(v, term, series);
  AddSeriesTerm<2>(v, term, series);
  AddSeriesTerm<3>(v, term, series);
  AddSeriesTerm<4>(v, term, series);
  AddSeriesTerm<5>(v, term, series);
  AddSeriesTerm<6>(v, term, series);
  AddSeriesTerm<7>(v, term, series);
  AddSeriesTerm<8>(v, term, series);
  AddSeriesTerm<9>(v, term, series);
}

float GainFromSeries(float xi, float v, double series) {
  if (v > 4.0f) {
    return xi / (1.0f + xi);
  }
  if (v <= 0.0f) {
    return 1.0f;
  }
  const double vd = v;
  const float halfExpIntegral = static_cast<float>(std::exp(-0.5 * (std::log(vd) + 0.577215 + series)));
  return xi / (1.0f + xi) * halfExpIntegral;
}

float GainUnderPresence(float xi, float v) {
  float block[kSeriesBlock] = {v};
  double series[kSeriesBlock];
  ExpIntegralSeries(block, series);
  return GainFromSeries(xi, v, series[0]);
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

// The per-bin loops below read the constants and arrays through locals and
// write few arrays each, so that the bins proceed together.

void CVXSpectralSuppressor::UpdateSnr() {
  const float eta = alphaEta;
  const float etaRest = 1.0f - alphaEta;
  const float xiFloor = minPriorSnr;
  const float* Y = power;
  const float* noise = noisePsd;
  const float* previous = prevGainGamma;
  float* gammas = postSnr;
  float* xis = priorSnr;
  for (int k = 0; k < bins; ++k) {
    const float gamma = Y[k] / std::max(noise[k], kGuard);
    gammas[k] = gamma;
    xis[k] = std::max(eta * previous[k] + etaRest * std::max(gamma - 1.0f, 0.0f), xiFloor);
  }
  float* v = vParam;
  for (int k = 0; k < bins; ++k) {
    v[k] = gammas[k] * xis[k] / (xis[k] + 1.0f);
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
  const float* Y = power;
  const float* minimum = minPsd;
  float* I = indicator;
  for (int k = 0; k < bins; ++k) {
    I[k] = ((Y[k] < 7.6359997f * minimum[k]) & (S[k] < 2.7721999f * minimum[k])) ? 1.0f : 0.0f;
  }
  Smooth3(kernel3, indicator, indicatorSmoothed, bins);
  SmoothSpeechFree();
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

void CVXSpectralSuppressor::SmoothSpeechFree() {
  // S~_f: the smoothed speech-free power where any neighbour is speech-free,
  // else S~. The inner bins have all three taps, and take their quotient
  // whether or not it is kept, so that they proceed together.
  const float* I = indicator;
  const float* Y = power;
  const float* c = indicatorSmoothed;
  const float* condS = condPsd;
  float* f = condPsdF;
  const auto edge = [&](int k) {
    f[k] = c[k] != 0.0f ? Smooth3At(kernel3, k, bins, [I, Y](int j) { return I[j] * Y[j]; }) / c[k] : condS[k];
  };
  edge(0);
  const float k1 = kernel3[1];
  const float k2 = kernel3[2];
  const float k3 = kernel3[3];
  for (int k = 1; k < bins - 1; ++k) {
    float s = k1 * (I[k - 1] * Y[k - 1]);
    s = s + k2 * (I[k] * Y[k]);
    s = s + k3 * (I[k + 1] * Y[k + 1]);
    f[k] = c[k] != 0.0f ? s / c[k] : condS[k];
  }
  edge(bins - 1);
}

void CVXSpectralSuppressor::UpdateNoise() {
  const float* Y = power;
  const float* S = smoothedPsd;
  const float* minimum = minPsdT;
  float* g = gammaMinT;
  float* z = zetaT;
  for (int k = 0; k < bins; ++k) {
    g[k] = Y[k] / 1.66f / std::max(minimum[k], kGuard);
    z[k] = S[k] / 1.66f / std::max(minimum[k], kGuard);
  }
  for (int k = 0; k < bins; ++k) {
    // The two cases exclude each other; testing each whole leaves one branch.
    const bool transition = (g[k] > 1.0f) & (g[k] < 3.0f) & (z[k] < 1.67f);
    const bool speech = (g[k] >= 3.0f) | (z[k] >= 1.67f);
    float q = speech ? 0.0f : 1.0f;
    float p = speech ? 1.0f : 0.0f;
    if (transition) {
      q = (3.0f - g[k]) * 0.5f;
      p = vxnoise::PresenceGivenAbsence(q, priorSnr[k], vParam[k]);
    }
    absenceProbT[k] = q;
    presenceProbT[k] = p;
  }
  UpdateNoiseAverages();
}

void CVXSpectralSuppressor::UpdateNoiseAverages() {
  const float d = alphaD;
  const float dRest = 1.0f - alphaD;
  const float* Y = power;
  const float* p = presenceProbT;
  float* a = alphaDt;
  float* average = noisePsdAvg;
  for (int k = 0; k < bins; ++k) {
    a[k] = d + dRest * p[k];
    average[k] = a[k] * average[k] + (1.0f - a[k]) * Y[k];
  }
  float* slow = slowNoisePsd;
  if (frameCount < kSeedFrames) {
    Copy(slow, average, bins);
    return;
  }
  for (int k = 0; k < bins; ++k) {
    const float t = 0.99f + 0.0099999905f * p[k];
    slow[k] = t * slow[k] + (1.0f - t) * Y[k];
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
  GlobalAverage();
  for (int k = 0; k < bins; ++k) {
    snrLocalDb[k] = vxnoise::ToDb(snrLocal[k]);
    snrGlobalDb[k] = vxnoise::ToDb(snrGlobal[k]);
  }
  const float* localDb = snrLocalDb;
  const float* globalDb = snrGlobalDb;
  float* local = pLocal;
  float* globalP = pGlobal;
  for (int k = 0; k < bins; ++k) {
    local[k] = vxnoise::Likelihood(localDb[k]);
    globalP[k] = vxnoise::Likelihood(globalDb[k]);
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

void CVXSpectralSuppressor::GlobalAverage() {
  // Two taps a pass over all bins: each bin's sum keeps its order of taps.
  // Tap n reaches bins max(n, 0) .. K - 1 + min(n, 0).
  const float* xs = priorSnrSmoothed;
  const float* taps = kernelGlobal;
  float* global = snrGlobal;
  for (int k = 0; k < bins; ++k) {
    global[k] = 0.0f;
  }
  const auto addTap = [=](int n, int k) { global[k] += xs[k - n] * taps[n + 16]; };
  int n = -15;
  for (; n < 15; n += 2) {
    if (n >= 0) {
      addTap(n, n);  // the last tap of bin n
    }
    const float first = taps[n + 16];
    const float second = taps[n + 17];
    const int last = std::min(bins - 1, bins - 1 + n);
    for (int k = std::max(n + 1, 0); k <= last; ++k) {
      const float s = global[k] + xs[k - n] * first;
      global[k] = s + xs[k - n - 1] * second;
    }
    if (n < 0) {
      addTap(n + 1, bins + n);  // the first tap of bin K + n
    }
  }
  for (int k = n; k < bins; ++k) {
    addTap(n, k);
  }
}

void CVXSpectralSuppressor::ComputeGains(float frameLikelihood) {
  for (int k = 0; k < bins; ++k) {
    absenceProb[k] = std::min(1.0f - pLocal[k] * pGlobal[k] * frameLikelihood, 0.998f);
  }
  UpdateSnr();
  for (int k = 0; k < bins; ++k) {
    presenceProb[k] = vxnoise::SpeechPresence(absenceProb[k], priorSnr[k], vParam[k]);
  }
  // The series of a block of bins run side by side.
  for (int k0 = 0; k0 < bins; k0 += vxnoise::kSeriesBlock) {
    const int count = std::min(vxnoise::kSeriesBlock, bins - k0);
    float v[vxnoise::kSeriesBlock] = {};
    std::copy(vParam + k0, vParam + k0 + count, v);
    double series[vxnoise::kSeriesBlock];
    vxnoise::ExpIntegralSeries(v, series);
    for (int i = 0; i < count; ++i) {
      gainH1[k0 + i] = vxnoise::GainFromSeries(priorSnr[k0 + i], vParam[k0 + i], series[i]);
    }
  }
  ComputeMinGains();
  for (int k = 0; k < bins; ++k) {
    const float p = presenceProb[k];
    gain[k] = PowerOrOne(minGain[k], 1.0f - p) * PowerOrOne(gainH1[k], p);
  }
  const float* h1 = gainH1;
  const float* gammas = postSnr;
  float* previous = prevGainGamma;
  for (int k = 0; k < bins; ++k) {
    previous[k] = h1[k] * h1[k] * gammas[k];
  }
  for (int k : {0, 1, 2, bins - 1}) {
    gainedSpectrum[k] = Complex{0.0f, 0.0f};
  }
  const float* G = gain;
  for (int k = 3; k < bins - 1; ++k) {
    gainedSpectrum[k] = Complex{spectrum[k].re * G[k], spectrum[k].im * G[k]};
  }
}

void CVXSpectralSuppressor::ComputeMinGains() {
  // The least of 2.0 and the second-iteration minimum over seven bins, offset
  // by offset so that all bins proceed together; each keeps its order.
  const float* minimum = minPsdT;
  float* e = floorPsd;
  for (int k = 0; k < bins; ++k) {
    e[k] = kMinimumCap;
  }
  for (int d = -3; d <= 3; ++d) {
    const int last = std::min(bins - 1, bins - 1 - d);
    for (int k = std::max(0, -d); k <= last; ++k) {
      e[k] = std::min(e[k], minimum[k + d]);
    }
  }
  const float amplitude = minGainAmp;
  const float* Y = power;
  float* smoothed = powerSmoothed;
  float* minimumGain = minGain;
  // The quotients first, all bins together; a silent bin's is dropped below.
  for (int k = 0; k < bins; ++k) {
    e[k] = 2.49f * e[k];
    smoothed[k] = 0.2f * Y[k] + 0.8f * smoothed[k];
    minimumGain[k] = e[k] / smoothed[k];
  }
  for (int k = 0; k < bins; ++k) {
    // Digital silence drives the smoothed power to 0: the floor is then 0, not 0/0.
    minimumGain[k] = smoothed[k] > 0.0f ? std::sqrt(minimumGain[k]) * amplitude : 0.0f;
  }
}
