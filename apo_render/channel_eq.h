// One channel of an interleaved buffer through the equalizer's ten bands.
#pragma once

#include <cstdint>

#include "peaking_band.h"

constexpr int kEqBandCount = 10;
extern const float kEqCentreHz[kEqBandCount];

class CVXChannelEQ {
 public:
  CVXChannelEQ(float rate, int bitsPerSample, float bandwidthFactor);

  // Gains in dB, band 0 first.
  void SetGains(const float gains[kEqBandCount]);
  // `count` samples of the interleaved buffer; only this channel's samples
  // of `out` are written.
  void Process(const float* in, float* out, int count);
  // True when some band changes the signal.
  bool Active() const;
  // Clears every band's memory.
  void Reset();

  CVXPeakingBand bands[kEqBandCount];
  float centreHz[kEqBandCount];
  float bandwidthHz[kEqBandCount];
  int32_t bandCount = kEqBandCount;
  float sampleRate;
  int32_t bitsPerSample;
  int32_t channelIndex = 0;
  int32_t channelStride = 1;
  float clampMax;
  float clampMin;
};
