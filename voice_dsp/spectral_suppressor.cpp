#include "spectral_suppressor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstring>
#include <type_traits>

#include "denormal_flush_scope.h"
#include "rt_memory.h"

namespace {

// Sample scale of the callers (16-bit full scale) against the estimator's
// nominal magnitude 1.
constexpr double kSampleScale = 32768.0;

constexpr int kFftReal = 2;

// One-based bin of `frequency`, never beyond the spectrum.
int32_t BinOf(float frequency, int rate, int fftSize, int bins) {
  const int bin =
      static_cast<int>(std::floor(frequency / static_cast<float>(rate) * static_cast<float>(fftSize) + 1.0f + 0.5f));
  return bin < bins ? bin : bins;
}

// A frame of 32 to 47 ms.
int FftSizeFor(int rate) {
  const float x = std::log(static_cast<float>(rate) / 8000.0f * 256.0f) / std::log(2.0f);
  return 1 << static_cast<int>(std::floor(static_cast<double>(x) + 0.04 + 0.5));
}

// Exponent that carries the 8 kHz smoothing constants over to the frame rate
// of `rate` with frames of n samples.
float RateScale(int rate, int n) { return 256.0f / static_cast<float>(n) * static_cast<float>(rate) / 8000.0f; }

}  // namespace

// Every rate-dependent array with its length, listed once so that allocation
// and release cannot drift apart.
template <typename Visit>
void CVXSpectralSuppressor::VisitArrays(Visit visit) {
  const int K = bins;
  const int N = fftSize;
  visit(gainedSpectrum, K);
  visit(spectrum, K);
  for (float** a : {&alphaDt, &indicatorSmoothed, &priorSnr, &prevGainGamma, &gain, &postSnr, &gammaMinT, &minGain,
                    &gainH1, &indicator, &noisePsd, &floorPsd, &noisePsdAvg, &slowNoisePsd, &pGlobal, &pLocal,
                    &presenceProb, &presenceProbT, &absenceProb, &absenceProbT, &smoothedPsd, &freqSmoothedPsd,
                    &condPsdF, &minSub, &minSubT, &minPsd, &minPsdT, &condPsd, &powerSmoothed, &vParam,
                    &priorSnrSmoothed, &snrGlobal, &snrGlobalDb, &snrLocal, &snrLocalDb, &power, &zetaT}) {
    visit(*a, K);
  }
  for (float** a : {&frame, &windowed, &overlap, &analysisWindow, &synthesisWindow, &frameOut}) {
    visit(*a, N);
  }
  visit(minStore, kMinStoreSlots * K);
  visit(minStoreT, kMinStoreSlots * K);
}

CVXSpectralSuppressor::CVXSpectralSuppressor() {
  outputRing.Resize(1024, 0);
  SetRate(8000);
}

CVXSpectralSuppressor::~CVXSpectralSuppressor() { FreeBuffers(); }

void CVXSpectralSuppressor::FreeBuffers() {
  if (allocated == 0) {
    return;
  }
  allocated = 0;
  VisitArrays([](auto*& array, int) {
    FreeRtMemory(array);
    array = nullptr;
  });
  frameWrite = frameEnd = nullptr;
  outputRing.Reset();
  // A refused setup is the transform's only way to drop its work buffer.
  fft.Setup(0, 0);
}

void CVXSpectralSuppressor::SetRate(int newRate) {
  FreeBuffers();
  rate = newRate;
  frameCount = 1;

  if (newRate == 8000) {
    fftSize = 256;
    overlapLength = 192;
    alphaS = 0.9f;
    alphaD = 0.85f;
    alphaXi = 0.7f;
    alphaEta = alphaEta8k;
  } else {
    fftSize = FftSizeFor(newRate);
    overlapLength = (192 * fftSize) / 256;
    const float scale = RateScale(newRate, fftSize);
    alphaS = std::pow(0.9f, scale);
    alphaD = std::pow(0.85f, scale);
    alphaEta = std::pow(alphaEta8k, scale);
    alphaXi = std::pow(0.7f, scale);
  }
  minPriorSnr = std::pow(10.0f, static_cast<float>(levelDb) / 10.0f);
  minGainAmp = std::sqrt(minPriorSnr);
  hop = fftSize - overlapLength;

  subCount = 0;
  bins = fftSize / 2 + 1;
  binHigh = BinOf(10000.0f, newRate, fftSize, bins);
  binLow = BinOf(50.0f, newRate, fftSize, bins);
  bin500 = BinOf(500.0f, newRate, fftSize, bins);
  bin3500 = BinOf(3500.0f, newRate, fftSize, bins);
  prevFrameSnr = 0.0f;
  peakFrameSnrDb = 0.0f;

  bool complete = true;
  VisitArrays([&complete](auto*& array, int count) {
    using Element = std::remove_reference_t<decltype(*array)>;
    array = static_cast<Element*>(AllocRtMemory(count * static_cast<int>(sizeof(Element))));
    complete = complete && array != nullptr;
  });
  allocated = 1;
  if (!complete || !fft.Setup(kFftReal, fftSize) || !fft.HasWork()) {
    // Part of the storage is no storage: all of it goes back, and Process
    // passes nothing until a later rate gets the whole.
    FreeBuffers();
    return;
  }
  BuildWindows();
  BuildKernels();
  // The arrays come zero-filled: overlap, frameOut and both SNR arrays start at 0.
  for (int k = 0; k < bins; ++k) {
    prevGainGamma[k] = 1.0f;
  }
  frameWrite = frame;
  frameEnd = frame + fftSize;
}

