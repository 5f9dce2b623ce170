// Cost of the render effect's processing per 10 ms buffer at 48 kHz: the
// equalizer alone and the noise-filter stage followed by the equalizer, as
// the render effect runs them in place, for a stereo and a 7.1 stream. One
// iteration is one buffer, so the time shown is the cost per 10 ms of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "graphic_eq.h"
#include "render_noise_filter.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = kRate / 100;
// A speaker-page setting with every band at work.
constexpr float kGains[kEqBandCount] = {6.0f, 4.5f, 3.0f, 1.5f, -1.0f, -2.0f, 1.0f, 3.0f, 4.5f, 6.0f};

std::vector<float> Programme(int samples) {
  std::vector<float> x(static_cast<size_t>(samples));
  uint32_t state = 0x2545F491u;
  for (int i = 0; i < samples; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const float noise = static_cast<float>(static_cast<int32_t>(state >> 16) - 32768) / 32768.0f;
    x[static_cast<size_t>(i)] = 0.3f * std::sin(0.01f * static_cast<float>(i)) + 0.05f * noise;
  }
  return x;
}

void Run(benchmark::State& state, bool noiseFilterOn) {
  const int channels = static_cast<int>(state.range(0));
  const int samples = kFrames * channels;
  CVXGraphicEQ eq;
  eq.Setup(kRate, channels, 32, kEqBandwidthFactor);
  eq.SetGains(kGains);
  CVXRenderNoiseFilter noiseFilter;
  noiseFilter.rateRequest = kRate;
  noiseFilter.channelsRequest = channels;
  const std::vector<float> source = Programme(samples * 100);
  std::vector<float> buffer(static_cast<size_t>(samples));
  size_t position = 0;
  for (auto _ : state) {
    // The stage works in place, so each buffer starts from the source (a
    // copy of a few kilobytes, small beside the processing).
    std::copy(source.begin() + static_cast<std::ptrdiff_t>(position),
              source.begin() + static_cast<std::ptrdiff_t>(position + static_cast<size_t>(samples)), buffer.begin());
    position = (position + static_cast<size_t>(samples)) % source.size();
    if (noiseFilterOn) {
      noiseFilter.Process(buffer.data(), buffer.data(), samples);
    }
    eq.Process(buffer.data(), buffer.data(), samples);
    benchmark::ClobberMemory();
  }
}

void BM_RenderEq(benchmark::State& state) { Run(state, false); }
void BM_RenderEqAndNoiseFilter(benchmark::State& state) { Run(state, true); }

BENCHMARK(BM_RenderEq)->Arg(2)->Arg(8);
BENCHMARK(BM_RenderEqAndNoiseFilter)->Arg(2)->Arg(8);

}  // namespace
