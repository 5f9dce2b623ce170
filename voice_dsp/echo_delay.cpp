/*
 * Measures how far the captured microphone trails a reference. Both signals are decimated by a
 * rate-dependent factor and transformed, then combined into a cross-spectrum that keeps only
 * phase, and transformed back. The largest magnitude in the resulting correlation gives the lag,
 * which is scaled back to the input rate. AcceptEchoDelay then decides whether that lag replaces
 * the channel's current delay.
 */
#include "echo_delay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fft.h"
#include "resampler.h"
#include "rt_platform.h"

namespace {

template <typename T>
T* GeneralArray(int n) {
  return static_cast<T*>(vxrt::GeneralAlloc(static_cast<size_t>(n) * sizeof(T)));
}

// The buffers of one measurement, zero-filled, freed together.
struct DelayWork {
  DelayWork(int length, int n)
      : capture(GeneralArray<float>(length)),
        reference(GeneralArray<float>(length)),
        captureBins(GeneralArray<Complex>(n / 2 + 1)),
        referenceBins(GeneralArray<Complex>(n / 2 + 1)),
        cross(GeneralArray<Complex>(n)),
        result(GeneralArray<float>(n)) {}
  ~DelayWork() {
    for (void* block : {static_cast<void*>(capture), static_cast<void*>(reference), static_cast<void*>(captureBins),
                        static_cast<void*>(referenceBins), static_cast<void*>(cross), static_cast<void*>(result)}) {
      vxrt::GeneralFree(block);
    }
  }
  DelayWork(const DelayWork&) = delete;
  DelayWork& operator=(const DelayWork&) = delete;
  bool Complete() const {
    return capture != nullptr && reference != nullptr && captureBins != nullptr && referenceBins != nullptr &&
           cross != nullptr && result != nullptr;
  }

  float* capture;
  float* reference;
  Complex* captureBins;
  Complex* referenceBins;
  Complex* cross;
  float* result;
};

void RemoveMean(float* x, int m) {
  double sum = 0.0;
  for (int i = 0; i < m; ++i) {
    sum += x[i];
  }
  const auto mean = static_cast<float>(sum / m);
  for (int i = 0; i < m; ++i) {
    x[i] = x[i] - mean;
  }
}

// X conj(P) scaled to unit magnitude; a bin without magnitude (a silent
// capture) contributes nothing instead of 0 / 0.
void WhitenedCrossSpectrum(const Complex* x, const Complex* p, Complex* y, int bins) {
  for (int k = 0; k < bins; ++k) {
    const float q = -p[k].im;
    const float re = x[k].re * p[k].re - q * x[k].im;
    const float im = x[k].im * p[k].re + x[k].re * q;
    // Only phase is kept, so the inverse transform peaks sharply at the lag whatever the probe's
    // spectrum.
    const float mag = std::sqrt(im * im + re * re);
    y[k] = mag > 0.0f ? Complex{re / mag, im / mag} : Complex{0.0f, 0.0f};
  }
}

}  // namespace

// 16 kHz with factor 2 and 48 kHz with factor 6 both correlate at 8 kHz; 44.1 kHz with factor 4
// correlates at 11025 Hz.
int EchoDelayDecimation(int rate) {
  if (rate <= 12000) {
    return 1;
  }
  if (rate <= 24000) {
    return 2;
  }
  if (rate <= 44100) {
    return 4;
  }
  return rate <= 48000 ? 6 : 12;
}

// The result is strictly above the quotient: 2000 gives 2048 and 2048 gives 4096, so n always
// exceeds the decimated capture.
int EchoDelayTransformSize(int captureTotal, int factor) {
  const int quotient = captureTotal / factor;
  int n = 1;
  while (n <= quotient) {
    n *= 2;
  }
  return n;
}

int EchoDelayPeak(const float* r, int n) {
  int h = 0;
  float largest = 0.0f;
  for (int k = 0; k < n; ++k) {
    if (std::fabs(r[k]) > largest) {
      largest = std::fabs(r[k]);
      h = k;
    }
  }
  return h;
}

// With n = 2048, h = 48 gives +48 and h = 2000 gives -48; h = 1024 counts as +1024.
int EchoDelayLag(int h, int n) { return h <= n / 2 ? h : h - n; }

int AcceptEchoDelay(int measured, int current) {
  const auto plausible = [](int d) { return d >= kEchoMinDelay && d <= kEchoMaxDelay; };
  if (plausible(measured)) {
    return measured;
  }
  // A stored delay outside the plausible range is as good as none.
  return current == 0 || plausible(current) ? current : 0;
}

int MeasureEchoDelay(const float* capture, int captureTotal, const float* reference, int referenceLength, int rate) {
  const int f = EchoDelayDecimation(rate);
  const int n = EchoDelayTransformSize(captureTotal, f);
  // The buffers must hold the whole undecimated input and still span the n-sample transform, which
  // at factor 1 is the larger of the two.
  const int length = n > captureTotal ? n : captureTotal;
  // The reference is cut to the capture's length so that it fits the buffer.
  if (referenceLength > captureTotal) {
    referenceLength = captureTotal;
  }
  DelayWork work(length, n);
  CVXFft fft;
  if (!work.Complete() || !fft.Setup(2, n) || !fft.HasWork()) {
    return 0;
  }
  std::memcpy(work.capture, capture, static_cast<size_t>(captureTotal) * sizeof(float));
  std::memcpy(work.reference, reference, static_cast<size_t>(referenceLength) * sizeof(float));
  int m = captureTotal;
  if (f > 1) {
    CVXResampler down;
    down.SetFactor(f, 1, 0);
    // Decimation works in place and returns the samples kept; the tails past them, up to n, are
    // zeroed below so the transforms see no undecimated leftovers.
    m = down.Decimate(work.capture, captureTotal);
    // A new phase, the same filter history.
    down.SetFactor(f, 1, 0);
    const int referenceKept = std::min(down.Decimate(work.reference, referenceLength), n);
    std::memset(work.capture + m, 0, static_cast<size_t>(n - m) * sizeof(float));
    std::memset(work.reference + referenceKept, 0, static_cast<size_t>(n - referenceKept) * sizeof(float));
  }
  // Only the capture's mean is removed, taken over its m kept samples.
  RemoveMean(work.capture, m);
  fft.ForwardReal(work.capture, work.captureBins);
  fft.ForwardReal(work.reference, work.referenceBins);
  WhitenedCrossSpectrum(work.captureBins, work.referenceBins, work.cross, n / 2 + 1);
  fft.InverseReal(work.cross, work.result);
  // The peak's lag is in decimated samples; multiplying by f returns it to the input rate, so 50
  // at 48 kHz becomes 300, at a resolution of f samples.
  return f * EchoDelayLag(EchoDelayPeak(work.result, n), n);
}
