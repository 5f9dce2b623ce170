/*
 * Converts one channel of an interleaved float buffer between a rate and 8000 Hz, or by an integer
 * factor, with FIR stages whose tables come from FindResampleFir. SetRates or SetFactor picks the
 * stages and sets up their delay lines. Decimate and Interpolate then run either one stage in
 * place or, for fractional rates, a chain through two heap work buffers and a 63/64 polyphase
 * step. Phase counters, delay lines, the queue of interpolated outputs and the held decimated
 * outputs persist between calls. Counts are interleaved positions, stride per channel sample.
 */
#include "resampler.h"

#include <algorithm>
#include <cstring>

#include "resampler_tables.h"
#include "rt_memory.h"

namespace {

// Stage factors of a rate: stage 1, 2, 3; 0 where a stage is absent, and a
// stage-1 factor of 1 for pass-through.
struct RatePlan {
  int rate;
  int stage1;
  int stage2;
  int stage3;
};

// Integer rates use rate/8000 (48000 gives 6). For 11025, decimation is x5 to 55125, /7 to 7875,
// then 64/63 to 8000; 22050 and 44100 first divide by 2 or 4 to reach 11025. For 12000 it is x2
// then /3.
constexpr RatePlan kRatePlans[] = {
    {16000, 2, 0, 0},  {24000, 3, 0, 0},  {32000, 4, 0, 0},  {48000, 6, 0, 0}, {88200, 10, 0, 0},
    {96000, 12, 0, 0}, {176400, 20, 0, 0}, {192000, 24, 0, 0}, {11025, 7, 5, 0}, {22050, 7, 5, 2},
    {44100, 7, 5, 4},  {12000, 3, 2, 0},
};

RatePlan PlanFor(int rate) {
  for (const RatePlan& plan : kRatePlans) {
    if (plan.rate == rate) {
      return plan;
    }
  }
  // An unlisted rate falls back to factor 1, which Decimate and Interpolate treat as pass-through.
  return RatePlan{rate, 1, 0, 0};
}

// Work floats per input position of a fractional call: decimating and
// interpolating.
int DecimationWorkFactor(int rate) { return rate == 11025 ? 6 : rate == 44100 ? 2 : 3; }
// Interpolation first grows a channel x7, or x3 for 12000.
int InterpolationWorkFactor(int rate) { return rate == 12000 ? 4 : 8; }

// Room beyond m x count: a /2 or /4 step ahead of the x5 one may round up to
// one more sample, which x5 turns into five.
constexpr int kWorkSlackSamples = 5;

// Factor 1 is excluded, and so is any factor without a table.
bool IsAcceptedFactor(int factor) { return factor > 1 && FindResampleFir(factor) != nullptr; }

}  // namespace

CVXResampler::CVXResampler() = default;

// Frees the work buffers, which only EnsureWork allocates.
CVXResampler::~CVXResampler() { ReleaseWork(); }

void CVXResampler::SetRates(int newRate, int newStride, int newOffset) {
  if (newRate > kMaxRate) {
    return;
  }
  pendingCount = 0;
  heldCount = 0;
  stride = newStride;
  offset = newOffset;
  // For the same rate, the stage tables and delay lines are reused instead of rebuilt.
  if (newRate == rate && configuredByRate == 1) {
    if (factor > 1) {
      Rewind(intLine1);
      Rewind(fractional != 0 ? decLine2 : decLine1);
    }
  } else {
    const RatePlan plan = PlanFor(newRate);
    rate = newRate;
    fractional = plan.stage2 != 0 ? 1 : 0;
    factor = plan.stage1;
    factor2 = plan.stage2;
    factor3 = plan.stage3;
    if (factor > 1) {
      // Pass-through (factor 1) needs no table or line.
      BuildStage(factor, coef1, decLine1, intLine1);
    }
    if (factor2 != 0) {
      BuildStage(factor2, coef2, decLine2, intLine2);
    }
    if (factor3 != 0) {
      BuildStage(factor3, coef3, decLine3, intLine3);
    }
  }
  configuredByRate = 1;
  Restart();
  // Restart resets only phase1, so the other two stages restart here at a full stage count.
  phase2 = factor2;
  phase3 = factor3;
}

void CVXResampler::SetFactor(int newFactor, int newStride, int newOffset) {
  if (!IsAcceptedFactor(newFactor)) {
    return;
  }
  pendingCount = 0;
  heldCount = 0;
  fractional = 0;
  // Rate 0 together with configuredByRate 0 makes any later SetRates rebuild its stages.
  rate = 0;
  stride = newStride;
  offset = newOffset;
  if (newFactor == factor && configuredByRate == 0) {
    Rewind(decLine1);
    Rewind(intLine1);
  } else {
    factor = newFactor;
    BuildStage(factor, coef1, decLine1, intLine1);
  }
  configuredByRate = 0;
  Restart();
}

