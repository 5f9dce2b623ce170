/*
 * Drives one channel through the analysis bank, the band rings and the synthesis bank, whose
 * tracker applies the suppression gain. SetRate picks the layout and builds rings and banks.
 * Process first hands out samples held back in the output ring by earlier calls, then runs new
 * input through ProcessFrames; whatever exceeds the caller's room goes to that ring. Above 24000
 * Hz the input is decimated in place, and the banks write into a work buffer that the interpolator
 * reads.
 */
#include "subband_suppressor.h"

#include <new>

#include "denormal_flush_scope.h"
#include "rt_memory.h"

namespace {

constexpr int kBandRingSize = 256;
constexpr int kOutputRingSize = 4096;
// A band ring holds at most 260 values, so one Synthesize call at most 260 hops.
constexpr int kMaxHopsPerBlock = kBandRingSize + 4;

// Samples of a channel at offset + k x stride that lie inside `count`
// elements: a block that does not end on a whole frame is never overrun.
int WholeSamples(int count, int offset, int stride) {
  // Example: count 10, offset 1, stride 2 gives (10 - 1 - 1) / 2 + 1 = 5 samples, at 1, 3, 5, 7
  // and 9. Count 9 gives 4, leaving out the partial frame.
  return count > offset ? (count - offset - 1) / stride + 1 : 0;
}

}  // namespace

CVXSubbandSuppressor::CVXSubbandSuppressor() { outputRing.Resize(kOutputRingSize, 0); }

CVXSubbandSuppressor::~CVXSubbandSuppressor() { Release(); }

void CVXSubbandSuppressor::SetRate(int r) {
  if (r == 0) {
    Release();
    rate = 0;
    return;
  }
  // A null ring array means the last build failed or was released, so the same rate then rebuilds
  // instead of resetting.
  if (r == rate && bandRings != nullptr) {
    for (int k = 0; k < bands; ++k) {
      bandRings[k]->Reset();
    }
  } else {
    Release();
    rate = r;
    if (r > 12000) {
      bands = 32;
      hop = 16;
      halfLength = 128;
    } else {
      bands = 16;
      hop = 8;
      halfLength = 64;
    }
    // The trailing () nulls every slot, so Release can delete a partly built array, since deleting
    // a null pointer does nothing.
    bandRings = new (std::nothrow) CVXRingBuffer*[static_cast<size_t>(bands)]();
    bool complete = bandRings != nullptr;
    for (int k = 0; complete && k < bands; ++k) {
      bandRings[k] = new (std::nothrow) CVXRingBuffer();
      complete = bandRings[k] != nullptr;
      if (complete) {
        bandRings[k]->Resize(kBandRingSize, 0);
      }
    }
    blockBuffer = vxbank::AllocArray<float>(kMaxHopsPerBlock * hop);
    if (!complete || blockBuffer == nullptr) {
      // Inert until the next SetRate: Process writes nothing.
      Release();
      return;
    }
  }

  // Reached after a rebuild or a restart: the next block's first hop is again the analysis bank's
  // zero hop and is dropped.
  firstBlock = 1;
  if (r > 24000) {
    resampling = 1;
    resampler.SetFactor(r > 48000 ? 4 : 2, stride, channelOffset);
  } else {
    resampling = 0;
  }
  // New banks on both paths, so a restart also gets a fresh tracker and frame index, each taking
  // the stored switch before its first hop.
  delete analysis;
  delete synthesis;
  analysis = new (std::nothrow) CVXAnalysisBank();
  synthesis = new (std::nothrow) CVXSynthesisBank();
  if (analysis != nullptr) {
    analysis->Init(bands, hop, halfLength, bandRings, 0);
  }
  if (synthesis != nullptr) {
    synthesis->Init(bands, hop, halfLength, bandRings);
    synthesis->suppression = suppression;
    if (suppression != 0) {
      synthesis->EnableSuppression();
    }
  }
  outputRing.Reset();
}

void CVXSubbandSuppressor::SetChannel(int offset, int stride_) {
  if (offset < 0 || stride_ < 1) {
    return;
  }
  channelOffset = offset;
  stride = stride_;
  resampler.SetFactor(rate > 44099 ? 3 : 2, stride, channelOffset);
}

// Without a synthesis bank the switch is only stored, and SetRate passes it on. Turning it off
// only clears the flag, which SynthesizeHop checks before using the tracker.
void CVXSubbandSuppressor::SetSuppression(int on) {
  suppression = on;
  if (synthesis != nullptr) {
    synthesis->suppression = on;
    if (on != 0) {
      synthesis->EnableSuppression();
    }
  }
}

