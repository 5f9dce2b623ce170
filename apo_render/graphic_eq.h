// The speaker path's ten-band graphic equalizer: the same gains on every
// channel that has a slot, in place on one interleaved float buffer.
#pragma once

#include <cstdint>

#include "channel_eq.h"

constexpr int kEqMaxSlots = 8;
constexpr float kEqBandwidthFactor = 0.6f;

class CVXGraphicEQ {
 public:
  CVXGraphicEQ() = default;
  ~CVXGraphicEQ();
  CVXGraphicEQ(const CVXGraphicEQ&) = delete;
  CVXGraphicEQ& operator=(const CVXGraphicEQ&) = delete;

  // Builds the slots for a format: 1 when it built them, 0 when the slots in
  // force already match (their gains and filter state stay) or none could be
  // built. All allocation happens here.
  int Setup(int rate, int channels, int bitsPerSample, float bandwidthFactor);
  void SetGains(const float gains[kEqBandCount]);
  // `count` = frames x channels.
  void Process(const float* in, float* out, int count);

  // Slot i equalizes channel i; null = empty slot.
  const CVXChannelEQ* Slot(int i) const { return channelEq[i]; }

 private:
  void DeleteSlots();

  int32_t sampleRate = 0;
  int32_t bitsPerSample = 0;
  int32_t channels = 0;
  float bandwidthFactor = 0.0f;
  CVXChannelEQ* channelEq[kEqMaxSlots] = {};
};
