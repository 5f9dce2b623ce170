// Counterpart of CVXAnalysisBank: per hop one value from each band ring,
// optionally weighted by the band noise tracker, rebuilt into D full-band
// samples by inverse DFT modulation and overlap-add.
#pragma once

#include <cstdint>

#include "analysis_bank.h"
#include "circular_buffer.h"
#include "fft.h"
#include "ring_buffer.h"

class CVXSynthesisBank {
 public:
  CVXSynthesisBank() = default;
  virtual ~CVXSynthesisBank();

  CVXSynthesisBank(const CVXSynthesisBank&) = delete;
  CVXSynthesisBank& operator=(const CVXSynthesisBank&) = delete;

  // Stores the layout and designs the bank; `suppression` is left as it is.
  // Without its memory the bank stays empty and Synthesize produces nothing.
  void Init(int bands, int hop, int halfLength, CVXRingBuffer** bandRings);
  void Design();

  // One hop per value waiting in band ring 0, D contiguous samples each;
  // *produced = samples written. A band whose ring is empty adds nothing.
  void Synthesize(float* out, int* produced);

  float ApplyNoiseGain(float x, int band) { return tracker.Apply(x, band); }
  void EnableSuppression() { tracker.Enable(bands); }
  void Release();

  CVXBandNoiseTracker& Tracker() { return tracker; }
  const CVXBandNoiseTracker& Tracker() const { return tracker; }
  int FrameIndex() const { return frameIndex; }

  // Band noise tracker and gain on the values leaving the rings.
  int32_t suppression = 0;

 private:
  bool Built() const { return accumulator != nullptr; }
  // Overlap-add of one block of M cells: cells += p x t, or cells -= p x t.
  void AddBlock(const CVXCircularBuffer::Runs& cells, const float* p, const float* t) const;
  void SubtractBlock(const CVXCircularBuffer::Runs& cells, const float* p, const float* t) const;
  void Emit(float* out);
  void Unstage(int hops);
  // One hop from bandValues into D samples at out.
  void SynthesizeHop(float* out);

  float* protoIm = nullptr;
  float* protoRe = nullptr;
  Complex** modulation = nullptr;
  Complex* postTwiddle = nullptr;
  Complex* ifftIn = nullptr;
  Complex* ifftOut = nullptr;
  // The real parts of one hop's twiddled values, then their imaginary parts.
  float* twiddled = nullptr;
  // One hop's band values as they leave the rings.
  float* bandValues = nullptr;
  // Up to kStagedHops values of each band taken from its ring, band by band.
  float* stage = nullptr;
  CVXRingBuffer** bandRings = nullptr;
  CVXCircularBuffer* accumulator = nullptr;
  int32_t halfLength = 0;
  int32_t hop = 0;
  int32_t bands = 0;
  int32_t length = 0;
  int32_t doubleBands = 0;
  int32_t blocks = 0;
  int32_t frameIndex = 0;
  CVXFft fft;
  CVXBandNoiseTracker tracker;
};
