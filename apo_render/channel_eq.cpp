#include "channel_eq.h"

#include <cmath>

const float kEqCentreHz[kEqBandCount] = {31.0f, 62.0f, 125.0f, 250.0f, 500.0f, 1000.0f, 2000.0f, 4000.0f, 8000.0f, 16000.0f};

namespace {

// The sample range of the container the audio engine converts to: 32-bit
// streams are clamped to +-2^31, 16-bit ones to +-32767.
float ClampLimit(int bitsPerSample) { return bitsPerSample == 16 ? 32767.0f : 2147483648.0f; }

}  // namespace

CVXChannelEQ::CVXChannelEQ(float rate, int bits, float bandwidthFactor)
    : sampleRate(rate), bitsPerSample(bits), clampMax(ClampLimit(bits)), clampMin(-ClampLimit(bits)) {
  for (int k = 0; k < kEqBandCount; ++k) {
    centreHz[k] = kEqCentreHz[k];
    bandwidthHz[k] = bandwidthFactor * centreHz[k];
    bands[k] = CVXPeakingBand(0.0f, centreHz[k], bandwidthHz[k], sampleRate);
  }
}

void CVXChannelEQ::SetGains(const float gains[kEqBandCount]) {
  for (int k = 0; k < kEqBandCount; ++k) {
    bands[k].SetGain(gains[k]);
  }
}

bool CVXChannelEQ::Active() const {
  for (const CVXPeakingBand& band : bands) {
    if (!band.Skipped()) {
      return true;
    }
  }
  return false;
}

void CVXChannelEQ::Reset() {
  for (CVXPeakingBand& band : bands) {
    band.Reset();
  }
}

void CVXChannelEQ::Process(const float* in, float* out, int count) {
  for (int i = channelIndex; i < count; i += channelStride) {
    float x = in[i];
    for (CVXPeakingBand& band : bands) {
      if (!band.Skipped()) {
        x = band.Process(x);
      }
    }
    // A sample that is not finite would stay in the bands' memory and
    // silence the channel for good: they start afresh on the next sample.
    if (!std::isfinite(x)) {
      Reset();
    }
    out[i] = x > clampMax ? clampMax : (x < clampMin ? clampMin : x);
  }
}
