// Echo-path delay measurement for an echo channel's calibration: the lag by
// which the captured microphone trails the reference it played, found by a
// generalised cross-correlation with phase transform (GCC-PHAT).
#pragma once

// Accepted delays, in samples at the channel's rate.
constexpr int kEchoMinDelay = 100;
constexpr int kEchoMaxDelay = 1000;

// Decimation before the transforms, by rate.
int EchoDelayDecimation(int rate);

// Transform size: the smallest power of two above captureTotal / factor.
int EchoDelayTransformSize(int captureTotal, int factor);

// Index of the largest |r[k]|, the first of equal maxima; 0 when none is
// above 0.
int EchoDelayPeak(const float* r, int n);

// The lag of peak index h in a correlation of n samples: the upper half
// holds the negative lags.
int EchoDelayLag(int h, int n);

// The channel's delay after a measurement: the measured one when it lies in
// 100..1000; otherwise the current one when it is known (0, or in
// 100..1000), else 0.
int AcceptEchoDelay(int measured, int current);

// Lag in samples at `rate` of the echo of `reference` in `capture`, at the
// resolution of the decimation (without any offset). Reads both inputs only;
// its work storage comes from the general heap. 0 when the correlation has
// no peak or the storage is missing.
int MeasureEchoDelay(const float* capture, int captureTotal, const float* reference, int referenceLength, int rate);
