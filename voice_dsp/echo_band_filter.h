// One band of the subband echo canceller: a sign-error adaptive FIR on the
// delayed reference band that subtracts the estimated echo from the
// microphone band, with the level trackers behind its noise gain, its
// double-talk flag and its residual-echo gain target.
#pragma once

#include <cstdint>

#include "float_buffer.h"
#include "ring_buffer.h"
#include "short_ring.h"

// The rings a band filter reads and writes; they belong to the core.
struct EchoBandRings {
  CVXRingBuffer* mic;      // microphone band (input)
  CVXRingBuffer* ref;      // delayed reference band (input)
  CVXShortRing* activity;  // far-end activity flags (input)
  CVXRingBuffer* error;    // echo-cancelled band (output)
  CVXShortRing* talkFlag;  // double-talk flags (output)
  CVXRingBuffer* target;   // residual-echo gain targets (output)
};

class CVXEchoBandFilter {
 public:
  // `band` is 1-based, of `bands` (16 or 32).
  CVXEchoBandFilter(int band, int bands, const EchoBandRings& rings);
  virtual ~CVXEchoBandFilter();

  CVXEchoBandFilter(const CVXEchoBandFilter&) = delete;
  CVXEchoBandFilter& operator=(const CVXEchoBandFilter&) = delete;

  // Every sample waiting in the microphone ring, one output each.
  void Process();
  // Collects the first samples; 1 when priming has just finished.
  int Prime();

  // Filter length for a 1-based band of a 16- or 32-band core.
  static int TapsFor(int band, int bands);

  int32_t priming = 1;
  int32_t alternate = 0;
  int32_t updateCleared = 0;
  int32_t residualScaling = 1;
  int32_t firstLevels = 1;
  int32_t taps = 0;
  int32_t band = 0;
  int32_t primeCount = 0;
  float primeMicSum = 0.0f;
  float primeRefSum = 0.0f;
  int16_t farActive = 0;
  float step = 0.0f;
  float errLevel = 0.0f;
  float errSlow = 0.0f;
  float micSlow = 0.0f;
  float micLong = 0.0f;
  float micLevel = 0.0f;
  float refLong = 0.0f;
  float refLevel = 0.0f;
  float stepScale = 0.0f;
  float x = 0.0f;
  float d = 0.0f;
  float e = 0.0f;
  float quietMinOlder = 0.0f;
  float quietMinCurrent = 0.0f;
  float residualFloor = 0.0f;
  float noise = 0.0f;
  float activeMinOlder = 0.0f;
  float activeMinCurrent = 0.0f;
  float ratio = 0.0f;
  float ratioMinOlder = 1.0f;
  float ratioMinCurrent = 1.0f;
  float ratioFloor = 0.0f;
  float gainSmooth = 1.0f;
  int32_t activeWindow = 400;
  int32_t quietWindow = 1000;
  CVXFloatBuffer coefficients;
  CVXFloatBuffer update;
  CVXFloatBuffer refDelayLine;
  EchoBandRings rings;

 private:
  // Filters the samples waiting in the microphone and reference rings, a run
  // at a time; false once a ring ran dry or the error ring is full.
  bool FilterRun();
  // Cancel and Emit on the current d and x, results queued one by one;
  // false when the error ring is full.
  bool Filter();
  // Scales the coefficients down while the filter makes matters worse; true
  // when it did.
  bool Leak();
  // The steps from the echo estimate y to the residual gain: sets e.
  void Cancel(float y);
  float Convolve();
  // Convolve of now and, with `next` written, of the next sample, the
  // coefficients as they are.
  float ConvolvePair(float next, float* nextY) const;
  // True when Adapt changes the coefficients this sample.
  bool AdaptsCoefficients() const;
  void Adapt();
  void TrackLevels();
  void TrackFloors();
  // The double-talk flag and the gain target of the current sample.
  void Emit(int16_t* talk, float* target) const;

  // Calls f(i, x[n - i]) for i = 0 .. taps-1, newest reference sample first.
  template <typename F>
  void ForEachTap(F f) const;
};
