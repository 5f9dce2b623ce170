#include "echo_post_filter.h"

#include "rt_memory.h"

namespace {

// Bands 2 to 15 (0-based) vote on double talk, whatever the band count.
constexpr int kFirstVoter = 2;
constexpr int kLastVoter = 15;
constexpr int kQuietMajority = 10;

}  // namespace

CVXEchoPostFilter::CVXEchoPostFilter(int bandCount, CVXShortRing** flags, CVXRingBuffer** targets, CVXRingBuffer** in,
                                     CVXRingBuffer** out)
    : bands(bandCount), flagRings(flags), targetRings(targets), inRings(in), outRings(out) {
  gains = static_cast<float*>(AllocRtMemory(bands * static_cast<int>(sizeof(float))));
  if (gains == nullptr) {
    bands = 0;
    return;
  }
  for (int b = 0; b < bands; ++b) {
    gains[b] = 1.0f;
  }
}

CVXEchoPostFilter::~CVXEchoPostFilter() { FreeRtMemory(gains); }

bool CVXEchoPostFilter::TakeFlags(int* quiet) {
  *quiet = 0;
  for (int b = 0; b < bands; ++b) {
    int16_t flag = 0;
    if (!flagRings[b]->Pop(flag)) {
      return false;
    }
    if (flag == 0 && b >= kFirstVoter && b <= kLastVoter) {
      ++*quiet;
    }
  }
  return true;
}

void CVXEchoPostFilter::Process() {
  if (bands == 0) {
    return;
  }
  // A ring that runs dry leaves the value of the band before.
  float target = 0.0f;
  float v = 0.0f;
  int quiet = 0;
  while (TakeFlags(&quiet)) {
    const bool follow = quiet > kQuietMajority;
    for (int b = 0; b < bands; ++b) {
      targetRings[b]->Pop(target);
      gains[b] = follow ? 0.995f * gains[b] + 0.005f * target : 0.5f * gains[b] + 0.5f;
    }
    for (int b = 0; b < bands; ++b) {
      inRings[b]->Pop(v);
      outRings[b]->Push(enabled != 0 ? v * gains[b] : v);
    }
  }
}
