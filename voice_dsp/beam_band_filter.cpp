/*
 * Runs one band of the beam former on pairs of the beam sum s and the noise reference d. Process
 * pops pairs from sumRing and diffRing and sends them through Prime while priming, otherwise
 * through IsNoiseOnly; Filter then subtracts the FIR output on the delayed d from s and pushes the
 * error to outRing. One tracker serves both signals, index 0 for s and index 1 for d, and index 0
 * alone advances the shared hopCount. Setup allocates the buffers and tracker arrays that Restart,
 * Process and Filter write through.
 */
#include "beam_band_filter.h"

#include <algorithm>
#include <cmath>

#include "echo_band_filter.h"
#include "rt_memory.h"

namespace {

constexpr int kLevels = 2;  // index 0 tracks s, index 1 tracks d
constexpr float kMinimumStart = 32767.0f;
// For the first 10 decisions TrackLevel sets the floor to the current level, so the floor starts
// from the signal and not from zero.
constexpr int kSeededDecisions = 10;

// Weights 1 - a of the smoothers, in single precision from the float a.
constexpr float kFastWeight = 1.0f - 0.9f;
constexpr float kFloorWeight = 1.0f - 0.995f;
constexpr float kSlowWeight = 1.0f - 0.999f;

// Two floats per array, one for each level index; a null result leaves Ready false.
float* AllocLevels() { return static_cast<float*>(AllocRtMemory(kLevels * static_cast<int>(sizeof(float)))); }

// -1, 0 or +1, so a zero error gives a zero gradient step.
float Sign(float x) { return static_cast<float>((x > 0.0f) - (x < 0.0f)); }

}  // namespace

CVXBeamBandFilter::~CVXBeamBandFilter() { ReleaseTracker(); }

// Band 2 is tested first, so with 4 bands it gets 0.75 though it is also bands - 2. With 16 bands,
// bands 3, 14 and 15 get 0.5.
float CVXBeamBandFilter::RatioFor(int b, int bands) {
  if (b == 2) {
    return 0.75f;
  }
  if (b == 3 || b == bands - 2 || b == bands - 1) {
    return 0.5f;
  }
  return 1.0f;
}

void CVXBeamBandFilter::Setup(CVXRingBuffer* sum, CVXRingBuffer* diff, CVXRingBuffer* out, int b, int bands) {
  sumRing = sum;
  diffRing = diff;
  outRing = out;
  band = b;
  // The echo canceller's band filters have the same lengths.
  taps = CVXEchoBandFilter::TapsFor(b, bands);
  // This comes to 0.045 / taps; for example, 200 taps give 0.000225.
  step = 0.0225f / static_cast<float>(taps) * 2.0f;
  coefficients.Assign(taps, nullptr);
  update.Assign(taps, nullptr);
  delayLine.InitDelayLine(taps);
  hopCount = 0;
  window = kTrackerWindow;
  // This frees the arrays of an earlier Setup before new ones are allocated.
  ReleaseTracker();
  level = AllocLevels();
  floor = AllocLevels();
  minOlder = AllocLevels();
  minCurrent = AllocLevels();
  // The minima start at 32767 so that the first levels become the minima. Level and floor stay as
  // the allocator zero-fills them.
  if (minOlder != nullptr && minCurrent != nullptr) {
    std::fill(minOlder, minOlder + kLevels, kMinimumStart);
    std::fill(minCurrent, minCurrent + kLevels, kMinimumStart);
  }
  ratio = RatioFor(b, bands);
}

bool CVXBeamBandFilter::Ready() const {
  return coefficients.base != nullptr && update.base != nullptr && delayLine.base != nullptr && level != nullptr &&
         floor != nullptr && minOlder != nullptr && minCurrent != nullptr && sumRing != nullptr &&
         diffRing != nullptr && outRing != nullptr;
}

void CVXBeamBandFilter::Restart() {
  priming = 1;
  updateHalf = 0;
  updateCleared = 0;
  stepScale = 0.0f;
  primed = 0;
  primeSumTotal = 0.0f;
  primeDiffTotal = 0.0f;
  decisions = 0;
  std::fill(coefficients.base, coefficients.base + taps, 0.0f);
  std::fill(update.base, update.base + taps, 0.0f);
  delayLine.cursor = delayLine.limit;
}

// Index 0 must be tracked before index 1 within a pair, because index 1 tests the hopCount that
// index 0 has just advanced. With window 1000, hopCount returns to 0 on every 1001st pair, and the
// minima then roll over.
void CVXBeamBandFilter::TrackLevel(float x, int i, float* levelOut, float* floorOut) {
  level[i] = 0.9f * level[i] + kFastWeight * std::fabs(x);
  *levelOut = level[i];
  if (i == 0) {
    ++hopCount;
    if (hopCount > window) {
      hopCount = 0;
    }
  }
  if (hopCount == 0) {
    minOlder[i] = minCurrent[i];
    minCurrent[i] = level[i];
  } else {
    minOlder[i] = std::min(minOlder[i], level[i]);
    minCurrent[i] = std::min(minCurrent[i], level[i]);
  }
  *floorOut = floor[i];
  // Compared in double precision. The floor follows the level only while the older minimum is
  // above half the level, that is while the level has not risen past twice its recent minimum.
  if (static_cast<double>(minOlder[i]) > 0.5 * static_cast<double>(level[i])) {
    floor[i] = 0.995f * floor[i] + kFloorWeight * level[i];
    *floorOut = floor[i];
  }
  if (decisions < kSeededDecisions) {
    floor[i] = level[i];
    *floorOut = floor[i];
  }
}

