// Arrix3 beam former: two steered microphone channels become one, by a
// frequency-domain beam with adaptive noise cancelling and phase-difference
// gains, computed at 8000 Hz on 256-sample frames with a hop of 32.
#pragma once

#include <cstdint>

#include "fft.h"
#include "high_pass.h"
#include "resampler.h"
#include "ring_buffer.h"

class CVXPhaseBeamformer {
 public:
  static constexpr int kFrameLength = 256;
  static constexpr int kHop = 32;
  static constexpr int kBins = kFrameLength / 2 + 1;
  static constexpr int kInternalRate = 8000;
  static constexpr int kCategories = 4;
  // Interpolator input gathered before each interpolation, so that no call
  // needs a block sized by the caller's capacity.
  static constexpr int kUpBlockLength = kFrameLength;

  explicit CVXPhaseBeamformer(int rate);
  virtual ~CVXPhaseBeamformer();

  CVXPhaseBeamformer(const CVXPhaseBeamformer&) = delete;
  CVXPhaseBeamformer& operator=(const CVXPhaseBeamformer&) = delete;

  // 1, or 0 for a rate outside 8000..96000 (nothing changes then). Clears a
  // divergence; the spectral state otherwise carries over.
  int SetRate(int rate);
  void Reset();
  // `count` interleaved stereo floats in, mono out; never writes more than
  // `capacity` floats and returns the number written.
  int Process(float* in, int count, float* out, int capacity);

  CVXRingBuffer outputRing;
  CVXResampler downLeft;
  CVXResampler downRight;
  CVXResampler up;
  int32_t firstFrame = 1;
  int32_t highPassFrames = 1;
  int32_t resampling = 0;
  int32_t diverged = 0;
  int32_t internalRate = kInternalRate;
  float acc[kFrameLength] = {};
  float leftFrame[kFrameLength] = {};
  float rightFrame[kFrameLength] = {};
  int32_t frameFill = 0;
  CVXHighPass highPassLeft;
  CVXHighPass highPassRight;
  CVXFft fft;

  // Frame work, computed anew every frame.
  float winL[kFrameLength] = {};
  float winR[kFrameLength] = {};
  Complex XL[kBins] = {};
  Complex XR[kBins] = {};
  float magL[kBins] = {};
  float magR[kBins] = {};
  float smL[kBins] = {};
  float smR[kBins] = {};
  float smS[kBins] = {};
  float slopeRaw[kBins] = {};
  float slopeEq[kBins] = {};
  int32_t binLists[kCategories][kBins + 1] = {};
  int32_t binCounts[kCategories] = {};
  Complex B[kBins] = {};
  Complex D[kBins] = {};
  Complex Y[kBins] = {};
  Complex Yp[kBins] = {};
  float magB[kBins] = {};
  float magD[kBins] = {};
  float G[kBins] = {};
  float Mag[kBins] = {};
  Complex Z[kBins] = {};
  float z[kFrameLength] = {};
  int32_t strongFront = 0;
  float rho = 0.0f;

  // Frame work, carried from frame to frame.
  Complex Cxy[kBins] = {};
  Complex H[kBins] = {};
  Complex W[kBins] = {};
  Complex prevB[kBins] = {};
  Complex prevD[kBins] = {};
  float magY[kBins] = {};
  float levL[kBins] = {};
  float levR[kBins] = {};
  float levS[kBins] = {};
  float minOldL[kBins] = {};
  float minCurL[kBins] = {};
  float minOldR[kBins] = {};
  float minCurR[kBins] = {};
  float minOldS[kBins] = {};
  float minCurS[kBins] = {};
  float noiseL[kBins] = {};
  float noiseR[kBins] = {};
  float noiseS[kBins] = {};
  float noiseY[kBins] = {};
  float noiseB[kBins] = {};
  float noiseD[kBins] = {};
  float levY[kBins] = {};
  float levYs[kBins] = {};
  float gSmooth[kBins] = {};
  float beamPresence = 0.0f;
  float cancelFraction = 0.0f;
  float speechBins = 0.0f;
  float speechFraction = 0.0f;
  int32_t windowLR = 0;
  int32_t windowS = 0;

  // 8000 Hz output waiting for the interpolator.
  float upBlock[kUpBlockLength] = {};
  int32_t upFill = 0;

 private:
  // Sample handling around the frame work.
  int Bypass(const float* in, int count, float* out, int capacity) const;
  void WindowFrames();
  void OverlapAdd();
  float BeamThreshold() const;

  // The frame work: winL and winR become z.
  void ProcessFrame();
  void AnalyseSpectra();
  void TrackMicNoise();
  void TrackCrossSpectrum();
  void Categorise();
  void UpdateTransferFunction(float thr);
  void FormBeam();
  void DecideFrame(float thr);
  void TrackBeamNoise(float thr);
  void AdaptWeights(float thr);
  void ComputeGains(float thr);
  void ApplySpeechGains(float thr);
  void Synthesise();

  bool InBeam(int k, float thr) const { return slopeRaw[k] < thr; }
  bool OutOfBeam(int k, float thr) const { return slopeRaw[k] > thr; }
  // Calls f(k) for every listed bin of categories first..4, then for bins 0
  // and 128 when withEdges is set.
  template <typename F>
  void ForListed(int first, bool withEdges, F f) const {
    for (int c = first; c <= kCategories; ++c) {
      for (int i = 0; i < binCounts[c - 1]; ++i) {
        f(binLists[c - 1][i]);
      }
    }
    if (withEdges) {
      f(0);
      f(kBins - 1);
    }
  }
};
