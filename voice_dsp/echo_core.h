// Subband acoustic echo canceller: both signals split into bands, every
// reference band delayed by the echo-path delay, one adaptive filter per
// band driven by a far-end activity flag taken from a few watch bands, a
// residual-echo gain per band, and the time signal rebuilt.
#pragma once

#include <cstdint>

#include "analysis_bank.h"
#include "echo_band_filter.h"
#include "echo_post_filter.h"
#include "ring_buffer.h"
#include "short_ring.h"
#include "synthesis_bank.h"

constexpr int kEchoMaxBands = 32;
constexpr int kEchoMaxWatchBands = 8;
// Largest block the worker hands over, and the room of its output buffer.
constexpr int kEchoBlockLimit = 2048;

class CVXEchoCore {
 public:
  // `delay` in samples at `rate`; the third argument is not used.
  CVXEchoCore(int rate, int delay, int slowMode);
  virtual ~CVXEchoCore();

  CVXEchoCore(const CVXEchoCore&) = delete;
  CVXEchoCore& operator=(const CVXEchoCore&) = delete;

  // count <= 2048 aligned samples of each, consumed entirely; out has room
  // for 2048. Returns the samples written.
  int ProcessBlock(float* mic, float* ref, int count, float* out);

  // Runs the bands over n samples; at most `room` samples go to out, the
  // rest waits in the carry ring. Returns the samples written.
  int ProcessFrames(float* mic, float* ref, int n, float* out, int room);

  // Reference delay in hops for a delay in samples at this core's rate.
  int DelayToFrames(int delay) const;
  // Delays the band references by `delay` samples from now on (their rings
  // start over, filled with the new delay's zeros).
  void SetDelay(int delay);

  // False when construction lacked memory; the core then passes the
  // microphone through.
  bool Built() const { return built; }

  int32_t firstHop = 1;
  int32_t levelControl = 0;
  int32_t bands = 0;
  int32_t hop = 0;
  int32_t halfLength = 0;
  int32_t delayFrames = 0;
  int32_t rate = 0;
  float* synthWork = nullptr;
  // One band's reference hops on their way to its delay ring.
  float* refHops = nullptr;
  float outputScale = 1.0f;
  CVXRingBuffer carryRing;
  CVXShortRing flagRing;
  CVXRingBuffer* errorRings[kEchoMaxBands] = {};
  CVXRingBuffer* outputRings[kEchoMaxBands] = {};
  CVXRingBuffer* micBandRings[kEchoMaxBands] = {};
  CVXRingBuffer* refBandRings[kEchoMaxBands] = {};
  CVXRingBuffer* delayedRefRings[kEchoMaxBands] = {};
  CVXShortRing* talkFlagRings[kEchoMaxBands] = {};
  CVXRingBuffer* targetRings[kEchoMaxBands] = {};
  CVXSynthesisBank outputSynthesis;
  CVXAnalysisBank micAnalysis;
  CVXAnalysisBank refAnalysis;
  CVXEchoPostFilter* postFilter = nullptr;
  CVXEchoBandFilter* bandFilters[kEchoMaxBands] = {};
  float watchLevel[kEchoMaxWatchBands] = {};
  float watchNoise[kEchoMaxWatchBands] = {};
  float watchMinOlder[kEchoMaxWatchBands] = {};
  float watchMinCurrent[kEchoMaxWatchBands] = {};
  int32_t windowCount = 0;
  int32_t windowLength = 1000;
  const int32_t* watchBands = nullptr;
  int32_t watchCount = 0;

 private:
  bool BuildBands();
  // Moves the new reference hops into the delay rings.
  void DelayReference();
  // One activity flag per new microphone hop, from the watch bands.
  void TrackActivity();
  int16_t WatchHop();
  // Band filters, post filter and synthesis of the waiting hops.
  int Synthesize(float** out, int* room);

  bool built = false;
};