void CVXSpectralSuppressor::BuildWindows() {
  // Symmetric Hamming window of unit energy, from its formula at any N.
  const int n = fftSize;
  const double pi = std::numbers::pi;
  double energy = 0.0;
  for (int i = 0; i < n; ++i) {
    const double w = 0.54 - 0.46 * std::cos(2.0 * pi * i / (n - 1));
    synthesisWindow[i] = static_cast<float>(w);
    energy += w * w;
  }
  const double norm = 1.0 / std::sqrt(energy);
  for (int i = 0; i < n; ++i) {
    const double unit = synthesisWindow[i] * norm;
    analysisWindow[i] = static_cast<float>(unit / kSampleScale);
    synthesisWindow[i] = static_cast<float>(kSampleScale * (n / 4) * unit);
  }
}

void CVXSpectralSuppressor::BuildKernels() {
  const float raw5[5] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  const float sum5 = raw5[1] + raw5[2] + raw5[3];
  for (int m = 0; m < 5; ++m) {
    kernel3[m] = (m == 0 || m == 4) ? raw5[m] : raw5[m] / sum5;
    kernelLocal[m] = kernel3[m];
  }
  const double pi = std::numbers::pi;
  double sum33 = 0.0;
  for (int m = 1; m < 32; ++m) {
    sum33 += std::pow(std::sin(pi * m / 32.0), 2);
  }
  for (int m = 0; m < 33; ++m) {
    const double raw = std::pow(std::sin(pi * m / 32.0), 2);
    kernelGlobal[m] = static_cast<float>((m == 0 || m == 32) ? raw : raw / sum33);
  }
}

void CVXSpectralSuppressor::SetLevelParams(int newLevelDb, float newAlphaEta8k) {
  levelDb = newLevelDb;
  alphaEta8k = newAlphaEta8k;
  minPriorSnr = std::pow(10.0f, static_cast<float>(levelDb) / 10.0f);
  minGainAmp = std::sqrt(minPriorSnr);
  alphaEta = (rate == 8000) ? alphaEta8k : std::pow(alphaEta8k, RateScale(rate, fftSize));
}

void CVXSpectralSuppressor::SetLevel(int level) {
  switch (level) {
    case 1:
      SetLevelParams(-13, 0.92f);
      break;
    case 2:
      SetLevelParams(-18, 0.96f);
      break;
    case 3:
      SetLevelParams(-28, 0.98f);
      break;
    default:
      break;
  }
}

int CVXSpectralSuppressor::Process(float* in, int count, float* out, int outCount) {
  if (allocated == 0) {
    return 0;
  }
  const DenormalFlushScope flushDenormals;
  // The channel's samples sit at offset + k x stride, always below the count.
  int outPos = channelOffset;
  float sample = 0.0f;
  while (outPos < outCount && outputRing.Pop(sample)) {
    out[outPos] = sample;
    outPos += stride;
  }
  for (int inPos = channelOffset; inPos < count;) {
    if (frameWrite == frameEnd) {
      std::memmove(frame, frame + hop, sizeof(float) * static_cast<size_t>(overlapLength));
      frameWrite = frameEnd - hop;
    }
    // As many samples as the frame has room for, or as remain.
    const int take = std::min(static_cast<int>(frameEnd - frameWrite), SamplesFrom(inPos, count));
    for (int i = 0; i < take; ++i) {
      frameWrite[i] = in[inPos + i * stride];
    }
    frameWrite += take;
    inPos += take * stride;
    if (frameWrite != frameEnd) {
      break;
    }
    ProcessFrame();
    EmitHop(out, outPos, outCount);
    frameCount += 1;
  }
  return outPos - channelOffset;
}

void CVXSpectralSuppressor::ProcessFrame() {
  for (int i = 0; i < fftSize; ++i) {
    windowed[i] = analysisWindow[i] * frame[i];
  }
  fft.ForwardReal(windowed, spectrum);
  EstimateNoiseAndGain();
  fft.InverseReal(gainedSpectrum, frameOut);

  std::memmove(overlap, overlap + hop, sizeof(float) * static_cast<size_t>(overlapLength));
  std::memset(overlap + overlapLength, 0, sizeof(float) * static_cast<size_t>(hop));
  for (int i = 0; i < fftSize; ++i) {
    overlap[i] += synthesisWindow[i] * frameOut[i];
  }
}

void CVXSpectralSuppressor::EmitHop(float* out, int& outPos, int outCount) {
  const int direct = std::min(hop, SamplesFrom(outPos, outCount));
  for (int i = 0; i < direct; ++i) {
    out[outPos + i * stride] = overlap[i];
  }
  outPos += direct * stride;
  for (int i = direct; i < hop; ++i) {
    outputRing.Push(overlap[i]);  // dropped when the ring is full
  }
}

int CVXSpectralSuppressor::SamplesFrom(int position, int count) const {
  return position < count ? (count - position + stride - 1) / stride : 0;
}
