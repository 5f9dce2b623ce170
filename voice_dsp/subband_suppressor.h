// Stillvox subband noise suppressor: one channel of an interleaved (or mono)
// stream through an analysis bank, the band rings and a synthesis bank whose
// band noise tracker applies the suppression gain. Above 24000 Hz the channel
// is decimated before the banks and interpolated after them.
#pragma once

#include <cstdint>

#include "analysis_bank.h"
#include "resampler.h"
#include "ring_buffer.h"
#include "synthesis_bank.h"

struct SubbandSuppressorPeer;

class CVXSubbandSuppressor {
 public:
  CVXSubbandSuppressor();
  virtual ~CVXSubbandSuppressor();

  CVXSubbandSuppressor(const CVXSubbandSuppressor&) = delete;
  CVXSubbandSuppressor& operator=(const CVXSubbandSuppressor&) = delete;

  // 0 releases; the rate in force restarts the signal path (empty rings, new
  // banks and tracker, first hop dropped again); another rate rebuilds.
  void SetRate(int rate);
  // A stride below 1 or a negative offset is refused.
  void SetChannel(int offset, int stride);
  void SetSuppression(int on);

  // Counts are elements of the caller's interleaved buffers; the channel's
  // k-th sample is at channelOffset + k x stride, and only samples inside
  // `count` (input) and `outCount` (output) are touched. Returns the elements
  // written. Above 24000 Hz `in` is decimated in place at the channel's
  // positions.
  int Process(float* in, int count, float* out, int outCount);
  // The bank loop; `in` and `out` point at the channel's first sample.
  int ProcessFrames(float* in, int count, float* out, int room);
  void Release();

  // The bank whose tracker applies the suppression; null while released.
  const CVXSynthesisBank* Synthesis() const { return synthesis; }

 private:
  friend struct SubbandSuppressorPeer;

  int DrainOutputRing(float* out, int samples);

  int32_t bands = 0;
  int32_t hop = 0;
  int32_t halfLength = 0;
  int32_t stride = 1;
  int32_t rate = 0;
  int32_t channelOffset = 0;
  int32_t workCapacity = 0;
  int32_t resampling = 0;
  int32_t firstBlock = 0;
  int32_t suppression = 1;
  CVXRingBuffer** bandRings = nullptr;
  CVXRingBuffer outputRing;
  float* blockBuffer = nullptr;
  float* workBuffer = nullptr;
  CVXSynthesisBank* synthesis = nullptr;
  CVXAnalysisBank* analysis = nullptr;
  CVXResampler resampler;
};
