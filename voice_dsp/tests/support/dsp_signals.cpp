/*
 * Generates deterministic test signals and measures them in double precision: tones, seeded noise,
 * RMS and dB levels, a single-bin Hann-windowed amplitude, a direct O(N²) DFT, interleave helpers
 * and a seeded chunk splitter. The functions share no state. Noise and RandomSplit each build
 * their own Xorshift from the seed, so equal seeds give equal output.
 */
#include "dsp_signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vxtest {

std::vector<float> Tone(double frequency, double rate, int count, double amplitude, double phase) {
  std::vector<float> x(static_cast<size_t>(count));
  // w is in radians per sample; for example, 1000 Hz at 16000 Hz gives w = pi/8, a period of 16
  // samples.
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
    // Unit() in [0, 1) maps through 2u - 1 to [-1, 1), then scales to [-amplitude, amplitude).
    v = static_cast<float>(amplitude * (2.0 * rng.Unit() - 1.0));
  }
  return x;
}

// Amplitude ratio to dB: 10 gives 20 dB and 0.5 gives about -6.02 dB.
double Db(double ratio) { return 20.0 * std::log10(ratio); }

double Rms(const float* x, int count) {
  double sum = 0.0;
  for (int n = 0; n < count; ++n) {
    sum += static_cast<double>(x[n]) * x[n];
  }
  // An empty input returns 0 rather than dividing by zero.
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

double ToneAmplitude(const float* x, int count, double frequency, double rate) {
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  std::complex<double> acc = 0.0;
  double windowSum = 0.0;
  for (int n = 0; n < count; ++n) {
    // Periodic Hann (n / count rather than n / (count - 1)), which peaks at n = count / 2.
    const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / count);
    acc += hann * static_cast<double>(x[n]) * std::polar(1.0, -w * n);
    windowSum += hann;
  }
  // For a sine of amplitude A at the probed frequency, |acc| is about A · windowSum / 2.
  // Multiplying by 2 and dividing by windowSum therefore returns about A.
  return 2.0 * std::abs(acc) / windowSum;
}

std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, bool forward) {
  const size_t n = x.size();
  const double sign = forward ? -1.0 : 1.0;
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k) {
    std::complex<double> acc = 0.0;
    for (size_t j = 0; j < n; ++j) {
      // k * j reduced mod n keeps the angle exact for large sizes.
      const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((k * j) % n) / static_cast<double>(n);
      acc += x[j] * std::polar(1.0, angle);
    }
    // Only the inverse divides by n, so a forward pass followed by an inverse pass returns the
    // input up to rounding.
    out[k] = forward ? acc : acc / static_cast<double>(n);
  }
  return out;
}

std::vector<float> Channel(const std::vector<float>& interleaved, int stride, int offset, int samples) {
  std::vector<float> mono(static_cast<size_t>(samples));
  for (int k = 0; k < samples; ++k) {
    // Sample k of channel offset sits at offset + k * stride; with stride 2 and offset 1, this
    // reads indices 1, 3, 5 and so on.
    mono[static_cast<size_t>(k)] = interleaved[static_cast<size_t>(offset + k * stride)];
  }
  return mono;
}

void PutChannel(const std::vector<float>& mono, int stride, int offset, std::vector<float>& into) {
  for (size_t k = 0; k < mono.size(); ++k) {
    // into is never resized, so it must already reach index offset + (mono.size() - 1) * stride.
    into[static_cast<size_t>(offset) + k * static_cast<size_t>(stride)] = mono[k];
  }
}

std::vector<int> RandomSplit(int total, int maxChunk, int lastMin, uint32_t seed) {
  Xorshift rng(seed);
  std::vector<int> chunks;
  int left = total;
  while (left > 0) {
    if (left <= lastMin) {
      chunks.push_back(left);
      break;
    }
    // A chunk never leaves fewer than lastMin samples behind, so the final chunk is exactly
    // lastMin whenever total exceeds it. For example, total 10, maxChunk 4, lastMin 3: a draw of 4
    // leaves 6, the next chunk is capped at 3 and leaves 3, and that 3 becomes the last chunk.
    const int chunk = std::min(left - lastMin, 1 + static_cast<int>(rng.Next() % static_cast<uint32_t>(maxChunk)));
    chunks.push_back(chunk);
    left -= chunk;
  }
  return chunks;
}

}  // namespace vxtest
