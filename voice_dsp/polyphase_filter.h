// Rate change by 63/64 (step +64) or 64/63 (step -63) of a contiguous float
// stream: four fixed 25-tap phases read the history at fractional positions
// 0, 1/4, 1/2 and 3/4 of a sample, and one position per cycle is dropped or
// repeated. The last step of the converter's fractional paths.
#pragma once

#include <cstdint>

class CVXPolyphaseFilter {
 public:
  static constexpr int kTaps = 25;
  static constexpr int kPhases = 4;
  // The first call after Reset pushes this many zeros and as many input
  // samples before the first output.
  static constexpr int kPrimeSamples = 12;

  CVXPolyphaseFilter() = default;
  CVXPolyphaseFilter(const CVXPolyphaseFilter&) = delete;
  CVXPolyphaseFilter& operator=(const CVXPolyphaseFilter&) = delete;
  virtual ~CVXPolyphaseFilter() = default;

  // Sets the direction (+64 or -63) and restarts the cycle; the next Process
  // primes the history again.
  void Reset(int newStep);

  // Reads up to inCount floats of `in`, writes contiguous floats to `out`
  // (at most outCapacity) and returns how many it wrote.
  int Process(const float* in, int inCount, float* out, int outCapacity);

  // The four phases, tap 0 applying to the oldest sample of the history.
  static const float kPolyphaseFir[kPhases][kTaps];

  int32_t primed = 0;
  int32_t skipPending = 0;
  int32_t extraDone = 0;
  int32_t step = 0;
  int32_t period = 0;
  int32_t quarter = 0;
  int32_t count = 0;
  // Input samples taken so far towards the priming (0..12), so that priming
  // may span calls.
  int32_t primeTaken = 0;
  // The last 25 inputs; `position` is at the oldest after each push.
  float history[kTaps] = {};
  int32_t position = 0;

 private:
  // One call's cursors: input left, output room left, outputs written.
  struct Run {
    const float* in;
    int inLeft;
    float* out;
    int units;
    int written;
  };

  // Takes the priming input; false while the history is not yet primed.
  bool Prime(Run& run);
  int ProcessForward(Run& run);
  int ProcessReverse(Run& run);

  void Push(float x) {
    history[position] = x;
    position = position == kTaps - 1 ? 0 : position + 1;
  }
  float DotProduct(int phase) const;
  // Pushes one input sample and emits `phase`; false when the input or the
  // room has run out.
  bool PushAndEmit(Run& run, int phase);
  void Emit(Run& run, int phase);
  // Emits `phase` for every remaining count below `end`; false when the
  // input or the room ran out first.
  bool EmitUntil(Run& run, int end, int phase);
};