void CVXResampler::BuildStage(int stageFactor, const float*& coef, CVXFloatBuffer& decLine, CVXFloatBuffer& intLine) {
  coef = FindResampleFir(stageFactor);
  decLine.InitDelayLine(kResampleFirTaps * stageFactor);
  intLine.InitDelayLine(kResampleFirTaps);
}

void CVXResampler::Restart() {
  // Both polyphase steps prime again on their next Process.
  polyUp.Reset(64);
  polyDown.Reset(-63);
  phase1 = factor;
}

int CVXResampler::Decimate(float* buffer, int count) {
  if (factor == 1) {
    return count;
  }
  if (fractional != 0) {
    return DecimateFractional(buffer, count);
  }
  return DecimateStage(Stage{factor, coef1, decLine1}, phase1, buffer, count, stride, offset);
}

int CVXResampler::Interpolate(const float* in, int count, float* out, int capacity) {
  if (factor == 1) {
    // Negative counts copy nothing; memmove also allows in == out.
    const int n = std::max(0, std::min(count, capacity));
    std::memmove(out, in, static_cast<size_t>(n) * sizeof(float));
    return n;
  }
  // Queued outputs go first so the output stays in order.
  const int written = EmitPending(out, capacity);
  if (count == 0) {
    return written;
  }
  if (fractional != 0) {
    return written + InterpolateFractional(in, count, out + written, capacity - written);
  }
  return written + InterpolateStage(Stage{factor, coef1, intLine1}, in, count, out + written, capacity - written,
                                    stride, offset, true);
}

int CVXResampler::DecimateFractional(float* buffer, int count) {
  // If the work buffers cannot be had, the call produces nothing.
  if (!EnsureWork(DecimationWorkFactor(rate) * count + kWorkSlackSamples * stride)) {
    return 0;
  }
  int n = count;
  if (factor3 != 0) {
    n = DecimateStage(Stage{factor3, coef3, decLine3}, phase3, buffer, n, stride, offset);
  }
  // Intermediate stages drop their overflow instead of queueing it.
  const int up = InterpolateStage(Stage{factor2, coef2, intLine2}, buffer, n, workA, workCapacity, stride, offset, false);
  const int down = DecimateStage(Stage{factor, coef1, decLine1}, phase1, workA, up, stride, offset);
  // For 12000, x2 then /3 already reaches 8000, so outputs are read straight from workA's channel
  // positions.
  if (rate == 12000) {
    return DeliverDecimated(workA + offset, stride, down / stride, buffer, count);
  }
  Gather(workA, down / stride);
  // Gather packs the channel because Process takes contiguous floats. For example, 441 positions
  // at 44100 and stride 1 become about 110 after /4, 550 after x5, 78 after /7 and about 80 after
  // the 64/63 step, 10 ms at 8000 Hz.
  const int produced = polyDown.Process(workA, down / stride, workB, workCapacity);
  return DeliverDecimated(workB, 1, produced, buffer, count);
}

int CVXResampler::InterpolateFractional(const float* in, int count, float* out, int capacity) {
  if (!EnsureWork(InterpolationWorkFactor(rate) * count + kWorkSlackSamples * stride)) {
    return 0;
  }
  const int up = InterpolateStage(Stage{factor, coef1, intLine1}, in, count, workA, workCapacity, stride, offset, false);
  const float* result = workB;
  int resultStride = 1;
  int n = 0;
  if (rate == 12000) {
    // The /2 step counts in phase1, as the 12000 Hz plan has no stage-2 phase.
    const int down = DecimateStage(Stage{factor2, coef2, decLine2}, phase1, workA, up, stride, offset);
    result = workA + offset;
    resultStride = stride;
    n = down / stride;
  } else {
    // /5 gives 11200, and polyUp's 63/64 gives 11025; factor3 then gives 22050 or 44100.
    const int down = DecimateStage(Stage{factor2, coef2, decLine2}, phase2, workA, up, stride, offset);
    Gather(workA, down / stride);
    n = polyUp.Process(workA, down / stride, workB, workCapacity);
    if (factor3 != 0) {
      // Outputs outnumber inputs, so interpolating in place would overwrite inputs not yet read;
      // the samples are copied back to workA first.
      std::memcpy(workA, workB, static_cast<size_t>(n) * sizeof(float));
      n = InterpolateStage(Stage{factor3, coef3, intLine3}, workA, n, workB, workCapacity, 1, 0, false);
    }
  }
  float* channelOut = out + offset;
  int written = 0;
  for (int i = 0; i < n; ++i) {
    // Only this last step queues the excess for the next call.
    Deliver(result[i * resultStride], channelOut, written, capacity, stride, true);
  }
  return written;
}

