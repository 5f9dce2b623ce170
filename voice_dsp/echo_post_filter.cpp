#include "echo_post_filter.h"

#include <algorithm>

#include "rt_memory.h"

namespace {

// Bands 2 to 15 (0-based) vote on double talk, whatever the band count.
constexpr int kFirstVoter = 2;
constexpr int kLastVoter = 15;
constexpr int kQuietMajority = 10;
// Hops of one pass over the rings, and more than a band ring holds.
constexpr int kRunLength = 64;
constexpr int kBandRingSlots = 1 << 16;

// A band's gain after one hop: toward its target while the voters are
// quiet, back toward 1 otherwise.
float NextGain(float gain, bool follow, float target) {
  return follow ? 0.995f * gain + 0.005f * target : 0.5f * gain + 0.5f;
}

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

int CVXEchoPostFilter::HeldHops() const {
  int held = kBandRingSlots;
  for (int b = 0; b < bands; ++b) {
    held = std::min({held, flagRings[b]->Count(), targetRings[b]->Count(), inRings[b]->Count()});
  }
  return held;
}

void CVXEchoPostFilter::Process() {
  if (bands == 0) {
    return;
  }
  // A ring that runs dry leaves the value of the band before.
  float target = 0.0f;
  float v = 0.0f;
  for (int hops = HeldHops(); hops > 0; hops -= kRunLength) {
    Run(std::min(hops, kRunLength), &target, &v);
  }
  int quiet = 0;
  while (TakeFlags(&quiet)) {
    const bool follow = quiet > kQuietMajority;
    for (int b = 0; b < bands; ++b) {
      targetRings[b]->Pop(target);
      gains[b] = NextGain(gains[b], follow, target);
    }
    for (int b = 0; b < bands; ++b) {
      inRings[b]->Pop(v);
      outRings[b]->Push(enabled != 0 ? v * gains[b] : v);
    }
  }
}

void CVXEchoPostFilter::Run(int n, float* target, float* v) {
  // Hops that every ring holds go band by band: each band's gains follow
  // the same sequence, and each ring changes its count once.
  int quiet[kRunLength] = {};
  int16_t flags[kRunLength];
  for (int b = 0; b < bands; ++b) {
    flagRings[b]->PopSome(flags, n);
    if (b >= kFirstVoter && b <= kLastVoter) {
      for (int h = 0; h < n; ++h) {
        quiet[h] += flags[h] == 0 ? 1 : 0;
      }
    }
  }
  float targets[kRunLength];
  float samples[kRunLength];
  for (int b = 0; b < bands; ++b) {
    targetRings[b]->PopSome(targets, n);
    inRings[b]->PopSome(samples, n);
    *target = targets[n - 1];
    *v = samples[n - 1];
    float gain = gains[b];
    for (int h = 0; h < n; ++h) {
      gain = NextGain(gain, quiet[h] > kQuietMajority, targets[h]);
      samples[h] = enabled != 0 ? samples[h] * gain : samples[h];
    }
    gains[b] = gain;
    outRings[b]->PushSome(samples, n);
  }
}
