/*
 * Multiplies samples into the engine's scale, divides results back with a clamp, and pads a short
 * engine result by holding its last value.
 */
#include "capture_scale.h"

void ScaleToEngine(float* samples, int count) {
  for (int i = 0; i < count; ++i) samples[i] *= kCaptureSampleScale;
}

void ScaleFromEngine(float* samples, int count) {
  for (int i = 0; i < count; ++i) {
    float v = samples[i] / kCaptureSampleScale;
    // Example: an engine value of 32700 divides to about 0.998 and is clamped to 0.995.
    if (v > kCaptureOutputLimit) v = kCaptureOutputLimit;
    if (v < -kCaptureOutputLimit) v = -kCaptureOutputLimit;
    samples[i] = v;
  }
}

void RepeatLastSample(float* samples, int written, int count) {
  const float hold = written > 0 ? samples[written - 1] : 0.0f;
  // A negative `written` starts padding at 0 with 0.0, and a `count` at or below `written` writes
  // nothing.
  for (int i = written < 0 ? 0 : written; i < count; ++i) samples[i] = hold;
}
