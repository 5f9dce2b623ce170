// Converts one channel of an interleaved block between a rate and 8000 Hz
// (SetRates), or by an integer factor (SetFactor), with polyphase FIR
// stages; the fractional ratios of 11025, 12000, 22050 and 44100 Hz chain two
// or three stages and a 63/64 polyphase step. All state runs on from call to
// call, so a signal fed in chunks gives the samples of one call.
#pragma once

#include <cstdint>

#include "float_buffer.h"
#include "polyphase_filter.h"

class CVXResampler {
 public:
  static constexpr int kMaxRate = 192000;
  static constexpr int kPendingCapacity = 512;
  // Outputs of a fractional decimation that found no room in a very short
  // call (fewer than 4 samples); they lead the next call's output.
  static constexpr int kHeldCapacity = 4;

  CVXResampler();
  CVXResampler(const CVXResampler&) = delete;
  CVXResampler& operator=(const CVXResampler&) = delete;
  virtual ~CVXResampler();

  // Conversion between `newRate` and 8000 Hz for the channel at `newOffset`
  // with `newStride`; above 192000 Hz nothing changes. The same rate again
  // keeps the filter histories and restarts phases, queue and polyphase steps.
  void SetRates(int newRate, int newStride, int newOffset);
  // Integer conversion by 2, 3, 4, 5, 6, 7, 8, 10, 12, 20 or 24; any other
  // factor changes nothing.
  void SetFactor(int newFactor, int newStride, int newOffset);

  // Counts are interleaved positions (samples x stride). Decimates the
  // channel in place, outputs from the buffer's start; returns outputs x stride.
  int Decimate(float* buffer, int count);
  // Interpolates the channel of `in` into the same channel of `out`, which
  // has room for `capacity` positions; queued outputs of earlier calls come
  // first and the excess is queued (up to 512, the rest is lost). Returns
  // outputs written x stride.
  int Interpolate(const float* in, int count, float* out, int capacity);

  int DecimateFractional(float* buffer, int count);
  int InterpolateFractional(const float* in, int count, float* out, int capacity);

  int32_t configuredByRate = 1;
  int32_t fractional = 0;
  int32_t workCapacity = 0;
  int32_t factor = 1;
  int32_t factor2 = 0;
  int32_t factor3 = 0;
  int32_t pendingCount = 0;
  int32_t stride = 1;
  int32_t offset = 0;
  int32_t rate = 0;
  int32_t phase1 = 0;
  int32_t phase2 = 0;
  int32_t phase3 = 0;
  float pending[kPendingCapacity] = {};
  int32_t heldCount = 0;
  float held[kHeldCapacity] = {};
  float* workA = nullptr;
  float* workB = nullptr;
  // Coefficients point into the static tables; the delay lines are the
  // converter's own.
  const float* coef1 = nullptr;
  CVXFloatBuffer decLine1;
  CVXFloatBuffer intLine1;
  const float* coef2 = nullptr;
  CVXFloatBuffer decLine2;
  CVXFloatBuffer intLine2;
  const float* coef3 = nullptr;
  CVXFloatBuffer decLine3;
  CVXFloatBuffer intLine3;
  CVXPolyphaseFilter polyUp;
  CVXPolyphaseFilter polyDown;

 private:
  // One stage of a path: its factor, table and delay line.
  struct Stage {
    int factor;
    const float* coef;
    CVXFloatBuffer& line;
  };

  static void BuildStage(int stageFactor, const float*& coef, CVXFloatBuffer& decLine, CVXFloatBuffer& intLine);
  static void Rewind(CVXFloatBuffer& line) { line.cursor = line.limit; }
  void Restart();

  // Integer kernels on the channel (lineStride, lineOffset) of a buffer.
  static int DecimateStage(const Stage& stage, int& phase, float* buffer, int count, int lineStride, int lineOffset);
  // Outputs beyond `capacity` go to the queue when `queueExcess`, else are lost.
  int InterpolateStage(const Stage& stage, const float* in, int count, float* out, int capacity, int lineStride,
                       int lineOffset, bool queueExcess);

  // Stores one output at out[written] while written < capacity, else queues
  // it (up to 512) or drops it.
  void Deliver(float y, float* out, int& written, int capacity, int outStride, bool queueExcess);
  // Copies as much of the queue as fits to out's channel, keeps the rest.
  int EmitPending(float* out, int capacity);
  // Puts the held outputs and then n new ones (from src at srcStride) into
  // the channel of buffer, as far as its count positions reach.
  int DeliverDecimated(const float* src, int srcStride, int n, float* buffer, int count);
  // Packs the channel's first n samples of buffer to its start.
  void Gather(float* buffer, int n) const;
  // Both work buffers hold at least `floats` floats; false when they cannot.
  bool EnsureWork(int floats);
  void ReleaseWork();
};
