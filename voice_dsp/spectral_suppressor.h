// Stillvox noise suppression on short-time spectra: 75 % overlapped Hamming
// frames, an OM-LSA gain over an IMCRA noise estimate, weighted overlap-add.
// Three strength levels. One instance serves one channel of an interleaved
// buffer.
#pragma once

#include <cstdint>

#include "fft.h"
#include "ring_buffer.h"

struct SpectralSuppressorPeer;

class CVXSpectralSuppressor {
 public:
  CVXSpectralSuppressor();
  CVXSpectralSuppressor(const CVXSpectralSuppressor&) = delete;
  CVXSpectralSuppressor& operator=(const CVXSpectralSuppressor&) = delete;
  virtual ~CVXSpectralSuppressor();

  // Rebuilds every buffer and all estimator state for `rate` Hz; without all
  // of its storage it stays released.
  void SetRate(int rate);
  void SetLevelParams(int levelDb, float alphaEta8k);
  // 1, 2 or 3 (-13, -18, -28 dB floor); any other value changes nothing.
  void SetLevel(int level);
  void FreeBuffers();

  // Takes `count` elements of `in` for this channel and writes at most
  // `outCount` elements at the same offset and stride of `out`; returns the
  // elements written (none while released). What does not fit waits for the
  // next call.
  int Process(float* in, int count, float* out, int outCount);

  void SetChannel(int offset, int step) {
    channelOffset = offset;
    stride = step;
  }

  int FftSize() const { return fftSize; }
  int Hop() const { return hop; }
  int Bins() const { return bins; }
  int LevelDb() const { return levelDb; }

 private:
  friend struct SpectralSuppressorPeer;

  // Sub-window minima kept for the minimum search.
  static constexpr int kMinStoreSlots = 8;

  template <typename Visit>
  void VisitArrays(Visit visit);
  void BuildWindows();
  void BuildKernels();
  void ProcessFrame();
  void EmitHop(float* out, int& outPos, int outCount);
  // This channel's samples at position, position + stride, .. below count.
  int SamplesFrom(int position, int count) const;

  // The per-frame estimator (spectral_noise_estimate.cpp): `spectrum` in,
  // `gain` and `gainedSpectrum` out.
  void EstimateNoiseAndGain();
  void UpdateSnr();
  void TrackMinima();
  void SmoothSpeechFree();
  void UpdateNoise();
  void UpdateNoiseAverages();
  void RestartSubWindow();
  float FrameLikelihood();
  void AverageSnr();
  void GlobalAverage();
  void ComputeGains(float frameLikelihood);
  void ComputeMinGains();

  Complex* gainedSpectrum = nullptr;
  Complex* spectrum = nullptr;
  int32_t allocated = 0;
  float minGainAmp = 0.0f;
  float alphaD = 0.0f;
  float alphaEta = 0.0f;
  float alphaEta8k = 0.92f;
  float alphaS = 0.0f;
  float alphaXi = 0.0f;
  float minPriorSnr = 0.0f;
  float prevFrameSnr = 0.0f;
  float peakFrameSnrDb = 0.0f;
  float* alphaDt = nullptr;
  float kernel3[5] = {};
  float kernelGlobal[33] = {};
  float kernelLocal[5] = {};
  float* indicatorSmoothed = nullptr;
  float* priorSnr = nullptr;
  float* prevGainGamma = nullptr;
  float* frame = nullptr;
  float* windowed = nullptr;
  float* gain = nullptr;
  float* postSnr = nullptr;
  float* gammaMinT = nullptr;
  float* minGain = nullptr;
  float* gainH1 = nullptr;
  float* indicator = nullptr;
  float* noisePsd = nullptr;
  float* floorPsd = nullptr;
  float* noisePsdAvg = nullptr;
  float* slowNoisePsd = nullptr;
  float* overlap = nullptr;
  float* pGlobal = nullptr;
  float* pLocal = nullptr;
  float* frameWrite = nullptr;
  float* frameEnd = nullptr;
  float* presenceProb = nullptr;
  float* presenceProbT = nullptr;
  float* absenceProb = nullptr;
  float* absenceProbT = nullptr;
  float* smoothedPsd = nullptr;
  float* freqSmoothedPsd = nullptr;
  float* condPsdF = nullptr;
  float* minSub = nullptr;
  float* minSubT = nullptr;
  float* minPsd = nullptr;
  float* minPsdT = nullptr;
  float* condPsd = nullptr;
  float* minStore = nullptr;
  float* minStoreT = nullptr;
  float* powerSmoothed = nullptr;
  float* vParam = nullptr;
  float* analysisWindow = nullptr;
  float* synthesisWindow = nullptr;
  float* frameOut = nullptr;
  float* priorSnrSmoothed = nullptr;
  float* snrGlobal = nullptr;
  float* snrGlobalDb = nullptr;
  float* snrLocal = nullptr;
  float* snrLocalDb = nullptr;
  float* power = nullptr;
  float* zetaT = nullptr;
  int32_t stride = 1;
  int32_t channelOffset = 0;
  int32_t levelDb = -13;
  int32_t frameCount = 1;
  int32_t rate = -1;
  int32_t bin500 = 0;
  int32_t bin3500 = 0;
  int32_t binLow = 0;
  int32_t binHigh = 0;
  int32_t subCount = 0;
  int32_t bins = 0;
  int32_t fftSize = 0;
  int32_t hop = 0;
  int32_t overlapLength = 0;
  CVXRingBuffer outputRing;
  CVXFft fft;
};
