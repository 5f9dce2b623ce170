/*
 * Builds two-microphone test signals and measures beam-former output. MicPair delays one channel
 * of a mono source, exactly for whole samples and through a Hann-windowed sinc for fractions, and
 * interleaves the two channels with PutChannel. MakeSideInterferer combines such pairs into a
 * talker, side noise, their mix and the same noise from the front. RunStereoToMono drives a
 * stereo-in block chunk by chunk, and AcRms and SideAttenuationDb compare the output levels for
 * front and side.
 */
#include "mic_pair.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "echo_scene.h"
#include "signals.h"

namespace vxscene {
namespace {

// Half length of the fractional-delay interpolator.
constexpr int kSincHalf = 32;

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x); }

// Shifts x later by `delay` samples and fills with zero wherever the source index falls outside x.
// For a fractional delay each output sums the taps t = -31..32, weighted by sinc(t - fraction)
// times a Hann window. For example, delay 2.25 gives whole 2 and fraction 0.25, and output i draws
// on x[i - 2 - t].
std::vector<float> Delayed(const std::vector<float>& x, double delay) {
  const int n = static_cast<int>(x.size());
  const int whole = static_cast<int>(std::floor(delay));
  const double fraction = delay - whole;
  std::vector<float> y(x.size(), 0.0f);
  for (int i = 0; i < n; ++i) {
    // A whole delay skips the interpolator, so the output is an exact shifted copy.
    if (fraction == 0.0) {
      const int j = i - whole;
      y[static_cast<size_t>(i)] = j >= 0 && j < n ? x[static_cast<size_t>(j)] : 0.0f;
      continue;
    }
    double acc = 0.0;
    for (int t = -kSincHalf + 1; t <= kSincHalf; ++t) {
      const int j = i - whole - t;
      if (j < 0 || j >= n) {
        continue;
      }
      const double u = t - fraction;
      const double hann = 0.5 + 0.5 * std::cos(std::numbers::pi * u / kSincHalf);
      acc += static_cast<double>(x[static_cast<size_t>(j)]) * Sinc(u) * hann;
    }
    y[static_cast<size_t>(i)] = static_cast<float>(acc);
  }
  return y;
}

}  // namespace

double InterMicDelay(double angle, double spacingMetres, double rate, double soundSpeed) {
  // Example: 0.05 m spacing, 30 degrees (0.5236 rad) and 16000 Hz give 0.05 * 0.5 / 343 * 16000,
  // about 1.166 samples.
  return spacingMetres * std::sin(angle) / soundSpeed * rate;
}

std::vector<float> MicPair(const std::vector<float>& source, double delay) {
  std::vector<float> stereo(2 * source.size());
  // Only one channel is ever delayed. A negative delay delays the left channel, a positive one the
  // right, and zero leaves both equal to the source.
  PutChannel(delay < 0.0 ? Delayed(source, -delay) : source, 2, 0, stereo);
  PutChannel(delay > 0.0 ? Delayed(source, delay) : source, 2, 1, stereo);
  return stereo;
}

std::vector<float> Mix(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<float> sum(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    sum[i] = a[i] + b[i];
  }
  return sum;
}

std::vector<float> RunStereoToMono(const StereoToMono& process, const std::vector<float>& stereo, int chunkFrames) {
  std::vector<float> out;
  std::vector<float> chunk;
  std::vector<float> room;
  const size_t step = 2 * static_cast<size_t>(chunkFrames);
  for (size_t at = 0; at < stereo.size(); at += step) {
    // The room is one float per stereo frame of the chunk. The block's return value decides how
    // much of that room is kept, so it must not exceed room.size().
    const size_t n = std::min(step, stereo.size() - at);
    chunk.assign(stereo.begin() + static_cast<std::ptrdiff_t>(at), stereo.begin() + static_cast<std::ptrdiff_t>(at + n));
    room.assign(n / 2, 0.0f);
    const int written = process(chunk.data(), static_cast<int>(n), room.data(), static_cast<int>(room.size()));
    out.insert(out.end(), room.begin(), room.begin() + written);
  }
  return out;
}

SideInterfererScene MakeSideInterferer(double rate, int count, double talkerRms, double noiseAmplitude,
                                       double sideDelay, uint32_t talkerSeed, uint32_t noiseSeed) {
  const std::vector<float> noise = Noise(count, noiseAmplitude, noiseSeed);
  SideInterfererScene scene;
  scene.talker = MicPair(SpeechLikeFarEnd(rate, count, talkerRms, talkerSeed), 0.0);
  scene.interferer = MicPair(noise, sideDelay);
  scene.mix = Mix(scene.talker, scene.interferer);
  // Uses the same noise with no delay, so the front reference and the side scene differ only in
  // direction.
  scene.frontNoise = MicPair(noise, 0.0);
  return scene;
}

double AcRms(const float* x, int count) {
  if (count <= 0) {
    return 0.0;
  }
  double mean = 0.0;
  for (int i = 0; i < count; ++i) {
    mean += x[i];
  }
  mean /= count;
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double d = x[i] - mean;
    sum += d * d;
  }
  return std::sqrt(sum / count);
}

double SideAttenuationDb(const std::vector<float>& frontOut, const std::vector<float>& sideOut, int skip) {
  const int frontCount = static_cast<int>(frontOut.size()) - skip;
  const int sideCount = static_cast<int>(sideOut.size()) - skip;
  // Front level over side level, so the result is positive when the side output is quieter. For
  // example, an AC RMS of 1000 in front and 100 from the side gives 20 dB.
  return Db(AcRms(frontOut.data() + skip, frontCount) / AcRms(sideOut.data() + skip, sideCount));
}

}  // namespace vxscene