int CVXSubbandSuppressor::Process(float* in, int count, float* out, int outCount) {
  if (rate == 0) {
    return 0;
  }
  const DenormalFlushScope flushDenormals;
  const int inSamples = WholeSamples(count, channelOffset, stride);
  const int outSamples = WholeSamples(outCount, channelOffset, stride);

  // Held-back samples lead, so the stream keeps its order whatever the capacities; new frames get
  // only the room left. Counts here are samples, the return elements: 3 drained at stride 2 make
  // 6.
  if (resampling == 0) {
    float* channelOut = outSamples > 0 ? out + channelOffset : nullptr;
    const int drained = DrainOutputRing(channelOut, outSamples);
    int written = drained * stride;
    if (inSamples > 0) {
      float* rest = drained < outSamples ? channelOut + drained * stride : nullptr;
      written += ProcessFrames(in + channelOffset, inSamples * stride, rest, (outSamples - drained) * stride);
    }
    return written;
  }

  // The converter's own loops keep to offset + k x stride < count.
  const int kept = resampler.Decimate(in, count);
  // Room for the decimated elements plus everything held back, at the channel's stride.
  const int needed = kept + outputRing.Count() * stride;
  // The work samples sit at the channel's positions, so the interpolator
  // reads them from the buffer's own start.
  const int floats = channelOffset + needed + 2;
  // The work buffer only grows: a smaller need reuses it, a larger one replaces it.
  if (workBuffer != nullptr && workCapacity < floats) {
    FreeRtMemory(workBuffer);
    workBuffer = nullptr;
    workCapacity = 0;
  }
  if (workBuffer == nullptr) {
    workBuffer = vxbank::AllocArray<float>(floats);
    if (workBuffer == nullptr) {
      return 0;
    }
    workCapacity = floats;
  }
  float* work = workBuffer + channelOffset;
  // Held-back samples first, new frames right after them, so the interpolator reads one stretch of
  // popped + produced elements.
  const int popped = DrainOutputRing(work, needed / stride) * stride;
  int produced = 0;
  if (kept > 0) {
    produced = ProcessFrames(in + channelOffset, kept, work + popped, needed - popped);
  }
  return resampler.Interpolate(workBuffer, popped + produced, out, outSamples * stride);
}

int CVXSubbandSuppressor::DrainOutputRing(float* out, int samples) {
  int taken = 0;
  float x = 0.0f;
  while (taken < samples && outputRing.Pop(x)) {
    out[taken * stride] = x;
    ++taken;
  }
  return taken;
}

int CVXSubbandSuppressor::ProcessFrames(float* in, int count, float* out, int room) {
  if (count <= 0 || analysis == nullptr || synthesis == nullptr || blockBuffer == nullptr) {
    return 0;
  }
  const int roomSamples = room / stride;
  int done = 0;
  do {
    // Push moves in and count itself, so the loop ends when the input is used up or Push returns
    // 0.
    if (analysis->Push(&in, &count, stride) == 0) {
      break;
    }
    int n = 0;
    synthesis->Synthesize(blockBuffer, &n);
    const float* src = blockBuffer;
    // The analysis bank's initial zero hop.
    if (firstBlock != 0) {
      // The flag clears even when fewer than D samples came out; nothing is dropped then.
      firstBlock = 0;
      if (n >= hop) {
        n -= hop;
        src += hop;
      }
    }
    for (; done < roomSamples && n > 0; --n) {
      out[done * stride] = *src++;
      ++done;
    }
    // What does not fit the caller's room waits in the output ring for a later Process.
    for (; n > 0; --n) {
      outputRing.Push(*src++);
    }
  } while (count > 0);
  return done * stride;
}

void CVXSubbandSuppressor::Release() {
  // Storage and banks go, each pointer nulled; rate, layout and flags stay as they are.
  if (bandRings != nullptr) {
    for (int k = 0; k < bands; ++k) {
      delete bandRings[k];
    }
    delete[] bandRings;
    bandRings = nullptr;
  }
  FreeRtMemory(blockBuffer);
  blockBuffer = nullptr;
  FreeRtMemory(workBuffer);
  workBuffer = nullptr;
  workCapacity = 0;
  delete synthesis;
  synthesis = nullptr;
  delete analysis;
  analysis = nullptr;
}
