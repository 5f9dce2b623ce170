/*
 * Subband beam former. SetRate picks the band count, hop and half-length from the sample rate,
 * then builds per-band rings, band filters and the analysis and synthesis banks. Process drains
 * output left from earlier calls, then ProcessFrames feeds the banks and forms sum and difference
 * per band. It then runs each band filter and synthesizes into blockBuffer, spilling whatever does
 * not fit into outputRing. Above 24000 Hz, Process decimates the input first and interpolates the
 * result back. Release must run while bands still holds the count the arrays were built with.
 */
#include "adaptive_beamformer.h"

#include <algorithm>
#include <new>

#include "rt_memory.h"

namespace {

constexpr int kChannels = 2;

// The six per-band arrays: pointers from the real-time allocator, null until filled.
template <typename T>
bool AllocPointers(T**& array, int bands) {
  array = vxbank::AllocArray<T*>(bands);
  return array != nullptr;
}

template <typename T>
void DeleteAll(T**& array, int bands) {
  // A null array means nothing was built, and nulling it afterwards lets Release run again without
  // a second free.
  if (array == nullptr) {
    return;
  }
  for (int i = 0; i < bands; ++i) {
    delete array[i];
  }
  FreeRtMemory(array);
  array = nullptr;
}

CVXRingBuffer* NewBandRing() {
  auto* ring = new (std::nothrow) CVXRingBuffer();
  if (ring != nullptr) {
    // Build treats a ring whose capacity stays 0 after Resize as a failed allocation.
    ring->Resize(CVXAdaptiveBeamformer::kBandRingSize, 0);
  }
  return ring;
}

}  // namespace

CVXAdaptiveBeamformer::CVXAdaptiveBeamformer() { outputRing.Resize(kOutputRingSize, 0); }

CVXAdaptiveBeamformer::~CVXAdaptiveBeamformer() { Release(); }

void CVXAdaptiveBeamformer::SetRate(int newRate) {
  // After rate 0 everything is freed, and Process returns 0.
  if (newRate == 0) {
    Release();
    rate = 0;
    return;
  }
  // With the same rate and everything already built, only the rings and band filters restart, with
  // no allocation.
  if (newRate == rate && bandFilters != nullptr) {
    for (int b = 0; b < bands; ++b) {
      for (CVXRingBuffer** rings : {sumRings, outRings, diffRings, leftRings, rightRings}) {
        rings[b]->Reset();
      }
      bandFilters[b]->Restart();
    }
  } else {
    // Release runs before bands changes, because DeleteAll frees as many entries as bands says.
    Release();
    rate = newRate;
    // For example, 16000 Hz gives 32 bands with hop 16, and 8000 Hz gives 16 bands with hop 8.
    if (newRate > 12000) {
      bands = 32;
      hop = 16;
      halfLength = 128;
    } else {
      bands = 16;
      hop = 8;
      halfLength = 64;
    }
    resampling = newRate > 24000 ? 1 : 0;
    // On failure, rate keeps the new value but bandFilters is null, so Process returns 0 until the
    // next SetRate.
    if (!Build()) {
      Release();
      return;
    }
  }

  if (resampling != 0) {
    // The factor is 2 up to 48000 Hz and 4 above, so both 48000 and 96000 bring the banks to 24000
    // Hz.
    const int factor = newRate <= 48000 ? 2 : 4;
    downLeft.SetFactor(factor, kChannels, 0);
    downRight.SetFactor(factor, kChannels, 1);
    up.SetFactor(factor, 1, 0);
  }
  outputRing.Reset();
  BuildBanks();
  firstBlock = 1;
}

bool CVXAdaptiveBeamformer::Build() {
  if (!AllocPointers(sumRings, bands) || !AllocPointers(outRings, bands) || !AllocPointers(diffRings, bands) ||
      !AllocPointers(leftRings, bands) || !AllocPointers(rightRings, bands) || !AllocPointers(bandFilters, bands)) {
    return false;
  }
  for (int b = 0; b < bands; ++b) {
    for (CVXRingBuffer** rings : {sumRings, outRings, diffRings, leftRings, rightRings}) {
      rings[b] = NewBandRing();
      if (rings[b] == nullptr || rings[b]->capacity == 0) {
        return false;
      }
    }
    bandFilters[b] = new (std::nothrow) CVXBeamBandFilter();
    if (bandFilters[b] == nullptr) {
      return false;
    }
    bandFilters[b]->Setup(sumRings[b], diffRings[b], outRings[b], b + 1, bands);
    if (!bandFilters[b]->Ready()) {
      return false;
    }
  }
  // The buffer is sized for the largest Synthesize output; hop 16 gives 16 * 261 = 4176 floats.
  blockBuffer = vxbank::AllocArray<float>(hop * kMaxHopsPerBlock);
  return blockBuffer != nullptr;
}

