/*
 * Builds test signals for echo cancellation: a room impulse response of a direct tap followed by
 * decaying low-passed noise, a causal convolution that applies it, a speech-like far-end talker
 * that alternates talk spurts and pauses, and ERLE as a power ratio in dB. A local Random turns
 * the shared xorshift into doubles, and a one-pole Tilt shapes the noise and the sawtooth. Both
 * are created anew in each call, so each output depends only on the call's arguments and seed.
 */
#include "echo_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "signals.h"

namespace vxscene {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uniform numbers from the shared xorshift32, at its full 32 bits.
class Random {
 public:
  explicit Random(uint32_t seed) : bits(seed) {}
  // Uniform in [0, 1).
  double Next() { return static_cast<double>(bits.Next()) / 4294967296.0; }
  double Between(double low, double high) { return low + (high - low) * Next(); }

 private:
  Xorshift bits;
};

// One-pole low-pass with its corner at `corner` Hz.
class Tilt {
 public:
  // For example, a 3000 Hz corner at 48000 Hz gives a pole of exp(-0.3927), which is about 0.675.
  Tilt(double corner, double rate) : pole(std::exp(-2.0 * kPi * corner / rate)) {}
  double Step(double x) {
    // The two coefficients sum to 1, so a constant input passes at unity gain.
    y = pole * y + (1.0 - pole) * x;
    return y;
  }

 private:
  double pole;
  double y = 0.0;
};

}  // namespace

std::vector<float> RoomEchoPath(double rate, int delay, double gain, double decayMs, double lengthMs, uint32_t seed) {
  // The length in samples: 16 ms at 48000 Hz gives 768 taps after the delay.
  const int length = static_cast<int>(lengthMs * rate / 1000.0);
  std::vector<float> h(static_cast<size_t>(delay + length), 0.0f);
  Random random(seed);
  Tilt tilt(3000.0, rate);
  // exp(-t / tau) falls by 60 dB in decayMs.
  const double tau = decayMs / 1000.0 * rate / std::log(1000.0);
  // With a 50 ms decay at 48000 Hz, tau is 2400 / 6.908, about 347 samples.
  h[static_cast<size_t>(delay)] = static_cast<float>(gain);
  // The loop starts at n = 1, so the direct tap set above is never overwritten.
  for (int n = 1; n < length; ++n) {
    const double reflection = tilt.Step(random.Between(-1.0, 1.0)) * 2.0;
    h[static_cast<size_t>(delay + n)] = static_cast<float>(0.5 * gain * std::exp(-n / tau) * reflection);
  }
  return h;
}

std::vector<float> Convolve(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t n = 0; n < x.size(); ++n) {
    double sum = 0.0;
    // The taps are limited to n + 1, so x[n - k] never reads before the start; the output is cut
    // to the length of x, and the tail of the convolution is dropped.
    const size_t taps = n + 1 < h.size() ? n + 1 : h.size();
    for (size_t k = 0; k < taps; ++k) {
      sum += static_cast<double>(h[k]) * x[n - k];
    }
    y[n] = static_cast<float>(sum);
  }
  return y;
}

std::vector<float> SpeechLikeFarEnd(double rate, int count, double rms, uint32_t seed) {
  std::vector<double> talk(static_cast<size_t>(count), 0.0);
  std::vector<double> back(static_cast<size_t>(count), 0.0);
  Random random(seed);
  Tilt voicedTilt(800.0, rate);
  Tilt unvoicedTilt(2500.0, rate);
  double talkPower = 0.0;
  int talkSamples = 0;
  int n = 0;
  bool talking = random.Next() < 0.5;
  double cycle = 0.0;
  while (n < count) {
    const double seconds = talking ? random.Between(0.3, 1.2) : random.Between(0.15, 0.6);
    const int end = std::min(count, n + static_cast<int>(seconds * rate));
    int syllableStart = n;
    int syllableLength = 0;
    // Each talk spurt draws a fresh pitch, which then drifts by up to 10 percent at every new
    // syllable.
    double pitch = random.Between(100.0, 220.0);
    bool voiced = true;
    for (; n < end; ++n) {
      back[static_cast<size_t>(n)] = random.Between(-1.0, 1.0);
      if (!talking) {
        continue;
      }
      // syllableLength starts at 0, so the first talking sample of each spurt opens a syllable.
      if (n - syllableStart >= syllableLength) {
        syllableStart = n;
        syllableLength = static_cast<int>(random.Between(0.12, 0.25) * rate);
        pitch *= random.Between(0.9, 1.1);
        voiced = random.Next() < 0.75;
      }
      // The envelope is zero at the start of the syllable and peaks at its middle; squaring it
      // below makes the rise and fall gentler.
      const double envelope = std::sin(kPi * (n - syllableStart) / syllableLength);
      double source;
      if (voiced) {
        // A plain sawtooth at the pitch: rich in harmonics, cheap to make.
        cycle += pitch / rate;
        cycle -= std::floor(cycle);
        source = voicedTilt.Step(2.0 * cycle - 1.0);
      } else {
        source = unvoicedTilt.Step(random.Between(-1.0, 1.0));
      }
      const double v = envelope * envelope * source;
      talk[static_cast<size_t>(n)] = v;
      talkPower += v * v;
      ++talkSamples;
    }
    talking = !talking;
  }
  // The talk is scaled to `rms` over the talking samples only, so the pauses do not lower the
  // level of the speech; with no talk at all the scale is 0.
  const double scale = talkSamples > 0 && talkPower > 0.0 ? rms / std::sqrt(talkPower / talkSamples) : 0.0;
  // Uniform noise in [-1, 1) has an RMS of 1 / sqrt(3).
  const double backgroundScale = rms * std::pow(10.0, -50.0 / 20.0) * std::sqrt(3.0);
  std::vector<float> out(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(talk[i] * scale + back[i] * backgroundScale);
  }
  return out;
}

double Erle(const float* before, const float* after, int count) {
  double in = 0.0;
  double out = 0.0;
  for (int i = 0; i < count; ++i) {
    in += static_cast<double>(before[i]) * before[i];
    out += static_cast<double>(after[i]) * after[i];
  }
  // A silent output is no measure of cancellation: it lost everything else
  // the input carried too.
  if (out <= 0.0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // A silent `before` with a non-silent `after` gives log10(0), which is negative infinity.
  return 10.0 * std::log10(in / out);
}

}  // namespace vxscene
