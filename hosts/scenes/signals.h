// Signals and measurements for the DSP blocks and the engine: tones and
// noise built in double precision, levels in dB and interleaving helpers.
#pragma once

#include <cstdint>
#include <vector>

namespace vxscene {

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

// Channel `offset` of a `stride`-channel interleaved buffer, and back; the
// other channels of `into` are left as they are.
std::vector<float> Channel(const std::vector<float>& interleaved, int stride, int offset, int samples);
void PutChannel(const std::vector<float>& mono, int stride, int offset, std::vector<float>& into);

}  // namespace vxscene
