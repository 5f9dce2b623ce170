/*
 * Generates repeatable test signals and takes simple measures of them. Tones and seeded uniform
 * noise are computed in double precision and rounded to float. It also gives RMS and dB, a
 * single-bin Hann-windowed tone amplitude, and the helpers that take a channel out of an
 * interleaved buffer and put one back.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vxscene {

std::vector<float> Tone(double frequency, double rate, int count, double amplitude, double phase) {
  std::vector<float> x(static_cast<size_t>(count));
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  for (int n = 0; n < count; ++n) {
    x[static_cast<size_t>(n)] = static_cast<float>(amplitude * std::sin(w * n + phase));
  }
  return x;
}

std::vector<float> Noise(int count, double amplitude, uint32_t seed) {
  Xorshift rng(seed);
  std::vector<float> x(static_cast<size_t>(count));
  for (float& v : x) {
    // Unit lies in [0, 1), so 2u - 1 spans [-1, 1) before scaling.
    v = static_cast<float>(amplitude * (2.0 * rng.Unit() - 1.0));
  }
  return x;
}

// Treats the ratio as an amplitude ratio: 0.5 gives about -6.02 dB and 10 gives 20 dB.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

double Rms(const float* x, int count) {
  double sum = 0.0;
  for (int n = 0; n < count; ++n) {
    sum += static_cast<double>(x[n]) * x[n];
  }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

double ToneAmplitude(const float* x, int count, double frequency, double rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> acc = 0.0;
  double windowSum = 0.0;
  for (int n = 0; n < count; ++n) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / count);
    acc += hann * static_cast<double>(x[n]) * std::polar(1.0, -w * n);
    windowSum += hann;
  }
  // Dividing by the window sum undoes the Hann window's gain, and the factor 2 adds back the half
  // at the negative frequency. A sine of amplitude A at exactly `frequency` therefore reads close
  // to A.
  return 2.0 * std::abs(acc) / windowSum;
}

std::vector<float> Channel(const std::vector<float>& interleaved, int stride, int offset, int samples) {
  std::vector<float> mono(static_cast<size_t>(samples));
  for (int k = 0; k < samples; ++k) {
    // `interleaved` must hold at least offset + (samples - 1) * stride + 1 values.
    mono[static_cast<size_t>(k)] = interleaved[static_cast<size_t>(offset + k * stride)];
  }
  return mono;
}

void PutChannel(const std::vector<float>& mono, int stride, int offset, std::vector<float>& into) {
  for (size_t k = 0; k < mono.size(); ++k) {
    into[static_cast<size_t>(offset) + k * static_cast<size_t>(stride)] = mono[k];
  }
}

}  // namespace vxscene
