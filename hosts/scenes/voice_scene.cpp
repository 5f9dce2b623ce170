/*
 * Builds the noisy-speech scene and measures engine output against it. GuardedFrames sorts the 10
 * ms frames of the clean speech by their level against the speech's overall RMS. The frame lists
 * it returns are the ones FrameLevelRatioDb sums power over. FitAtBestLag finds the lag and
 * least-squares gain of a reference inside an output, RunInterleaved drives a block in place, and
 * EchoLoop convolves what has been played with its path one microphone sample at a time.
 */
#include "voice_scene.h"

#include <algorithm>
#include <cmath>

#include "echo_scene.h"
#include "signals.h"

namespace vxscene {

namespace {

constexpr double kFrameSeconds = 0.01;

// Only whole frames count; a shorter frame at the end is dropped.
std::vector<double> FrameLevels(const std::vector<float>& x, int frame) {
  std::vector<double> levels;
  for (size_t at = 0; at + static_cast<size_t>(frame) <= x.size(); at += static_cast<size_t>(frame)) {
    levels.push_back(Rms(x.data() + at, frame));
  }
  return levels;
}

// Frames whose level and that of `guard` frames on each side pass `keep`.
template <typename Keep>
std::vector<int> GuardedFrames(const std::vector<float>& speech, double rate, double guardMs, double fromSeconds,
                               Keep keep) {
  const int frame = static_cast<int>(rate * kFrameSeconds);
  const std::vector<double> levels = FrameLevels(speech, frame);
  const double rms = Rms(speech.data(), static_cast<int>(speech.size()));
  // At 16000 Hz a frame is 160 samples. guardMs 50 gives a guard of 5 frames and fromSeconds 1.0
  // gives first 100. The loop starts at max(first, guard) so the window never reaches before frame
  // 0, and it stops where f + guard would pass the last frame.
  const int guard = static_cast<int>(guardMs / 1000.0 / kFrameSeconds);
  const int first = static_cast<int>(fromSeconds / kFrameSeconds);
  std::vector<int> frames;
  const int total = static_cast<int>(levels.size());
  for (int f = std::max(first, guard); f + guard < total; ++f) {
    bool all = true;
    for (int g = f - guard; g <= f + guard && all; ++g) {
      // A single frame in the window that fails `keep` rejects f.
      all = keep(levels[static_cast<size_t>(g)] / rms);
    }
    if (all) {
      frames.push_back(f);
    }
  }
  return frames;
}

}  // namespace

NoisySpeech MakeNoisySpeech(double rate, int count, double speechRms, double noiseRms, uint32_t seed) {
  NoisySpeech scene;
  scene.speech = SpeechLikeFarEnd(rate, count, speechRms, seed);
  // Uniform noise of amplitude a has RMS a / sqrt(3).
  scene.noise = Noise(count, noiseRms * std::sqrt(3.0), seed + 1);
  scene.mix.resize(scene.speech.size());
  for (size_t n = 0; n < scene.mix.size(); ++n) {
    scene.mix[n] = scene.speech[n] + scene.noise[n];
  }
  return scene;
}

std::vector<int> PauseFrames(const std::vector<float>& speech, double rate, double guardMs, double fromSeconds) {
  return GuardedFrames(speech, rate, guardMs, fromSeconds, [](double level) { return level < 0.01; });
}

std::vector<int> TalkFrames(const std::vector<float>& speech, double rate, double guardMs, double fromSeconds) {
  return GuardedFrames(speech, rate, guardMs, fromSeconds, [](double level) { return level > 0.1; });
}

double FrameLevelRatioDb(const std::vector<float>& in, const std::vector<float>& out, double rate,
                         const std::vector<int>& frames) {
  const size_t frame = static_cast<size_t>(rate * kFrameSeconds);
  double inPower = 0.0;
  double outPower = 0.0;
  for (int f : frames) {
    const size_t at = static_cast<size_t>(f) * frame;
    // A frame that runs past either vector is cut short, not read out of range.
    for (size_t n = at; n < at + frame && n < in.size() && n < out.size(); ++n) {
      inPower += static_cast<double>(in[n]) * in[n];
      outPower += static_cast<double>(out[n]) * out[n];
    }
  }
  // The floor on the output power keeps a silent output finite, while an input with no power, or
  // an empty frame list, gives log10(0).
  return 10.0 * std::log10(inPower / std::max(outPower, 1e-30));
}

LagFit FitAtBestLag(const std::vector<float>& out, const std::vector<float>& ref, int from, int count, int maxLag) {
  LagFit best;
  double bestResidual = -1.0;
  for (int lag = 0; lag <= maxLag; ++lag) {
    // Stops at the first lag whose window would run past `out`. If even lag 0 does not fit, the
    // default LagFit of zeros is returned.
    if (static_cast<size_t>(from + lag + count) > out.size()) {
      break;
    }
    double cross = 0.0;
    double refPower = 0.0;
    double outPower = 0.0;
    for (int n = 0; n < count; ++n) {
      const double r = ref[static_cast<size_t>(from + n)];
      const double y = out[static_cast<size_t>(from + lag + n)];
      cross += r * y;
      refPower += r * r;
      outPower += y * y;
    }
    // The least-squares gain is g = <r, y> / <r, r>, and <y, y> - g<r, y> is the energy left after
    // subtracting g * r. For example, y = 0.5 r gives gain 0.5 and a residual near zero, which is
    // floored at 1e-30 for the dB value.
    const double gain = cross / std::max(refPower, 1e-30);
    const double residual = outPower - gain * cross;
    // The strict comparison keeps the smaller lag on a tie.
    if (bestResidual < 0.0 || residual < bestResidual) {
      bestResidual = residual;
      best.lag = lag;
      best.gain = gain;
      best.residualDb = 10.0 * std::log10(std::max(residual, 1e-30) / std::max(outPower, 1e-30));
    }
  }
  return best;
}

std::vector<float> RunInterleaved(const InterleavedBlock& process, const std::vector<float>& x, int blockSamples) {
  std::vector<float> out;
  std::vector<float> block;
  for (size_t at = 0; at < x.size(); at += static_cast<size_t>(blockSamples)) {
    const size_t n = std::min(x.size() - at, static_cast<size_t>(blockSamples));
    block.assign(x.begin() + static_cast<long>(at), x.begin() + static_cast<long>(at + n));
    // The block works in place, and only its first `written` samples are kept.
    const int written = process(block.data(), block.data(), static_cast<int>(n));
    out.insert(out.end(), block.begin(), block.begin() + written);
  }
  return out;
}

std::vector<float> EchoLoop::Hear(int count) {
  std::vector<float> echo(static_cast<size_t>(count), 0.0f);
  for (int i = 0; i < count; ++i, ++heard) {
    double sum = 0.0;
    // Direct convolution: the echo at sample `heard` sums h[k] * played[heard - k]. Samples not
    // yet played count as zero, so the microphone side may run ahead of Play.
    for (size_t k = 0; k < h.size() && static_cast<long>(k) <= heard; ++k) {
      const size_t t = static_cast<size_t>(heard) - k;
      if (t < played.size()) {
        sum += static_cast<double>(h[k]) * played[t];
      }
    }
    echo[static_cast<size_t>(i)] = static_cast<float>(sum);
  }
  return echo;
}

}  // namespace vxscene