void CVXAdaptiveBeamformer::BuildBanks() {
  delete analysisLeft;
  delete analysisRight;
  delete synthesis;
  analysisLeft = new (std::nothrow) CVXAnalysisBank();
  analysisRight = new (std::nothrow) CVXAnalysisBank();
  synthesis = new (std::nothrow) CVXSynthesisBank();
  // A failed allocation leaves the banks that did get made, and ProcessFrames then returns 0
  // because it needs all three.
  if (analysisLeft == nullptr || analysisRight == nullptr || synthesis == nullptr) {
    return;
  }
  analysisLeft->Init(bands, hop, halfLength, leftRings, 0);
  analysisRight->Init(bands, hop, halfLength, rightRings, 0);
  synthesis->Init(bands, hop, halfLength, outRings);
  for (CVXBandNoiseTracker* tracker : {&analysisLeft->Tracker(), &analysisRight->Tracker(), &synthesis->Tracker()}) {
    tracker->SetWindow(kTrackerWindow);
  }
  // The stored switch carries over, so a SetSuppression call made while released takes effect
  // here.
  synthesis->suppression = suppression;
  if (suppression != 0) {
    synthesis->EnableSuppression();
  }
  // A bank without its memory delivers no initial hop; the two must run in
  // step, or the loop over the input would never end.
  if (leftRings[0]->Count() != 1 || rightRings[0]->Count() != 1) {
    delete analysisLeft;
    analysisLeft = nullptr;
  }
}

void CVXAdaptiveBeamformer::SetSuppression(int on) {
  suppression = on;
  if (synthesis == nullptr) {
    return;
  }
  synthesis->suppression = on;
  // Turning suppression off only clears the flag; EnableSuppression runs only when it is switched
  // on.
  if (on != 0) {
    synthesis->EnableSuppression();
  }
}

int CVXAdaptiveBeamformer::Process(float* in, int count, float* out, int capacity) {
  if (rate == 0 || bandFilters == nullptr) {
    return 0;
  }
  // Whole stereo frames only, so the right channel is never read past the block.
  count = count > 0 ? count - count % kChannels : 0;
  capacity = std::max(capacity, 0);

  if (resampling == 0) {
    // Output left from an earlier call goes out first, so samples stay in order.
    const int written = DrainOutputRing(out, capacity);
    return written + ProcessFrames(in, count, out + written, capacity - written);
  }

  downLeft.Decimate(in, count);
  // Both decimators work on the same interleaved buffer, and the count after decimation is taken
  // from the second call.
  count = downRight.Decimate(in, count);
  const int need = count + outputRing.Count();
  // The work buffer only grows; on failure nothing is written and workCapacity drops to 0, so the
  // next call tries again.
  if (need > workCapacity) {
    FreeRtMemory(workBuffer);
    workBuffer = vxbank::AllocArray<float>(need);
    workCapacity = workBuffer != nullptr ? need : 0;
    if (workBuffer == nullptr) {
      return 0;
    }
  }
  const int popped = DrainOutputRing(workBuffer, need);
  const int produced = ProcessFrames(in, count, workBuffer + popped, need - popped);
  return up.Interpolate(workBuffer, popped + produced, out, capacity);
}

int CVXAdaptiveBeamformer::DrainOutputRing(float* out, int samples) {
  int taken = 0;
  while (taken < samples && outputRing.Pop(out[taken])) {
    ++taken;
  }
  return taken;
}

void CVXAdaptiveBeamformer::FormBeams() {
  // Every band ring on both sides is expected to hold as many values as band 0 of the left side.
  const int n = leftRings[0]->Count();
  for (int i = 0; i < n; ++i) {
    for (int b = 0; b < bands; ++b) {
      float l = 0.0f;
      float r = 0.0f;
      leftRings[b]->Pop(l);
      rightRings[b]->Pop(r);
      // For example, l = 0.6 and r = 0.4 give a sum of 0.5 and a difference of 0.2; the difference
      // is not halved.
      sumRings[b]->Push((l + r) * 0.5f);
      diffRings[b]->Push(l - r);
    }
  }
}

int CVXAdaptiveBeamformer::ProcessFrames(float* in, int count, float* out, int capacity) {
  if (count <= 0 || analysisLeft == nullptr || analysisRight == nullptr || synthesis == nullptr) {
    return 0;
  }
  int written = 0;
  for (;;) {
    float* right = in + 1;
    int rightCount = count;
    // Push advances in and count past what it took, while the right bank gets its own copies
    // starting one float later; only the left count decides when the input is used up.
    analysisLeft->Push(&in, &count, kChannels);
    if (analysisRight->Push(&right, &rightCount, kChannels) == 0) {
      return written;
    }
    FormBeams();
    for (int b = 0; b < bands; ++b) {
      bandFilters[b]->Process();
    }
    int m = 0;
    synthesis->Synthesize(blockBuffer, &m);
    const float* src = blockBuffer;
    // The analysis banks' initial zero hop.
    if (firstBlock != 0) {
      firstBlock = 0;
      // With fewer than a hop of samples, the flag is still cleared and nothing is dropped.
      if (m >= hop) {
        src += hop;
        m -= hop;
      }
    }
    const int direct = std::min(m, capacity - written);
    std::copy(src, src + direct, out + written);
    written += direct;
    // Whatever does not fit in out waits in outputRing for the next call.
    for (int i = direct; i < m; ++i) {
      outputRing.Push(src[i]);
    }
    if (count <= 0) {
      return written;
    }
  }
}

void CVXAdaptiveBeamformer::Release() {
  DeleteAll(sumRings, bands);
  DeleteAll(outRings, bands);
  DeleteAll(diffRings, bands);
  DeleteAll(leftRings, bands);
  DeleteAll(rightRings, bands);
  DeleteAll(bandFilters, bands);
  FreeRtMemory(blockBuffer);
  blockBuffer = nullptr;
  FreeRtMemory(workBuffer);
  workBuffer = nullptr;
  // Resetting the capacity makes the next resampling Process allocate again.
  workCapacity = 0;
  delete synthesis;
  synthesis = nullptr;
  delete analysisLeft;
  analysisLeft = nullptr;
  delete analysisRight;
  analysisRight = nullptr;
}