int CVXBeamBandFilter::IsNoiseOnly() {
  float sumLevelNow = 0.0f;
  float sumFloor = 0.0f;
  float diffLevelNow = 0.0f;
  float diffFloor = 0.0f;
  TrackLevel(sumSample, 0, &sumLevelNow, &sumFloor);
  TrackLevel(diffSample, 1, &diffLevelNow, &diffFloor);
  // For example, a floor of 1, an s level of 1.5, a d level of 1 and a ratio of 0.5 give 2 > 1.5
  // and 1 > 0.75, which counts as noise only.
  const int result = (2.0f * sumFloor > sumLevelNow) && (diffLevelNow > ratio * sumLevelNow);
  ++decisions;
  return result;
}

int CVXBeamBandFilter::Prime() {
  const int n = std::min(sumRing->Count(), kPrimeSamples - primed);
  for (int i = 0; i < n; ++i) {
    sumRing->Pop(sumSample);
    diffRing->Pop(diffSample);
    primeSumTotal += std::fabs(sumSample);
    delayLine.DelayWrite(diffSample);
    primeDiffTotal += std::fabs(diffSample);
    noiseOnly = IsNoiseOnly();
    // The last primed pair leaves through the filter instead.
    if (primed + i < kPrimeSamples - 1) {
      outRing->Push(sumSample);
    }
  }
  primed += n;
  if (primed != kPrimeSamples) {
    return 0;
  }
  // For example, a primeSumTotal of 410 gives 2; values under 1 are raised to 1. A zero d level
  // becomes 1, so StepScale starts finite.
  errorLevel = std::max(primeSumTotal / static_cast<float>(kPrimeSamples), 1.0f);
  sumLevel = errorLevel;
  diffLevel = primeDiffTotal / static_cast<float>(kPrimeSamples);
  if (diffLevel == 0.0f) {
    diffLevel = 1.0f;
  }
  // Process then runs Filter on the last primed pair, the one Prime kept out of outRing.
  priming = 0;
  return 1;
}

void CVXBeamBandFilter::Process() {
  // The loop ends when a ring runs empty or outRing refuses an output. In that case the pair has
  // already been consumed and its error is not pushed.
  for (;;) {
    if (priming != 0) {
      if (Prime() == 0) {
        return;
      }
    } else {
      if (!sumRing->Pop(sumSample) || !diffRing->Pop(diffSample)) {
        return;
      }
      delayLine.DelayWrite(diffSample);
      noiseOnly = IsNoiseOnly();
    }
    Filter();
    if (!outRing->Push(error)) {
      return;
    }
  }
}

// Levels that have decayed to (or towards) zero over digital silence would
// give an infinite or undefined scale, and one such step makes every
// coefficient NaN for good; the filter then holds still instead.
float CVXBeamBandFilter::StepScale() const {
  // For example, an s level of 2, a d level of 1 and an error level of 4 give 4 / 4 = 1.
  const float q = sumLevel / diffLevel;
  const float scale = q * q / errorLevel;
  return std::isfinite(scale) ? scale : 0.0f;
}

void CVXBeamBandFilter::Filter() {
  float y = 0.0f;
  for (int k = 0; k < taps; ++k) {
    y += coefficients.base[k] * delayLine.DelayReadNext();
  }
  error = sumSample - y;
  stepScale = StepScale();

  if (noiseOnly != 0) {
    updateCleared = 0;
    const float g = Sign(error) * stepScale;
    // On alternate noise-only pairs the first stores g times the delayed d in update. The second
    // adds its own product and moves the coefficients by step times the sum of both.
    updateHalf = updateHalf == 0 ? 1 : 0;
    if (updateHalf != 0) {
      for (int k = 0; k < taps; ++k) {
        update.base[k] = g * delayLine.DelayReadNext();
      }
    } else {
      for (int k = 0; k < taps; ++k) {
        update.base[k] = update.base[k] + g * delayLine.DelayReadNext();
        coefficients.base[k] = coefficients.base[k] + step * update.base[k];
      }
    }
  } else if (updateCleared == 0) {
    // The update is zeroed once per run of speech pairs, dropping a half-gathered gradient;
    // updateHalf keeps its phase.
    updateCleared = 1;
    std::fill(update.base, update.base + taps, 0.0f);
  }

  // The error level follows every pair, but the s and d levels in the scale move only on
  // noise-only pairs.
  errorLevel = 0.9f * errorLevel + kFastWeight * std::fabs(error);
  if (noiseOnly != 0) {
    diffLevel = 0.999f * diffLevel + kSlowWeight * std::fabs(diffSample);
    sumLevel = 0.999f * sumLevel + kSlowWeight * std::fabs(sumSample);
  }
}

void CVXBeamBandFilter::ReleaseTracker() {
  // The pointers are nulled, so Ready reports false until Setup runs again.
  for (float** array : {&level, &floor, &minOlder, &minCurrent}) {
    FreeRtMemory(*array);
    *array = nullptr;
  }
}
