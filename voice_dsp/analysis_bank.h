// DFT-modulated analysis filter bank with quarter-bin band centres: splits a
// stream into M real band signals decimated by the hop D = M / 2, one band
// ring per band, optionally weighted by the band noise tracker.
#pragma once

#include <cstdint>

#include "circular_buffer.h"
#include "fft.h"
#include "ring_buffer.h"
#include "rt_memory.h"

// Per-band noise tracker: a smoothed level, two windowed minima and a slow
// noise estimate give each band a gain with a floor of 0.2. Band 0 drives the
// hop counter and the window, so bands must be fed 0 .. M-1 within a hop.
class CVXBandNoiseTracker {
 public:
  CVXBandNoiseTracker() = default;
  ~CVXBandNoiseTracker();

  CVXBandNoiseTracker(const CVXBandNoiseTracker&) = delete;
  CVXBandNoiseTracker& operator=(const CVXBandNoiseTracker&) = delete;

  // Allocates and clears the state for `bands` bands; nothing when it exists.
  void Enable(int bands);
  bool Enabled() const { return level != nullptr; }
  void Release();

  // x times the band's gain after one tracker step.
  float Apply(float x, int band);
  // Apply on the M values of one hop, bands 0 .. M-1.
  void ApplyHop(float* x, int bands);

  int Window() const { return window; }
  void SetWindow(int hops) { window = hops; }
  int HopCount() const { return hopCount; }
  float Level(int band) const { return level[band]; }
  float Noise(int band) const { return noise[band]; }
  float Gain(int band) const { return gain[band]; }

 private:
  void CountHop();
  void Weigh(float* x, int first, int end);

  float* level = nullptr;
  float* noise = nullptr;
  float* minOlder = nullptr;
  float* minCurrent = nullptr;
  float* gain = nullptr;
  int32_t hopCount = 0;
  int32_t window = 0;
};

// Design rules and storage shared by the analysis and synthesis banks.
namespace vxbank {

// n zero-filled elements from the real-time allocator, or null.
template <typename T>
T* AllocArray(int n) {
  return static_cast<T*>(AllocRtMemory(n * static_cast<int>(sizeof(T))));
}

// Sinc prototype of halfLength * 2 + 1 taps with argument
// (sincScale * n) / (2 * bands), Hann-windowed and normalised to unit sum.
void DesignPrototype(float* p, int bands, int halfLength, int sincScale);

// protoRe = c_b p and protoIm = imSign s_b p per block b of M taps, with
// c_b + i s_b = (-i)^b; tap L is left out.
void ModulatePrototype(const float* p, int bands, int blocks, float imSign, float* protoRe, float* protoIm);

// The D tables of M values (cos phi, sinSign sin phi) with the band phases
// of each hop of the modulation period; null without memory.
Complex** MakeModulation(int bands, int hop, float sinSign);
void FreeModulation(Complex** tables, int hop);

// sums[i] += cells[i] x p[i] for the n cells of a span of the circle.
void AddProducts(float* sums, const CVXCircularBuffer::Runs& cells, const float* p, int n);

// Hops whose band values a bank moves through the rings together: a ring
// operation costs an interlocked add or subtract whatever it moves.
constexpr int kStagedHops = 16;

// Quarter-bin shift of FFT input m.
float QuarterBinAngle(int m, int bands);

}  // namespace vxbank

class CVXAnalysisBank {
 public:
  CVXAnalysisBank() = default;
  virtual ~CVXAnalysisBank();

  CVXAnalysisBank(const CVXAnalysisBank&) = delete;
  CVXAnalysisBank& operator=(const CVXAnalysisBank&) = delete;

  // Builds the bank and runs one hop on the all-zero history, so every band
  // ring starts with one value 0. Without its memory the bank stays empty and
  // Push takes nothing.
  void Init(int bands, int hop, int halfLength, CVXRingBuffer** bandRings, int suppress);

  // Takes a sample every `step` floats of *input while *count > 0 and runs a
  // hop per D samples; stops early when band ring 0 is full. Non-zero when
  // band ring 0 holds a value.
  int Push(float** input, int* count, int step);

  int AnalyzeFrame();
  float ApplyNoiseGain(float x, int band) { return tracker.Apply(x, band); }
  void EnableSuppression() { tracker.Enable(bands); }
  void Release();

  CVXBandNoiseTracker& Tracker() { return tracker; }
  const CVXBandNoiseTracker& Tracker() const { return tracker; }
  int FrameIndex() const { return frameIndex; }
  int Pending() const { return pending; }

  // Band noise tracker on the band values before they enter the rings.
  int32_t suppression = 0;

 private:
  bool Built() const { return history != nullptr; }
  // One hop from the history into the stage; Publish moves the staged hops
  // into the band rings.
  void StageHop();
  void Publish();

  CVXCircularBuffer* history = nullptr;
  CVXRingBuffer** bandRings = nullptr;
  Complex* fftBuffer = nullptr;
  // The real sums of the M phases, then their imaginary sums.
  float* polyphaseSums = nullptr;
  // One hop's band values on their way to the rings.
  float* bandValues = nullptr;
  // Up to kStagedHops values of each band not yet in its ring, band by band.
  float* stage = nullptr;
  int32_t staged = 0;
  Complex* preTwiddle = nullptr;
  Complex** modulation = nullptr;
  float* protoIm = nullptr;
  float* protoRe = nullptr;
  int32_t blocks = 0;
  int32_t frameIndex = 0;
  int32_t length = 0;
  int32_t halfLength = -1;
  int32_t hop = -1;
  int32_t bands = -1;
  int32_t doubleBands = -1;
  int32_t pending = 0;
  CVXFft fft;
  CVXBandNoiseTracker tracker;
};
