// Test access to the spectral suppressor's estimator state: feeds a frame's
// spectrum straight into the per-frame computation and reads the arrays it
// leaves behind.
#pragma once

#include <cmath>
#include <vector>

#include "spectral_suppressor.h"

// Reads and writes the suppressor's members directly; it holds no state of its own.
struct SpectralSuppressorPeer {
  using S = CVXSpectralSuppressor;

  // One frame of the estimator on a real spectrum of the given powers, as
  // Process runs it between the transforms.
  static void RunFrame(S& s, const std::vector<float>& power) {
    for (int k = 0; k < s.bins; ++k) {
      // Each bin gets a real value whose squared magnitude is the given power; for example, power
      // 4 gives 2 + 0i. power must hold at least s.bins entries.
      s.spectrum[k] = Complex{std::sqrt(power[k]), 0.0f};
    }
    // Only the estimator step runs; no window or transform touches the spectrum first.
    s.EstimateNoiseAndGain();
    // The counter is advanced after the estimate, so the estimator sees this frame's count before
    // the increment.
    s.frameCount += 1;
  }

  static void FillPrevGainGamma(S& s, float value) {
    for (int k = 0; k < s.bins; ++k) {
      // Sets every bin to one value, which puts the estimator into a chosen prior state before
      // RunFrame.
      s.prevGainGamma[k] = value;
    }
  }

  // These pointers point into s itself, so each one reads whatever the most recent RunFrame left
  // behind.
  static const float* NoisePsd(const S& s) { return s.noisePsd; }
  static const float* Indicator(const S& s) { return s.indicator; }
  static const float* GammaMinT(const S& s) { return s.gammaMinT; }
  static const float* AbsenceProbT(const S& s) { return s.absenceProbT; }
  static const float* PresenceProbT(const S& s) { return s.presenceProbT; }
  static const float* AbsenceProb(const S& s) { return s.absenceProb; }
  static const float* PresenceProb(const S& s) { return s.presenceProb; }
  static const float* PriorSnr(const S& s) { return s.priorSnr; }
  static const float* MinGain(const S& s) { return s.minGain; }
  static const float* Gain(const S& s) { return s.gain; }
  static const Complex* GainedSpectrum(const S& s) { return s.gainedSpectrum; }
  static const float* SmoothedPsd(const S& s) { return s.smoothedPsd; }
  static const float* CondPsd(const S& s) { return s.condPsd; }
  static const float* MinPsd(const S& s) { return s.minPsd; }
  static const float* MinPsdT(const S& s) { return s.minPsdT; }
  static const float* MinSub(const S& s) { return s.minSub; }
  static const float* MinStore(const S& s) { return s.minStore; }
  static const float* MinStoreT(const S& s) { return s.minStoreT; }
  static const float* AnalysisWindow(const S& s) { return s.analysisWindow; }
  static const float* SynthesisWindow(const S& s) { return s.synthesisWindow; }
  static const float* PowerSmoothed(const S& s) { return s.powerSmoothed; }

  // Scalar parameters are returned by value, unlike the per-bin arrays above.
  static float AlphaS(const S& s) { return s.alphaS; }
  static float AlphaD(const S& s) { return s.alphaD; }
  static float AlphaXi(const S& s) { return s.alphaXi; }
  static float AlphaEta(const S& s) { return s.alphaEta; }
  static float MinPriorSnr(const S& s) { return s.minPriorSnr; }
  static float MinGainAmp(const S& s) { return s.minGainAmp; }
  static int LevelDb(const S& s) { return s.levelDb; }
  static int FrameCount(const S& s) { return s.frameCount; }
};
