// Test signals and measurements for the DSP blocks: tones and noise built in
// double precision, levels in dB, a reference DFT and interleaving helpers.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace vxtest {

// xorshift32: the same sequence in every build, whatever the standard
// library's distributions do.
class Xorshift {
 public:
  explicit Xorshift(uint32_t seed) : state(seed != 0 ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 8) / 16777216.0; }

 private:
  uint32_t state;
};

// amplitude x sin(2 pi f n / rate + phase), rounded to float per sample.
std::vector<float> Tone(double frequency, double rate, int count, double amplitude, double phase = 0.0);

// Uniform noise in [-amplitude, amplitude) from a fixed-seed generator, so
// every build sees the same samples.
std::vector<float> Noise(int count, double amplitude, uint32_t seed);

double Db(double ratio);
double Rms(const float* x, int count);

// Amplitude of the component at `frequency` in x (Hann window, corrected for
// its gain), from a single DFT bin at that exact frequency.
double ToneAmplitude(const float* x, int count, double frequency, double rate);

// Reference DFT in double precision: e^-i unscaled when forward, e^+i scaled
// by 1/N otherwise.
std::vector<std::complex<double>> Dft(const std::vector<std::complex<double>>& x, bool forward);

// Channel `offset` of a `stride`-channel interleaved buffer, and back; the
// other channels of `into` are left as they are.
std::vector<float> Channel(const std::vector<float>& interleaved, int stride, int offset, int samples);
void PutChannel(const std::vector<float>& mono, int stride, int offset, std::vector<float>& into);

// Splits `total` into chunk lengths in [1, maxChunk] from a fixed seed; the
// last chunk is at least `lastMin` long (or the whole rest).
std::vector<int> RandomSplit(int total, int maxChunk, int lastMin, uint32_t seed);

}  // namespace vxtest
