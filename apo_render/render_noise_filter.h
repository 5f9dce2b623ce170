// The speaker-side noise filter: DC blocking and stationary-noise
// suppression on channels 0 and 1 of the render stream, in place.
#pragma once

#include <atomic>
#include <cstdint>

#include "high_pass.h"
#include "subband_suppressor.h"

// The stream formats the stage filters; any other passes through untouched.
constexpr int kNoiseFilterMinRate = 4000;
constexpr int kNoiseFilterMaxRate = 96000;
constexpr int kNoiseFilterMaxChannels = 8;
constexpr int kNoiseFilterBlockSamples = 4096;

class CVXRenderNoiseFilter {
 public:
  CVXRenderNoiseFilter();
  virtual ~CVXRenderNoiseFilter();
  CVXRenderNoiseFilter(const CVXRenderNoiseFilter&) = delete;
  CVXRenderNoiseFilter& operator=(const CVXRenderNoiseFilter&) = delete;

  // `count` samples of the interleaved buffer (frames x channels); `in` and
  // `out` may be the same buffer. Returns the samples written, fewer than
  // `count` while the suppressors fill.
  int Process(const float* in, float* out, int count);

  // Written by the owner from any thread; latched at the start of the next
  // Process.
  std::atomic<int32_t> enableRequest{1};
  std::atomic<int32_t> rateRequest{22050};
  std::atomic<int32_t> channelsRequest{1};

  int32_t Enabled() const { return enabled; }
  int32_t Rate() const { return rate; }
  int32_t Channels() const { return channels; }
  const CVXSubbandSuppressor* SuppressorLeft() const { return suppressorLeft; }
  const CVXSubbandSuppressor* SuppressorRight() const { return suppressorRight; }
  const CVXHighPass& HighPassLeft() const { return highPassLeft; }
  const CVXHighPass& HighPassRight() const { return highPassRight; }

 private:
  void Latch();
  bool Filtering() const;
  int FilterBlock(const float* in, float* out, int n);

  int32_t enabled = 1;
  int32_t rate = 22050;
  int32_t channels = 1;
  CVXSubbandSuppressor* suppressorLeft = nullptr;
  CVXSubbandSuppressor* suppressorRight = nullptr;
  CVXHighPass highPassLeft;
  CVXHighPass highPassRight;
  float* blockBuffer = nullptr;
};