int CVXResampler::DecimateStage(const Stage& stage, int& phase, float* buffer, int count, int lineStride,
                                int lineOffset) {
  const int taps = kResampleFirTaps * stage.factor;
  int read = lineOffset;
  int produced = 0;
  // phase counts the inputs still owed before the next output and carries over between calls. For
  // example, factor 6, stride 2, offset 1 and count 24 read positions 1, 3 ... 23, write outputs
  // at 1 and 3, and return 4.
  while (read < count) {
    while (phase > 0 && read < count) {
      stage.line.DelayWrite(buffer[read]);
      read += lineStride;
      --phase;
    }
    if (phase > 0) {
      break;
    }
    phase = stage.factor;
    float y = 0.0f;
    for (int k = 0; k < taps; ++k) {
      y += stage.coef[k] * stage.line.DelayReadNext();
    }
    // The write position never passes the read position, so the channel can be overwritten in
    // place.
    buffer[lineOffset + produced] = y;
    produced += lineStride;
  }
  return produced;
}

int CVXResampler::InterpolateStage(const Stage& stage, const float* in, int count, float* out, int capacity,
                                   int lineStride, int lineOffset, bool queueExcess) {
  const int factorL = stage.factor;
  // The table sums to 1, and each output uses only every factorL-th coefficient (about 1/factorL
  // of the sum), so the gain of factorL restores unit level.
  const float gain = static_cast<float>(factorL);
  float* channelOut = out + lineOffset;
  int written = 0;
  for (int read = lineOffset; read < count; read += lineStride) {
    stage.line.DelayWrite(in[read]);
    for (int j = 0; j < factorL; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < kResampleFirTaps; ++k) {
        // Sub-filter j takes coefficients j, j + factorL, j + 2 x factorL and so on.
        sum += stage.coef[j + k * factorL] * stage.line.DelayReadNext();
      }
      Deliver(gain * sum, channelOut, written, capacity, lineStride, queueExcess);
    }
  }
  return written;
}

void CVXResampler::Deliver(float y, float* out, int& written, int capacity, int outStride, bool queueExcess) {
  if (written < capacity) {
    out[written] = y;
    // written counts positions, and out already starts at the channel.
    written += outStride;
  } else if (queueExcess && pendingCount < kPendingCapacity) {
    pending[pendingCount++] = y;
  }
}

int CVXResampler::EmitPending(float* out, int capacity) {
  int written = 0;
  int taken = 0;
  while (taken < pendingCount && written < capacity) {
    out[offset + written] = pending[taken++];
    written += stride;
  }
  pendingCount -= taken;
  // Moves the rest of the queue to the front so the next call starts at pending[0].
  std::memmove(pending, pending + taken, static_cast<size_t>(pendingCount) * sizeof(float));
  return written;
}

int CVXResampler::DeliverDecimated(const float* src, int srcStride, int n, float* buffer, int count) {
  float* channel = buffer + offset;
  int written = 0;
  int fromHeld = 0;
  while (fromHeld < heldCount && written < count) {
    channel[written] = held[fromHeld++];
    written += stride;
  }
  heldCount -= fromHeld;
  std::memmove(held, held + fromHeld, static_cast<size_t>(heldCount) * sizeof(float));
  for (int i = 0; i < n; ++i) {
    const float y = src[i * srcStride];
    if (written < count) {
      channel[written] = y;
      written += stride;
    } else if (heldCount < kHeldCapacity) {
      held[heldCount++] = y;
    }
  }
  return written;
}

void CVXResampler::Gather(float* buffer, int n) const {
  for (int i = 0; i < n; ++i) {
    // The read index offset + i x stride is never below i, so packing never overwrites an unread
    // sample; with stride 2 and offset 1, [0] takes [1], [1] takes [3], [2] takes [5].
    buffer[i] = buffer[offset + i * stride];
  }
}

bool CVXResampler::EnsureWork(int floats) {
  // Buffers are reused whenever large enough, so they only grow.
  if (workA != nullptr && workB != nullptr && workCapacity >= floats) {
    return true;
  }
  ReleaseWork();
  const int bytes = floats * static_cast<int>(sizeof(float));
  workA = static_cast<float*>(AllocRtMemory(bytes));
  workB = static_cast<float*>(AllocRtMemory(bytes));
  // Any failure releases both, leaving workA, workB and workCapacity empty together.
  if (workA == nullptr || workB == nullptr) {
    ReleaseWork();
    return false;
  }
  workCapacity = floats;
  return true;
}

void CVXResampler::ReleaseWork() {
  FreeRtMemory(workA);
  FreeRtMemory(workB);
  workA = nullptr;
  workB = nullptr;
  workCapacity = 0;
}
