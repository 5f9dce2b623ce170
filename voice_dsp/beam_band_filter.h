// Per-band adaptive noise canceller of the adaptive beam former: filters the
// noise reference d = L - R with an FIR, subtracts it from the fixed beam
// s = (L + R) / 2 and adapts by a normalised sign-error rule, only while a
// level tracker judges the band to hold noise alone. The first 205 samples
// pass through as the plain sum while the level estimates are primed.
#pragma once

#include <cstdint>

#include "float_buffer.h"
#include "ring_buffer.h"

class CVXBeamBandFilter {
 public:
  static constexpr int kPrimeSamples = 205;
  static constexpr int kTrackerWindow = 1000;

  CVXBeamBandFilter() = default;
  virtual ~CVXBeamBandFilter();

  CVXBeamBandFilter(const CVXBeamBandFilter&) = delete;
  CVXBeamBandFilter& operator=(const CVXBeamBandFilter&) = delete;

  // `band` is 1-based among `bands` (16 or 32); the rings stay the caller's.
  void Setup(CVXRingBuffer* sumRing, CVXRingBuffer* diffRing, CVXRingBuffer* outRing, int band, int bands);
  // False when Setup could not get its memory.
  bool Ready() const;

  // Consumes every waiting (s, d) pair and writes one output per pair.
  void Process();
  // 1 when priming has just completed with the latest pair.
  int Prime();
  // One tracker step on the current s and d; the noise-only decision.
  int IsNoiseOnly();
  void TrackLevel(float x, int index, float* levelOut, float* floorOut);
  // Back to priming with zero coefficients; the tracker keeps its history.
  void Restart();

  static float RatioFor(int band, int bands);

  int32_t priming = 1;
  int32_t updateHalf = 0;
  int32_t updateCleared = 0;
  int32_t taps = 200;
  int32_t band = 0;
  int32_t primed = 0;
  int32_t decisions = 0;
  float primeSumTotal = 0.0f;
  float primeDiffTotal = 0.0f;
  int32_t noiseOnly = 0;
  float step = 0.0f;
  float errorLevel = 0.0f;
  float sumLevel = 0.0f;
  float diffLevel = 0.0f;
  float stepScale = 0.0f;
  float diffSample = 0.0f;
  float sumSample = 0.0f;
  float error = 0.0f;
  CVXFloatBuffer coefficients;
  CVXFloatBuffer update;
  CVXFloatBuffer delayLine;
  CVXRingBuffer* outRing = nullptr;
  CVXRingBuffer* sumRing = nullptr;
  CVXRingBuffer* diffRing = nullptr;
  float* level = nullptr;
  float* floor = nullptr;
  float* minOlder = nullptr;
  float* minCurrent = nullptr;
  float ratio = 1.0f;
  int32_t hopCount = 0;
  int32_t window = kTrackerWindow;

 private:
  // Steps 3 to 7 of a pair: the output, the adaptation and the levels.
  void Filter();
  float StepScale() const;
  void ReleaseTracker();
};
