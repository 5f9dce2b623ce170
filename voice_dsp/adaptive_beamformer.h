// Arrix2 beam former: the two steered microphone channels of an interleaved
// stereo block become one channel that keeps sound from the front. Per band
// of two analysis banks, (L + R) / 2 is the fixed beam and L - R, where a
// frontal source cancels, the noise reference that a band filter subtracts
// adaptively; a synthesis bank (with its subband suppression when on) rebuilds
// the signal. Above 24000 Hz the banks run on a decimated copy.
#pragma once

#include <cstdint>

#include "analysis_bank.h"
#include "beam_band_filter.h"
#include "resampler.h"
#include "ring_buffer.h"
#include "synthesis_bank.h"

class CVXAdaptiveBeamformer {
 public:
  static constexpr int kBandRingSize = 257;
  static constexpr int kOutputRingSize = 4096;
  // A band ring holds at most 261 values, so one Synthesize call at most 261 hops.
  static constexpr int kMaxHopsPerBlock = kBandRingSize + 4;
  static constexpr int kTrackerWindow = 125;

  CVXAdaptiveBeamformer();
  virtual ~CVXAdaptiveBeamformer();

  CVXAdaptiveBeamformer(const CVXAdaptiveBeamformer&) = delete;
  CVXAdaptiveBeamformer& operator=(const CVXAdaptiveBeamformer&) = delete;

  // 0 releases; the rate in force restarts adaptation and the banks (first
  // hop dropped again); another rate rebuilds everything. Without its memory
  // the object stays released until the next SetRate.
  void SetRate(int rate);
  // Nothing but the stored switch while released.
  void SetSuppression(int on);

  // `count` interleaved stereo floats in (whole frames only; above 24000 Hz
  // decimated in place), mono out; never writes more than `capacity` floats
  // and returns the number written.
  int Process(float* in, int count, float* out, int capacity);
  // The subband work at the banks' rate.
  int ProcessFrames(float* in, int count, float* out, int capacity);
  void Release();

  const CVXSynthesisBank* Synthesis() const { return synthesis; }
  const CVXBeamBandFilter* BandFilter(int index) const { return bandFilters[index]; }
  int Bands() const { return bandFilters != nullptr ? bands : 0; }

  int32_t resampling = 0;
  int32_t firstBlock = 0;
  int32_t suppression = 1;
  int32_t bands = 0;
  int32_t hop = 0;
  int32_t halfLength = 0;
  int32_t workCapacity = 0;
  int32_t rate = 0;

 private:
  bool Build();
  void BuildBanks();
  // Moves every waiting band value pair of the two analysis banks into the
  // sum and difference rings.
  void FormBeams();
  // Up to `samples` from outputRing into out; the number taken.
  int DrainOutputRing(float* out, int samples);

  float* workBuffer = nullptr;
  float* blockBuffer = nullptr;
  CVXRingBuffer outputRing;
  CVXRingBuffer** sumRings = nullptr;
  CVXRingBuffer** outRings = nullptr;
  CVXRingBuffer** diffRings = nullptr;
  CVXRingBuffer** leftRings = nullptr;
  CVXRingBuffer** rightRings = nullptr;
  CVXBeamBandFilter** bandFilters = nullptr;
  CVXSynthesisBank* synthesis = nullptr;
  CVXAnalysisBank* analysisLeft = nullptr;
  CVXAnalysisBank* analysisRight = nullptr;
  CVXResampler downLeft;
  CVXResampler downRight;
  CVXResampler up;
};
