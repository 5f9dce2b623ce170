// The calibration probe that an echo channel plays in place of the far end
// while it measures the echo-path delay.
#pragma once

#include <cstdint>

constexpr int kEchoProbeLength = 2618;

// 2618 samples at 8000 Hz (0.327 s), 16-bit scale.
extern const int16_t kEchoProbe8k[kEchoProbeLength];

// The probe at `rate` as floats: at 8000 Hz the samples themselves; at
// another rate interpolated from 8000 Hz, without the converter's first 120
// outputs. Returns the storage (AllocRtMemory; the caller frees it) and sets
// *probe to the first probe sample inside it and *length to the sample count
// (0 without memory).
float* BuildEchoProbe(int rate, float** probe, int* length);
